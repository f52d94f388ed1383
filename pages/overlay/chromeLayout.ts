// Where the tool bar, the action bar and the size label go around a selection.
// The bars prefer the outside of the selection and fall back to its inside, and
// the action bar steps aside when it would cover the tool bar.

import { clamp, type Rect, type Size } from "../shell/geometry";

/** Room reserved for the bars; the drawn bars are as their contents make them. */
export const TOOL_BAR_SIZE: Size = { w: 32, h: (11 + 4) * 27 + 6 + 8 };
export const ACTION_BAR_SIZE: Size = { w: 166, h: 36 };
export const NO_SIZE: Size = { w: 0, h: 0 };

/** Between the bars and the selection. */
const GAP = 10;
/** Least distance of bars and label from the window edges. */
const EDGE = 8;
/** Of the size label from the selection, above it or inside it. */
const LABEL_GAP = 6;

export type ToolBarSide = "right" | "left" | "inside";
export type ActionBarSide = "below" | "above" | "inside";

export interface ChromeLayout {
  tool: { x: number; y: number; side: ToolBarSide };
  action: { x: number; y: number; side: ActionBarSide };
  label: { x: number; y: number };
}

/** Whether a and b come closer than m to each other on both axes. */
export function overlaps(a: Rect, b: Rect, m = 4): boolean {
  return a.x < b.x + b.w + m && b.x < a.x + a.w + m && a.y < b.y + b.h + m && b.y < a.y + a.h + m;
}

/**
 * Places the bars (T and A are their sizes, 0 × 0 while a gesture runs) and the
 * size label (L) around the selection s within the view.
 */
export function layoutChrome(s: Rect, T: Size, A: Size, L: Size, view: Size): ChromeLayout {
  const maxX = (w: number) => Math.max(EDGE, view.w - w - EDGE);
  const maxY = (h: number) => Math.max(EDGE, view.h - h - EDGE);
  const right = s.x + s.w;
  const bottom = s.y + s.h;

  let toolSide: ToolBarSide;
  let tx: number;
  if (right + GAP + T.w <= view.w - EDGE) {
    toolSide = "right";
    tx = right + GAP;
  } else if (s.x - GAP - T.w >= EDGE) {
    toolSide = "left";
    tx = s.x - GAP - T.w;
  } else {
    toolSide = "inside";
    tx = right - GAP - T.w;
  }
  const tool: Rect = { x: clamp(tx, EDGE, maxX(T.w)), y: clamp(s.y, EDGE, maxY(T.h)), w: T.w, h: T.h };

  let actionSide: ActionBarSide;
  let ay: number;
  if (bottom + GAP + A.h <= view.h - EDGE) {
    actionSide = "below";
    ay = bottom + GAP;
  } else if (s.y - GAP - A.h >= EDGE) {
    actionSide = "above";
    ay = s.y - GAP - A.h;
  } else {
    actionSide = "inside";
    ay = bottom - GAP - A.h;
  }
  const inset = actionSide === "inside" ? GAP : 0;
  const action: Rect = {
    x: clamp(right - A.w - inset, EDGE, maxX(A.w)),
    y: clamp(ay, EDGE, maxY(A.h)),
    w: A.w,
    h: A.h,
  };

  if (overlaps(action, tool)) {
    // beside the tool bar, preferring the side away from the selection's edge
    const left = tool.x - GAP - A.w;
    const rightOfTool = tool.x + T.w + GAP;
    if (toolSide !== "left" && left >= EDGE) action.x = left;
    else if (rightOfTool + A.w <= view.w - EDGE) action.x = rightOfTool;
    else if (left >= EDGE) action.x = left;
  }
  if (overlaps(action, tool)) {
    // still in the way: the other side of the selection, if it fits there
    const alt = actionSide === "below" ? s.y - GAP - A.h : bottom + GAP;
    if (alt >= EDGE && alt + A.h <= view.h - EDGE) {
      action.y = alt;
      actionSide = actionSide === "below" ? "above" : "below";
    }
  }

  let label = { x: Math.max(EDGE, s.x), y: s.y - LABEL_GAP - L.h };
  const labelRect = { ...label, w: L.w, h: L.h };
  if (label.y < EDGE || overlaps(labelRect, action, 0) || overlaps(labelRect, tool, 0)) {
    label = { x: s.x + LABEL_GAP, y: s.y + LABEL_GAP };
  }

  return {
    tool: { x: tool.x, y: tool.y, side: toolSide },
    action: { x: action.x, y: action.y, side: actionSide },
    label: { x: clamp(label.x, EDGE, maxX(L.w)), y: clamp(label.y, EDGE, maxY(L.h)) },
  };
}

export const POPOVER_WIDTH = 200;

/** Where a popover of the tool bar opens: beside the bar, to its left when the bar is on the left or short of room. */
export function popoverPosition(tool: ChromeLayout["tool"], view: Size): { left: number; top: number } {
  const right = tool.side !== "left" && tool.x + TOOL_BAR_SIZE.w + 216 < view.w;
  const x = right ? tool.x + TOOL_BAR_SIZE.w + 8 : tool.x - 208;
  return { left: Math.max(6, x), top: Math.max(8, Math.min(tool.y + 11 * 27, view.h - 198)) };
}
