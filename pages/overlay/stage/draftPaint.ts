// Redrawing a draft only where it changed. The web view repaints whatever a
// canvas reports as drawn, and a canvas reports the bounds of each path, fill
// or image it draws, whatever the clip: clearing the draft's canvas and drawing
// the whole draft at every pointer move has the whole draft repainted. Here an
// update replaces only a small rectangle, so the web view repaints that
// rectangle and little more.
//
// Free-hand strokes: a new point changes the last piece of the curve and adds
// one; blur and pixelate regions: a box grown or shrunk from the same corner
// changes only the strips between its old and its new edges.

/** Edges of a rectangle in stage coordinates. */
export interface Edges {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** One piece of a free-hand line as the scene library strokes it. */
export interface Piece {
  /** Where the piece starts; `c` holds its control points, then its end. */
  from: readonly [number, number];
  c: readonly number[];
}

const EMPTY: Edges = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };

function unite(a: Edges, b: Edges): Edges {
  return {
    x0: Math.min(a.x0, b.x0),
    y0: Math.min(a.y0, b.y0),
    x1: Math.max(a.x1, b.x1),
    y1: Math.max(a.y1, b.y1),
  };
}

const isEmpty = (e: Edges) => !(e.x1 > e.x0 && e.y1 > e.y0);

function intersect(a: Edges, b: Edges): Edges {
  return {
    x0: Math.max(a.x0, b.x0),
    y0: Math.max(a.y0, b.y0),
    x1: Math.min(a.x1, b.x1),
    y1: Math.min(a.y1, b.y1),
  };
}

const grow = (e: Edges, by: number): Edges => ({
  x0: e.x0 - by,
  y0: e.y0 - by,
  x1: e.x1 + by,
  y1: e.y1 + by,
});

/** A piece lies within the hull of its start, control points and end. */
export function pieceEdges(p: Piece): Edges {
  let e: Edges = { x0: p.from[0], y0: p.from[1], x1: p.from[0], y1: p.from[1] };
  for (let i = 0; i < p.c.length; i += 2) {
    e = unite(e, { x0: p.c[i]!, y0: p.c[i + 1]!, x1: p.c[i]!, y1: p.c[i + 1]! });
  }
  return e;
}

/** The library's control points of a curve through three points at a tension. */
function controlPoints(x0: number, y0: number, x1: number, y1: number, x2: number, y2: number, t: number) {
  // written as the library writes it, so that both give the same bits
  const d01 = Math.sqrt(Math.pow(x1 - x0, 2) + Math.pow(y1 - y0, 2));
  const d12 = Math.sqrt(Math.pow(x2 - x1, 2) + Math.pow(y2 - y1, 2));
  const sum = d01 + d12;
  if (sum === 0) return [x1, y1, x1, y1];
  const fa = (t * d01) / sum;
  const fb = (t * d12) / sum;
  return [x1 - fa * (x2 - x0), y1 - fa * (y2 - y0), x1 + fb * (x2 - x0), y1 + fb * (y2 - y0)];
}

/**
 * The pieces of an open line through `points` (x, y, x, y, …) as the scene
 * library draws it: straight with no tension or two points, otherwise a
 * quadratic, cubics through every inner point, and a quadratic again.
 */
export function linePieces(points: readonly number[], tension: number): Piece[] {
  const n = points.length / 2;
  const at = (i: number) => [points[2 * i]!, points[2 * i + 1]!] as const;
  const pieces: Piece[] = [];
  if (tension === 0 || points.length <= 4) {
    for (let i = 1; i < n; i++) pieces.push({ from: at(i - 1), c: at(i) });
    return pieces;
  }
  // each inner point i has a control point before it and one after it
  const cp: number[][] = [];
  for (let i = 1; i < n - 1; i++) {
    const [x0, y0] = at(i - 1);
    const [x1, y1] = at(i);
    const [x2, y2] = at(i + 1);
    cp[i] = controlPoints(x0, y0, x1, y1, x2, y2, tension);
  }
  pieces.push({ from: at(0), c: [cp[1]![0]!, cp[1]![1]!, ...at(1)] });
  for (let i = 1; i < n - 2; i++) {
    pieces.push({ from: at(i), c: [cp[i]![2]!, cp[i]![3]!, cp[i + 1]![0]!, cp[i + 1]![1]!, ...at(i + 1)] });
  }
  pieces.push({ from: at(n - 2), c: [cp[n - 2]![2]!, cp[n - 2]![3]!, ...at(n - 1)] });
  return pieces;
}

/**
 * Where a stroke drawn through `before` differs once it runs through `after`,
 * in the line's own coordinates, or null when the whole stroke has to be drawn
 * (it did not just grow). `reach` is how far paint lies from the curve: half
 * the stroke, and the edge's smoothing.
 */
export function lineRepaint(
  before: readonly number[],
  after: readonly number[],
  tension: number,
  reach: number,
): Edges | null {
  if (before.length < 4 || after.length < before.length || after.length % 2 !== 0) return null;
  for (let i = 0; i < before.length; i++) if (before[i] !== after[i]) return null;
  const old = linePieces(before, tension);
  const now = linePieces(after, tension);
  // a new point bends the piece that ended at the last point and adds one after it
  const changed = Math.max(0, before.length / 2 - 2);
  let area = EMPTY;
  for (const p of [...old.slice(changed), ...now.slice(changed)]) area = unite(area, pieceEdges(p));
  area = grow(area, reach);
  return isEmpty(area) ? null : area;
}

/** An effect region's box in stage coordinates: its corner and its size. */
export interface RegionBox {
  left: number;
  top: number;
  w: number;
  h: number;
}

/**
 * The strips between two boxes with the same corner, which is all that changes
 * when a region is dragged on from where it was; null when the corner moved.
 */
export function boxRepaint(before: RegionBox, after: RegionBox): Edges[] | null {
  if (before.left !== after.left || before.top !== after.top) return null;
  const { left, top } = after;
  const wMin = Math.min(before.w, after.w);
  const wMax = Math.max(before.w, after.w);
  const hMin = Math.min(before.h, after.h);
  const hMax = Math.max(before.h, after.h);
  const strips: Edges[] = [];
  // right of the narrower box, all the way down; below it, as wide as it is
  if (wMax > wMin) strips.push({ x0: left + wMin, y0: top, x1: left + wMax, y1: top + hMax });
  if (hMax > hMin) strips.push({ x0: left, y0: top + hMin, x1: left + wMin, y1: top + hMax });
  return strips;
}

/** True when every edge falls on a device pixel: images drawn in parts there meet without seams. */
export function onDevicePixels(edges: readonly Edges[], ratio: number): boolean {
  const whole = (v: number) => Math.abs(v * ratio - Math.round(v * ratio)) < 1e-6;
  return edges.every((e) => whole(e.x0) && whole(e.y0) && whole(e.x1) && whole(e.y1));
}

export { intersect as intersectEdges, isEmpty as emptyEdges };
