// Dragging out, moving and resizing the selection, as pure steps from one
// pointer position to the next.

import {
  moveRect,
  normalizeRect,
  rectContains,
  resizeRect,
  type HandleName,
  type Point,
  type Rect,
  type Size,
} from "../shell/geometry";
import type { WindowRect } from "../shell/types";

export type Gesture =
  /** A new selection from `anchor`; `last` is the previous pointer position. */
  | { kind: "create"; anchor: Point; last: Point }
  | { kind: "move"; start: Point; startRect: Rect }
  | { kind: "resize"; handle: HandleName; start: Point; startRect: Rect };

/** Narrower or lower than this, a dragged-out rectangle counts as a click. */
const MIN_CREATED_SIDE = 3;

/**
 * The gesture and selection once the pointer is at p. While Space is held a
 * rectangle being dragged out travels with the pointer instead of growing.
 */
export function dragTo(
  gesture: Gesture,
  p: Point,
  spaceHeld: boolean,
  view: Size,
): { gesture: Gesture; selection: Rect | null } {
  switch (gesture.kind) {
    case "create": {
      const { anchor: a, last } = gesture;
      const anchor = spaceHeld ? { x: a.x + p.x - last.x, y: a.y + p.y - last.y } : a;
      const r = normalizeRect(anchor, p, view);
      return { gesture: { kind: "create", anchor, last: p }, selection: r.w > 0 || r.h > 0 ? r : null };
    }
    case "move":
      return {
        gesture,
        selection: moveRect(gesture.startRect, p.x - gesture.start.x, p.y - gesture.start.y, view),
      };
    case "resize":
      return {
        gesture,
        selection: resizeRect(
          gesture.startRect,
          gesture.handle,
          p.x - gesture.start.x,
          p.y - gesture.start.y,
          view,
        ),
      };
  }
}

/**
 * The selection left when the pointer is released. A click or a sliver dragged
 * out picks the hovered window in window mode and nothing otherwise; a move or
 * resize keeps whatever it made, down to zero size.
 */
export function releasedSelection(
  gesture: Gesture,
  selection: Rect | null,
  hoverWindow: WindowRect | null,
  windowMode: boolean,
): Rect | null {
  if (gesture.kind !== "create") return selection;
  if (selection && selection.w >= MIN_CREATED_SIDE && selection.h >= MIN_CREATED_SIDE) return selection;
  if (windowMode && hoverWindow) {
    const { x, y, w, h } = hoverWindow;
    return { x, y, w, h };
  }
  return null;
}

/** The first window of the list (front to back) under p. */
export function windowAt(windows: readonly WindowRect[], p: Point): WindowRect | null {
  return windows.find((w) => rectContains(w, p)) ?? null;
}
