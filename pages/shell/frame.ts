import { schemeUrl } from "./transport";
import type { RawImage } from "./types";

/** A copy of a frozen frame, made by the core's web-process extension. */
export interface SharedFrame {
  width: number;
  height: number;
  pixels: ArrayBuffer;
}

declare global {
  interface Window {
    /**
     * Defined by the core in overlay-capable web views: copies the frame of the overlay
     * `label` out of shared memory in milliseconds, where the image scheme takes most of
     * a second for a 4K frame. Null when that frame was not shared.
     */
    __pictavoReadFrame?: (label: string) => SharedFrame | null;
    /**
     * Defined beside __pictavoReadFrame: leaves RGBA pixels for the core as the image of the
     * overlay `label`, in milliseconds where a request body of a 4K image takes seconds.
     * False when it could not.
     */
    __pictavoWriteImage?: (label: string, width: number, height: number, pixels: Uint8Array) => boolean;
  }
}

const FRAME_ROUTE = "frame/";

/**
 * Leaves an image for the core to take as the one of overlay `label` (see finishCapture's
 * `shared`); false when it must travel as the request body instead.
 */
export function shareImage(label: string, image: RawImage): boolean {
  const write = typeof window === "undefined" ? undefined : window.__pictavoWriteImage;
  if (!write) return false;
  try {
    return write(label, image.width, image.height, image.pixels) === true;
  } catch {
    return false;
  }
}

// The pixels each frame canvas was made from. Effects filter from them: reading
// pixels back out of the web view's accelerated canvases costs far more.
const pixelsOf = new WeakMap<HTMLCanvasElement, Uint8ClampedArray<ArrayBuffer>>();

/** The RGBA pixels a canvas from loadFrame holds, or null for any other canvas. */
export function framePixels(canvas: HTMLCanvasElement): Uint8ClampedArray<ArrayBuffer> | null {
  return pixelsOf.get(canvas) ?? null;
}

let kept: HTMLCanvasElement | null = null;

/**
 * Makes the canvas the next frame of this size will be drawn into, and draws it once, while
 * nobody waits: a frame-sized canvas takes its memory as it is first drawn, and on a 4K monitor
 * that costs more than drawing the frame. A spare overlay window calls it while it waits.
 */
export function prepareFrameCanvas(width: number, height: number): void {
  if (width <= 0 || height <= 0 || (kept && kept.width === width && kept.height === height)) return;
  kept = null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.fillRect(0, 0, width, height);
  kept = canvas;
}

/** The prepared canvas when it has this size (sizing it again would drop its memory), else a new one. */
function frameCanvas(width: number, height: number): HTMLCanvasElement {
  const prepared = kept;
  kept = null;
  if (prepared && prepared.width === width && prepared.height === height) return prepared;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** The frame's bytes through the extension, or null when they must be fetched. */
function readShared(path: string): Uint8Array<ArrayBuffer> | null {
  const read = typeof window === "undefined" ? undefined : window.__pictavoReadFrame;
  if (!read || !path.startsWith(FRAME_ROUTE)) return null;
  try {
    const frame = read(path.slice(FRAME_ROUTE.length));
    return frame ? new Uint8Array(frame.pixels) : null;
  } catch {
    return null; // the scheme still has the frame
  }
}

async function fetchBytes(path: string): Promise<Uint8Array<ArrayBuffer>> {
  let res: Response;
  try {
    res = await fetch(schemeUrl(path));
  } catch {
    // no HTTP status at all; 0 is what fetch reports for a network failure
    throw new Error("Failed to load frame (0)");
  }
  if (!res.ok) throw new Error(`Failed to load frame (${res.status})`);
  return new Uint8Array(await res.arrayBuffer());
}

/**
 * Gets raw RGBA pixels (rows top to bottom, no header, no padding), from the extension
 * when it has them and else from the image scheme, and puts them into a canvas of
 * width × height device pixels. Pixels travel unencoded, so the only check is the length.
 */
export async function loadFrame(path: string, width: number, height: number): Promise<HTMLCanvasElement> {
  const bytes = readShared(path) ?? (await fetchBytes(path));
  const expected = width * height * 4;
  if (bytes.length !== expected) throw new Error(`Frame has ${bytes.length} bytes, expected ${expected}`);

  const canvas = frameCanvas(width, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas is not available");
  const pixels = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.length);
  if (expected > 0) ctx.putImageData(new ImageData(pixels, width, height), 0, 0);
  pixelsOf.set(canvas, pixels);
  return canvas;
}
