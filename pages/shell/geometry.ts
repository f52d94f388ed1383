// Geometry shared by the overlay editor. All values are CSS (page) pixels unless
// a name says physical; every function is pure.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  w: number;
  h: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The eight selection handles, in drawing order. */
export const handleNames = ["nw", "n", "ne", "e", "se", "s", "sw", "w"] as const;
export type HandleName = (typeof handleNames)[number];

/** min(max(v, lo), hi): when lo > hi the upper bound wins. */
export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), hi);
}

/** The rectangle spanned by two corners, clipped to [0, bounds]. */
export function normalizeRect(a: Point, b: Point, bounds: Size): Rect {
  const left = clamp(Math.min(a.x, b.x), 0, bounds.w);
  const top = clamp(Math.min(a.y, b.y), 0, bounds.h);
  const right = clamp(Math.max(a.x, b.x), 0, bounds.w);
  const bottom = clamp(Math.max(a.y, b.y), 0, bounds.h);
  return { x: left, y: top, w: right - left, h: bottom - top };
}

/** Shifts r by (dx, dy) while keeping it inside bounds; the size never changes. */
export function moveRect(r: Rect, dx: number, dy: number, bounds: Size): Rect {
  return {
    x: clamp(r.x + dx, 0, Math.max(0, bounds.w - r.w)),
    y: clamp(r.y + dy, 0, Math.max(0, bounds.h - r.h)),
    w: r.w,
    h: r.h,
  };
}

/**
 * Drags the edges named by the handle. Going through normalizeRect means an edge
 * pulled past its opposite turns the rectangle over instead of going negative.
 */
export function resizeRect(r: Rect, handle: string, dx: number, dy: number, bounds: Size): Rect {
  let left = r.x;
  let top = r.y;
  let right = r.x + r.w;
  let bottom = r.y + r.h;
  if (handle.includes("w")) left += dx;
  if (handle.includes("e")) right += dx;
  if (handle.includes("n")) top += dy;
  if (handle.includes("s")) bottom += dy;
  return normalizeRect({ x: left, y: top }, { x: right, y: bottom }, bounds);
}

/** Edges count as inside. */
export function rectContains(r: Rect, p: Point): boolean {
  return r.x <= p.x && p.x <= r.x + r.w && r.y <= p.y && p.y <= r.y + r.h;
}

/**
 * Size in physical pixels with every edge rounded on its own (halves go up), the
 * same rule the core applies when it crops, so both sides agree to the pixel even
 * where round(w * scale) would not.
 */
export function physicalSize(r: Rect, scale: number): Size {
  const x0 = Math.round(r.x * scale);
  const y0 = Math.round(r.y * scale);
  const x1 = Math.round((r.x + r.w) * scale);
  const y1 = Math.round((r.y + r.h) * scale);
  return { w: Math.max(0, x1 - x0), h: Math.max(0, y1 - y0) };
}

// Unit vectors of the eight 45° directions, exact so that snapped horizontals and
// verticals carry no floating-point drift on the other axis.
const D = Math.SQRT1_2;
const DIRECTIONS: readonly (readonly [number, number])[] = [
  [1, 0],
  [D, D],
  [0, 1],
  [-D, D],
  [-1, 0],
  [-D, -D],
  [0, -1],
  [D, -D],
];

/** p moved onto the nearest 45° ray from origin, at the same distance. */
export function snapAngle45(origin: Point, p: Point): Point {
  const dx = p.x - origin.x;
  const dy = p.y - origin.y;
  const distance = Math.hypot(dx, dy);
  const step = Math.round(Math.atan2(dy, dx) / (Math.PI / 4));
  const [cx, cy] = DIRECTIONS[((step % 8) + 8) % 8]!;
  return { x: origin.x + distance * cx, y: origin.y + distance * cy };
}

/** A square delta keeping each axis' direction; a zero delta counts as positive. */
export function squareSize(dx: number, dy: number): Size {
  const n = Math.max(Math.abs(dx), Math.abs(dy));
  return { w: (dx < 0 ? -1 : 1) * n, h: (dy < 0 ? -1 : 1) * n };
}
