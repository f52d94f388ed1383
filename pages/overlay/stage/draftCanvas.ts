// Drawing a change of the draft straight onto the draft layer's canvas, as the
// scene library would draw the draft's node there but only where it changed
// (see draftPaint for why and what).

import Konva from "konva/lib/Core";
import type { SceneCanvas } from "konva/lib/Canvas";
import type { Group } from "konva/lib/Group";
import type { Image as ImageNode } from "konva/lib/shapes/Image";
import type { Line } from "konva/lib/shapes/Line";
import type { Rect } from "../../shell/geometry";
import type { Annotation } from "../annotation";
import type { AnnotationNode } from "../tools/kind";
import { effectBox } from "../tools/effects";
import {
  boxRepaint,
  emptyEdges,
  intersectEdges,
  lineRepaint,
  linePieces,
  onDevicePixels,
  type Edges,
} from "./draftPaint";

/** How far a stroke's smoothing reaches past its geometry. */
const SMOOTHING = 2;

/**
 * Draws `after` over a canvas that shows `before` whole, touching only what
 * differs; false (having drawn nothing) when only a whole redraw will do.
 * `area` is where the canvas lies on the stage.
 */
export function paintDraftChange(
  canvas: SceneCanvas,
  area: Rect,
  before: Annotation,
  after: Annotation,
  node: AnnotationNode,
): boolean {
  // what was drawn before stays as it was: only the same draft, styled the same, can grow on it
  if (before.id !== after.id || before.type !== after.type) return false;
  if (before.color !== after.color || before.stroke !== after.stroke) return false;
  const ctx = canvas.getContext()._context;
  const ratio = canvas.getPixelRatio();
  // stage coordinates onto the canvas's device pixels
  const toCanvas = () => ctx.setTransform(ratio, 0, 0, ratio, -area.x * ratio, -area.y * ratio);
  switch (after.type) {
    case "pen":
    case "marker":
      return paintStroke(ctx, area, ratio, before, after, node as Line);
    case "blur":
    case "pixelate":
      return paintRegion(ctx, toCanvas, ratio, before, after, node as Group);
    default:
      return false;
  }
}

// A stroke's pieces stroked on their own, or the whole stroke stroked into a
// smaller canvas, shade some edge pixels otherwise than the whole stroke does
// (the rasterizer's smoothing looks at every edge along a row, and a canvas's
// bounds cut edges). So the whole stroke is stroked again onto a scratch canvas
// the draft canvas's size, out of sight, and only the area that changed is
// copied onto the draft's canvas.
let scratch: HTMLCanvasElement | null = null;

function scratchOf(w: number, h: number): CanvasRenderingContext2D | null {
  if (!scratch || scratch.width !== w || scratch.height !== h) {
    scratch ??= Konva.Util.createCanvasElement();
    scratch.width = w;
    scratch.height = h;
  }
  const ctx = scratch.getContext("2d");
  if (!ctx) return null;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

/** Lets the scratch canvas's memory go once no draft is drawn. */
export function releaseDraftScratch(): void {
  if (scratch) scratch.width = scratch.height = 0;
}

function paintStroke(
  ctx: CanvasRenderingContext2D,
  area: Rect,
  ratio: number,
  before: Annotation,
  after: Annotation,
  line: Line,
): boolean {
  if (line.rotation() !== 0 || line.scaleX() !== 1 || line.scaleY() !== 1) return false;
  if (before.x !== after.x || before.y !== after.y) return false;
  const width = line.strokeWidth();
  const repaint = lineRepaint(before.points ?? [], after.points ?? [], line.tension(), width / 2 + SMOOTHING);
  if (!repaint) return false;
  const ox = line.x();
  const oy = line.y();
  // the changed area in the canvas's device pixels, pushed out to whole ones
  const canvasWidth = ctx.canvas.width;
  const canvasHeight = ctx.canvas.height;
  const x0 = Math.max(0, Math.floor((repaint.x0 + ox - area.x) * ratio));
  const y0 = Math.max(0, Math.floor((repaint.y0 + oy - area.y) * ratio));
  const x1 = Math.min(canvasWidth, Math.ceil((repaint.x1 + ox - area.x) * ratio));
  const y1 = Math.min(canvasHeight, Math.ceil((repaint.y1 + oy - area.y) * ratio));
  if (x1 <= x0 || y1 <= y0) return true;
  const w = x1 - x0;
  const h = y1 - y0;
  const s = scratchOf(canvasWidth, canvasHeight);
  if (!s) return false;
  // as the draft canvas is drawn: the stage onto its device pixels
  s.save();
  try {
    s.setTransform(ratio, 0, 0, ratio, -area.x * ratio, -area.y * ratio);
    s.translate(ox, oy);
    s.globalAlpha = line.opacity();
    const blend = line.globalCompositeOperation();
    if (blend) s.globalCompositeOperation = blend;
    s.strokeStyle = line.stroke() as string;
    s.lineWidth = width;
    s.lineCap = line.lineCap();
    s.lineJoin = line.lineJoin();
    const pieces = linePieces(line.points(), line.tension());
    s.beginPath();
    s.moveTo(pieces[0]!.from[0], pieces[0]!.from[1]);
    for (const { c } of pieces) {
      if (c.length === 2) s.lineTo(c[0]!, c[1]!);
      else if (c.length === 4) s.quadraticCurveTo(c[0]!, c[1]!, c[2]!, c[3]!);
      else s.bezierCurveTo(c[0]!, c[1]!, c[2]!, c[3]!, c[4]!, c[5]!);
    }
    s.stroke();
  } finally {
    s.restore();
  }
  ctx.save();
  try {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(x0, y0, w, h);
    ctx.drawImage(s.canvas, x0, y0, w, h, x0, y0, w, h);
  } finally {
    ctx.restore();
  }
  return true;
}

function paintRegion(
  ctx: CanvasRenderingContext2D,
  toCanvas: () => void,
  ratio: number,
  before: Annotation,
  after: Annotation,
  group: Group,
): boolean {
  if ((before.strength ?? null) !== (after.strength ?? null)) return false;
  const box = effectBox(after);
  const strips = boxRepaint(effectBox(before), box);
  const image = group.findOne<ImageNode>("Image");
  const source = image?.image();
  if (!strips || !image || !source) return false;
  const whole: Edges = { x0: box.left, y0: box.top, x1: box.left + box.w, y1: box.top + box.h };
  const crop = image.crop();
  // the filtered copy's pixels per stage pixel; pieces meet without seams only one to one
  const step = crop.width / box.w;
  if (Math.abs(step - ratio) > 1e-9 || !onDevicePixels([whole, ...strips], ratio)) return false;
  ctx.save();
  try {
    toCanvas();
    for (const strip of strips) {
      ctx.clearRect(strip.x0, strip.y0, strip.x1 - strip.x0, strip.y1 - strip.y0);
      const part = intersectEdges(strip, whole);
      if (emptyEdges(part)) continue;
      const w = part.x1 - part.x0;
      const h = part.y1 - part.y0;
      // as the region's node: black where the copy has nothing, the copy over it
      ctx.fillStyle = "black";
      ctx.fillRect(part.x0, part.y0, w, h);
      ctx.drawImage(
        source,
        crop.x + (part.x0 - box.left) * step,
        crop.y + (part.y0 - box.top) * step,
        w * step,
        h * step,
        part.x0,
        part.y0,
        w,
        h,
      );
    }
  } finally {
    ctx.restore();
  }
  return true;
}
