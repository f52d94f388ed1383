// Blurred and pixelated copies of the whole frozen frame, one per effect and
// strength, filled in tile by tile as regions come to need them. A region then
// shows a crop of its copy: dragging one out or moving it filters only the
// tiles it newly reaches, not a bitmap as large as the region at every step.
//
// A tile is filtered from the frame's own pixels around it, reaching as far as
// the filter reads, so it comes out as the region's own filtering would.

import Konva from "konva/lib/Core";
import { Blur } from "konva/lib/filters/Blur";
import { Pixelate } from "konva/lib/filters/Pixelate";
import { framePixels } from "../../shell/frame";

export type EffectType = "blur" | "pixelate";

export interface FilteredCopy {
  canvas: HTMLCanvasElement;
  /** Device pixels from the copy's top-left corner to the frame's; the copy reaches past the frame by this much. */
  inset: number;
  /** Filters whatever is still missing of a rectangle of frame pixels. */
  ensure(x: number, y: number, w: number, h: number): void;
}

export interface EffectSource {
  /** The frame filtered as a region of this strength would filter it, or null without a frame. */
  copy(type: EffectType, strength: number): FilteredCopy | null;
  /** Drops every copy. */
  clear(): void;
}

/** The blur reads this far around a region (CSS pixels), so its edges blur like its inside. */
export const effectMargin = (type: EffectType, strength: number) => (type === "blur" ? 2 * strength : 0);

/** Pixelate blocks in device pixels. */
export const pixelBlock = (strength: number, scale: number) => Math.max(2, Math.round(strength * scale));

// Two copies cover switching between blur and pixelate; a 3840×2160 copy is 33 MB.
const KEEP = 2;
const TILE = 256;

/** The frame's pixels: kept from loading, or read back once for any other canvas. */
function pixelsOf(frame: HTMLCanvasElement): Uint8ClampedArray {
  const kept = framePixels(frame);
  if (kept) return kept;
  const ctx = frame.getContext("2d");
  return ctx ? ctx.getImageData(0, 0, frame.width, frame.height).data : new Uint8ClampedArray(0);
}

type FilterFunction = (this: unknown, data: ImageData, pixelRatio: number) => void;

function runFilter(filter: unknown, settings: object, data: ImageData, pixelRatio: number): void {
  (filter as FilterFunction).call(settings, data, pixelRatio);
}

function tiledCopy(
  frame: HTMLCanvasElement,
  scale: number,
  type: EffectType,
  strength: number,
): FilteredCopy {
  const fw = frame.width;
  const fh = frame.height;
  const inset = Math.round(effectMargin(type, strength) * scale);
  const block = pixelBlock(strength, scale);
  // pixelate tiles hold whole blocks, so blocks line up across tiles
  const tile = type === "blur" ? TILE : block * Math.max(1, Math.round(TILE / block));
  const canvas = Konva.Util.createCanvasElement();
  canvas.width = fw + 2 * inset;
  canvas.height = fh + 2 * inset;
  // Filled by putImageData, tile by tile: a canvas in memory takes that cheaply.
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const cols = Math.ceil(canvas.width / tile);
  const rows = Math.ceil(canvas.height / tile);
  const done = new Uint8Array(cols * rows);
  let source: Uint8ClampedArray | null = null;

  function filterTile(col: number, row: number): void {
    if (!ctx) return;
    source ??= pixelsOf(frame);
    const x = col * tile;
    const y = row * tile;
    const w = Math.min(tile, canvas.width - x);
    const h = Math.min(tile, canvas.height - y);
    // the tile and what the blur reads around it, in frame pixels; outside the frame is transparent
    const m = inset;
    const input = ctx.createImageData(w + 2 * m, h + 2 * m);
    const left = x - inset - m;
    const top = y - inset - m;
    const from = Math.max(0, left);
    const to = Math.min(fw, left + input.width);
    if (to > from) {
      for (let j = 0; j < input.height; j++) {
        const fy = top + j;
        if (fy < 0 || fy >= fh) continue;
        input.data.set(
          source.subarray((fy * fw + from) * 4, (fy * fw + to) * 4),
          (j * input.width + from - left) * 4,
        );
      }
    }
    // the library's filters, given the settings a node would carry
    if (type === "blur") runFilter(Blur, { blurRadius: () => strength }, input, scale);
    else runFilter(Pixelate, { pixelSize: () => block }, input, 1);
    ctx.putImageData(input, x - m, y - m, m, m, w, h);
  }

  return {
    canvas,
    inset,
    ensure(x, y, w, h) {
      const c0 = Math.max(0, Math.floor((x + inset) / tile));
      const r0 = Math.max(0, Math.floor((y + inset) / tile));
      const c1 = Math.min(cols - 1, Math.floor((x + w + inset - 1) / tile));
      const r1 = Math.min(rows - 1, Math.floor((y + h + inset - 1) / tile));
      for (let r = r0; r <= r1; r++) {
        for (let c = c0; c <= c1; c++) {
          if (done[r * cols + c]) continue;
          filterTile(c, r);
          done[r * cols + c] = 1;
        }
      }
    },
  };
}

export function createEffectCache(frame: HTMLCanvasElement | null, scale: number): EffectSource {
  const copies = new Map<string, FilteredCopy>();
  return {
    copy(type, strength) {
      if (!frame) return null;
      const key = `${type}:${strength}`;
      let found = copies.get(key);
      if (found) {
        // most recently used last
        copies.delete(key);
      } else {
        found = tiledCopy(frame, scale, type, strength);
        if (copies.size >= KEEP) copies.delete(copies.keys().next().value!);
      }
      copies.set(key, found);
      return found;
    },
    clear: () => copies.clear(),
  };
}
