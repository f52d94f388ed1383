import { SceneCanvas } from "konva/lib/Canvas";
import { Container } from "konva/lib/Container";
import type { Image as ImageNode } from "konva/lib/shapes/Image";
import type { Stage } from "konva/lib/Stage";
import { framePixels } from "../shell/frame";
import { physicalSize, type Rect } from "../shell/geometry";
import type { RawImage } from "../shell/types";
import { BACKGROUND } from "./stage/scene";

/**
 * The selection with its annotations as raw RGBA, at exactly the physical size
 * the core computes for the selection (it rejects any other size).
 *
 * The frame is copied pixel for pixel and the annotations are drawn over it on
 * the same canvas: rendering the stage and stretching the result would blur the
 * frame at fractional scales, and a marker has to darken the frame it lies on.
 * The pixels go to the core unencoded: the web view's PNG encoder takes seconds
 * for a 4K selection, and the core encodes once for all its outputs anyway.
 */
export function exportAnnotated(stage: Stage, selection: Rect, scale: number): RawImage {
  const { w, h } = physicalSize(selection, scale);
  const background = stage.findOne<ImageNode>(`.${BACKGROUND}`);
  const layer = background?.getLayer();
  const frame = background?.image();
  if (!background || !layer || !frame) throw new Error("Canvas is not available");

  // The transformer frame of a selected annotation must not end up in the image.
  const transformers = stage.find("Transformer");
  const hidden = [background, ...transformers];
  const visible = hidden.map((n) => n.visible());
  try {
    for (const n of hidden) n.visible(false);
    // half a pixel over, so the bitmap's truncation gives exactly w × h
    const target = new SceneCanvas({
      width: (w + 0.5) / scale,
      height: (h + 0.5) / scale,
      pixelRatio: scale,
    });
    const canvas = target._canvas;
    const ctx = canvas.getContext("2d");
    if (!ctx || canvas.width !== w || canvas.height !== h) throw new Error("Canvas is not available");
    const x0 = Math.round(selection.x * scale);
    const y0 = Math.round(selection.y * scale);
    putFrame(ctx, frame, x0, y0, w, h);
    // the stage's corner lies where the selection's unrounded corner does
    ctx.translate((selection.x * scale - x0) / scale, (selection.y * scale - y0) / scale);
    Container.prototype.drawScene.call(layer, target);
    const data = ctx.getImageData(0, 0, w, h).data;
    return { width: w, height: h, pixels: new Uint8Array(data.buffer, data.byteOffset, data.byteLength) };
  } finally {
    hidden.forEach((n, i) => n.visible(visible[i]!));
  }
}

/** The frame's pixels at (x0, y0) as the canvas's first layer, copied without resampling. */
function putFrame(
  ctx: CanvasRenderingContext2D,
  frame: CanvasImageSource,
  x0: number,
  y0: number,
  w: number,
  h: number,
): void {
  const canvas = frame as HTMLCanvasElement;
  const kept = framePixels(canvas);
  if (kept) {
    const width = canvas.width;
    // putImageData ignores the transform; its dirty rectangle crops the source
    const all = new ImageData(kept, width, kept.length / 4 / width);
    ctx.putImageData(all, -x0, -y0, x0, y0, w, h);
    return;
  }
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(frame, x0, y0, w, h, 0, 0, w, h);
  ctx.restore();
}
