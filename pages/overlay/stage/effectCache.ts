// Blurred and pixelated copies of the whole frozen frame, one per effect and
// strength. Every blur or pixelate region then shows a crop of its copy, so
// dragging a region out or moving it costs a copy of pixels, not a filter run
// over a bitmap as large as the region.

import { Image as ImageNode } from "konva/lib/shapes/Image";
import { Pixelate } from "konva/lib/filters/Pixelate";
// registers the script fallback for "blur(…)" where the canvas has no native filter
import "konva/lib/filters/Blur";

export type EffectType = "blur" | "pixelate";

export interface FilteredCopy {
  canvas: HTMLCanvasElement;
  /** Frame pixels from the copy's top-left corner to the frame's; the copy reaches past the frame by this much. */
  inset: number;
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

function filteredCopy(frame: HTMLCanvasElement, scale: number, type: EffectType, strength: number): FilteredCopy {
  const margin = effectMargin(type, strength);
  const inset = Math.round(margin * scale);
  // The crop reaches past the frame by the margin: the part outside is transparent,
  // and a region there shows the black behind it.
  const node = new ImageNode({
    image: frame,
    crop: { x: -inset, y: -inset, width: frame.width + 2 * inset, height: frame.height + 2 * inset },
    width: (frame.width + 2 * inset) / scale,
    height: (frame.height + 2 * inset) / scale,
  });
  node.cache({ pixelRatio: scale, imageSmoothingEnabled: false });
  if (type === "blur") {
    // in CSS pixels: the library scales it by the cache's pixel ratio
    node.filters([`blur(${strength}px)`]);
  } else {
    // the filter multiplies by the pixel ratio and rounds up; stay just below the block
    node.pixelSize((pixelBlock(strength, scale) - 1e-3) / scale);
    node.filters([Pixelate]);
  }
  const canvas = node.toCanvas({ pixelRatio: scale, imageSmoothingEnabled: false });
  node.destroy();
  return { canvas, inset };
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
        found = filteredCopy(frame, scale, type, strength);
        if (copies.size >= KEEP) copies.delete(copies.keys().next().value!);
      }
      copies.set(key, found);
      return found;
    },
    clear: () => copies.clear(),
  };
}
