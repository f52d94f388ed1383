// Preact sets numeric style values as they are, without a unit, which the
// browser ignores for lengths: every length goes through here.

import type { Rect } from "../shell/geometry";

export const px = (n: number) => `${n}px`;

/** left, top, width and height of an absolutely positioned box. */
export function boxStyle(r: Rect) {
  return { left: px(r.x), top: px(r.y), width: px(r.w), height: px(r.h) };
}
