import { SceneCanvas } from "konva/lib/Canvas";
import { Container } from "konva/lib/Container";
import type { Node } from "konva/lib/Node";
import type { Shape } from "konva/lib/Shape";
import type { Image as ImageNode } from "konva/lib/shapes/Image";
import type { Stage } from "konva/lib/Stage";
import { framePixels } from "../shell/frame";
import { physicalSize, type Rect } from "../shell/geometry";
import type { ImagePatches, PixelRect, RawImage } from "../shell/types";
import { BACKGROUND } from "./stage/scene";

/** Device pixels kept around an annotation's box for the anti-aliasing of its edge. */
const EDGE = 1;
/** Patches side by side nearer than this many device pixels go as one: each costs a canvas. */
const NEAR = 16;

/**
 * The device pixels of the selection's image that boxes in stage (CSS) pixels touch, rounded
 * outward and clipped to the image, as rectangles that do not overlap, joined where nearly
 * touching. The image's corner is where the core's per-edge rounding puts it.
 */
export function patchRects(boxes: readonly Rect[], selection: Rect, scale: number, near = NEAR): PixelRect[] {
  const { w, h } = physicalSize(selection, scale);
  const x0 = Math.round(selection.x * scale);
  const y0 = Math.round(selection.y * scale);
  const rects: PixelRect[] = [];
  for (const b of boxes) {
    const left = Math.max(0, Math.floor((selection.x + b.x) * scale) - x0 - EDGE);
    const top = Math.max(0, Math.floor((selection.y + b.y) * scale) - y0 - EDGE);
    const right = Math.min(w, Math.ceil((selection.x + b.x + b.w) * scale) - x0 + EDGE);
    const bottom = Math.min(h, Math.ceil((selection.y + b.y + b.h) * scale) - y0 + EDGE);
    if (right > left && bottom > top) rects.push({ x: left, y: top, w: right - left, h: bottom - top });
  }
  return merged(rects, near);
}

/**
 * The union of the rectangles as rectangles that do not overlap: cut into bands where an edge
 * lies, spans within a band joined where less than `near` apart, a band's span grown down
 * while the next band has the same. A bounding box of overlapping annotations would send
 * pixels that none of them touches.
 */
function merged(rects: PixelRect[], near: number): PixelRect[] {
  const edges = [...new Set(rects.flatMap((r) => [r.y, r.y + r.h]))].sort((a, b) => a - b);
  const out: PixelRect[] = [];
  let above: PixelRect[] = [];
  for (let i = 0; i + 1 < edges.length; i++) {
    const top = edges[i]!;
    const bottom = edges[i + 1]!;
    const spans = rects
      .filter((r) => r.y <= top && r.y + r.h >= bottom)
      .map((r) => [r.x, r.x + r.w] as [number, number])
      .sort((a, b) => a[0] - b[0]);
    const joined: [number, number][] = [];
    for (const [from, to] of spans) {
      const last = joined.at(-1);
      if (last && from < last[1] + near) last[1] = Math.max(last[1], to);
      else joined.push([from, to]);
    }
    above = joined.map(([from, to]) => {
      const grown = above.find((r) => r.x === from && r.x + r.w === to && r.y + r.h === top);
      if (grown) {
        grown.h = bottom - grown.y;
        return grown;
      }
      const r = { x: from, y: top, w: to - from, h: bottom - top };
      out.push(r);
      return r;
    });
  }
  return out;
}

const touches = (a: PixelRect, b: PixelRect, gap: number) =>
  a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;

/**
 * The selection with its annotations, exactly as the core composes it: at the physical size
 * it computes for the selection, made of the frame it crops itself and, where annotations
 * lie, patches of final pixels. Only those travel; a bare selection sends none.
 *
 * In a patch the frame is copied pixel for pixel and the annotations are drawn over it on
 * the same canvas: rendering the stage and stretching the result would blur the frame at
 * fractional scales, and a marker has to darken the frame it lies on.
 */
export function exportAnnotated(stage: Stage, selection: Rect, scale: number): ImagePatches {
  const { w, h } = physicalSize(selection, scale);
  const background = stage.findOne<ImageNode>(`.${BACKGROUND}`);
  const layer = background?.getLayer();
  const frame = background?.image();
  if (!background || !layer || !frame) throw new Error("Canvas is not available");

  const transformers = stage.find("Transformer");
  const shapes = layer
    .getChildren()
    .filter((n: Node) => n !== background && !transformers.includes(n) && n.visible());
  const reach = shapes.map(drawnBox);
  // Each shape's own box decides which patches draw it; drawing it elsewhere adds nothing.
  const boxes = reach.map((r) => patchRects([r], selection, scale, 0)[0]);
  const patches = patchRects(reach, selection, scale);
  const total = patches.reduce((n, p) => n + p.w * p.h, 0);
  // whole rows of the image's width, so that shared memory can hold them as an image
  const buffer = new Uint8Array(Math.ceil(total / Math.max(1, w)) * w * 4);

  // The transformer frame of a selected annotation must not end up in the image.
  const hidden = [background, ...transformers, ...shapes];
  const visible = hidden.map((n) => n.visible());
  const x0 = Math.round(selection.x * scale);
  const y0 = Math.round(selection.y * scale);
  const put = frameSource(frame);
  try {
    for (const n of [background, ...transformers]) n.visible(false);
    let offset = 0;
    for (const p of patches) {
      shapes.forEach((n, i) => n.visible(boxes[i] !== undefined && touches(boxes[i], p, 0)));
      // half a pixel over, so the bitmap's truncation gives exactly p.w × p.h
      const target = new SceneCanvas({
        width: (p.w + 0.5) / scale,
        height: (p.h + 0.5) / scale,
        pixelRatio: scale,
      });
      const canvas = target._canvas;
      const ctx = canvas.getContext("2d");
      if (!ctx || canvas.width !== p.w || canvas.height !== p.h) throw new Error("Canvas is not available");
      put(ctx, x0 + p.x, y0 + p.y, p.w, p.h);
      // the stage's corner lies where the selection's unrounded corner does
      ctx.translate((selection.x * scale - x0 - p.x) / scale, (selection.y * scale - y0 - p.y) / scale);
      Container.prototype.drawScene.call(layer, target);
      const data = ctx.getImageData(0, 0, p.w, p.h).data;
      buffer.set(data, offset);
      offset += data.length;
    }
    return { width: w, height: h, patches, pixels: buffer.subarray(0, total * 4) };
  } finally {
    hidden.forEach((n, i) => n.visible(visible[i]!));
  }
}

/**
 * Where a shape draws, in stage pixels: its box with stroke and shadow, and the shadow's blur
 * once more, which reaches past the box that counts it once.
 */
function drawnBox(n: Node): Rect {
  const r = n.getClientRect();
  const all = n instanceof Container ? [n, ...n.find(() => true)] : [n];
  const blur = Math.max(0, ...all.map((x) => ((x as Shape).hasShadow?.() ? (x as Shape).shadowBlur() : 0)));
  return { x: r.x - blur, y: r.y - blur, w: r.width + 2 * blur, h: r.height + 2 * blur };
}

/** The patches' pixels as whole rows of the image's width, the last one padded: the shape shared memory holds. */
export function patchRows(image: ImagePatches): RawImage {
  const row = image.width * 4;
  const rows = Math.ceil(image.pixels.length / row);
  const { buffer, byteOffset } = image.pixels;
  return { width: image.width, height: rows, pixels: new Uint8Array(buffer, byteOffset, rows * row) };
}

type PutFrame = (ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number) => void;

/** Puts the frame's pixels at (x, y) as a canvas's first layer, copied without resampling. */
function frameSource(frame: CanvasImageSource): PutFrame {
  const canvas = frame as HTMLCanvasElement;
  const kept = framePixels(canvas);
  if (kept) {
    const all = new ImageData(kept, canvas.width, kept.length / 4 / canvas.width);
    // putImageData ignores the transform; its dirty rectangle crops the source
    return (ctx, x, y, w, h) => ctx.putImageData(all, -x, -y, x, y, w, h);
  }
  return (ctx, x, y, w, h) => {
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(frame, x, y, w, h, 0, 0, w, h);
    ctx.restore();
  };
}
