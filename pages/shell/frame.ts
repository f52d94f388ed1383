import { schemeUrl } from "./transport";

/**
 * Fetches raw RGBA pixels (rows top to bottom, no header, no padding) from the
 * image scheme and puts them into a canvas of width × height device pixels.
 * Pixels travel unencoded, so the only check is the length.
 */
export async function loadFrame(path: string, width: number, height: number): Promise<HTMLCanvasElement> {
  let res: Response;
  try {
    res = await fetch(schemeUrl(path));
  } catch {
    // no HTTP status at all; 0 is what fetch reports for a network failure
    throw new Error("Failed to load frame (0)");
  }
  if (!res.ok) throw new Error(`Failed to load frame (${res.status})`);

  const bytes = new Uint8Array(await res.arrayBuffer());
  const expected = width * height * 4;
  if (bytes.length !== expected) throw new Error(`Frame has ${bytes.length} bytes, expected ${expected}`);

  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas is not available");
  if (expected > 0) {
    const pixels = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.length);
    ctx.putImageData(new ImageData(pixels, width, height), 0, 0);
  }
  return canvas;
}
