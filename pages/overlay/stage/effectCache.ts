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
  /**
   * Filters the rest of a rectangle of frame pixels a tile at a time while the
   * page is otherwise idle, so a region dragged there later only has to be drawn.
   */
  fillWhileIdle(x: number, y: number, w: number, h: number): void;
  /** Stops filling while idle. */
  stop(): void;
}

export interface EffectSource {
  /** The frame filtered as a region of this strength would filter it, or null without a frame. */
  copy(type: EffectType, strength: number): FilteredCopy | null;
  /** Starts filtering a rectangle of frame pixels of that copy while the page is idle. */
  prepare(type: EffectType, strength: number, x: number, y: number, w: number, h: number): void;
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
// A tile takes a few milliseconds to filter: filling while idle waits this long after the
// copy was last drawn from, so it does not hold up a region being dragged.
const QUIET_MS = 48;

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

  /** The tiles a rectangle of frame pixels reaches, row by row. */
  function tilesOf(x: number, y: number, w: number, h: number): number[] {
    const c0 = Math.max(0, Math.floor((x + inset) / tile));
    const r0 = Math.max(0, Math.floor((y + inset) / tile));
    const c1 = Math.min(cols - 1, Math.floor((x + w + inset - 1) / tile));
    const r1 = Math.min(rows - 1, Math.floor((y + h + inset - 1) / tile));
    const tiles: number[] = [];
    for (let r = r0; r <= r1; r++) for (let c = c0; c <= c1; c++) tiles.push(r * cols + c);
    return tiles;
  }

  function fill(index: number): void {
    if (done[index]) return;
    filterTile(index % cols, Math.floor(index / cols));
    done[index] = 1;
  }

  let lastUsed = -Infinity;
  let queue: number[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;

  function fillNext(): void {
    timer = null;
    const quietFor = performance.now() - lastUsed;
    if (quietFor < QUIET_MS) {
      timer = setTimeout(fillNext, QUIET_MS - quietFor);
      return;
    }
    while (queue.length > 0 && done[queue[0]!]) queue.shift();
    const next = queue.shift();
    if (next === undefined) return;
    fill(next);
    timer = setTimeout(fillNext, 0);
  }

  return {
    canvas,
    inset,
    ensure(x, y, w, h) {
      lastUsed = performance.now();
      for (const index of tilesOf(x, y, w, h)) fill(index);
    },
    fillWhileIdle(x, y, w, h) {
      queue = tilesOf(x, y, w, h).filter((index) => !done[index]);
      if (queue.length > 0 && timer === null) timer = setTimeout(fillNext, 0);
    },
    stop() {
      queue = [];
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

export function createEffectCache(frame: HTMLCanvasElement | null, scale: number): EffectSource {
  const copies = new Map<string, FilteredCopy>();
  function copy(type: EffectType, strength: number): FilteredCopy | null {
    if (!frame) return null;
    const key = `${type}:${strength}`;
    let found = copies.get(key);
    if (found) {
      // most recently used last
      copies.delete(key);
    } else {
      found = tiledCopy(frame, scale, type, strength);
      if (copies.size >= KEEP) {
        const oldest = copies.keys().next().value!;
        copies.get(oldest)?.stop();
        copies.delete(oldest);
      }
    }
    copies.set(key, found);
    return found;
  }
  return {
    copy,
    prepare(type, strength, x, y, w, h) {
      copy(type, strength)?.fillWhileIdle(x, y, w, h);
    },
    clear() {
      for (const copy of copies.values()) copy.stop();
      copies.clear();
    },
  };
}
