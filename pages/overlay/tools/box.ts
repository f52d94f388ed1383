// The drafting rules shared by every type drawn as a box: rectangle, ellipse,
// blur and pixelate.

import { squareSize } from "../../shell/geometry";
import type { DraftRules } from "./kind";

/** Narrower or lower than this, a box counts as a click. */
const MIN_SIDE = 3;

export const boxRules: DraftRules = {
  extend: (a, r, shift) => {
    const { w, h } = shift ? squareSize(r.x, r.y) : { w: r.x, h: r.y };
    return { ...a, w, h };
  },
  finish: (a) => {
    const w = a.w ?? 0;
    const h = a.h ?? 0;
    if (Math.abs(w) < MIN_SIDE || Math.abs(h) < MIN_SIDE) return null;
    // stored from its top-left corner whichever way it was dragged
    return { ...a, x: w < 0 ? a.x + w : a.x, y: h < 0 ? a.y + h : a.y, w: Math.abs(w), h: Math.abs(h) };
  },
};
