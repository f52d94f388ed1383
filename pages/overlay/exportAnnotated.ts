import type { Stage } from "konva/lib/Stage";
import { physicalSize, type Rect } from "../shell/geometry";

/**
 * The selection with its annotations as PNG bytes, at exactly the physical size
 * the core computes for the selection (it rejects any other size).
 */
export async function exportAnnotated(stage: Stage, selection: Rect, scale: number): Promise<Uint8Array> {
  const { w, h } = physicalSize(selection, scale);

  // The transformer frame of a selected annotation must not end up in the image.
  const transformers = stage.find("Transformer");
  const visible = transformers.map((t) => t.visible());
  for (const t of transformers) t.visible(false);
  let rendered: HTMLCanvasElement;
  try {
    rendered = stage.toCanvas({ pixelRatio: scale });
  } finally {
    transformers.forEach((t, i) => t.visible(visible[i]!));
  }

  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas is not available");
  // a fractional pixel ratio can leave the render a pixel short or long
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(rendered, 0, 0, w, h);

  const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!png) throw new Error("Could not encode image");
  return new Uint8Array(await png.arrayBuffer());
}
