import { Line } from "konva/lib/shapes/Line";
import { describe, expect, it } from "vitest";
import { boxRepaint, lineRepaint, linePieces, pieceEdges, type Edges } from "./draftPaint";

/** A seeded walk, so that a failure can be run again. */
function walk(seed: number, n: number): number[] {
  let s = seed;
  const next = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648) * 40 - 20;
  const points = [0, 0];
  for (let i = 1; i < n; i++) points.push(points[2 * i - 2]! + next(), points[2 * i - 1]! + next());
  return points;
}

/** The library's own curve, in the same pieces. */
function libraryPieces(points: number[], tension: number) {
  const line = new Line({ points, tension });
  const pieces: number[][] = [];
  line._eachTensionSegment(
    (x0, y0, cx, cy, x, y) => pieces.push([x0, y0, cx, cy, x, y]),
    (x0, y0, c1x, c1y, c2x, c2y, x, y) => pieces.push([x0, y0, c1x, c1y, c2x, c2y, x, y]),
  );
  return pieces;
}

const within = (inner: Edges, outer: Edges) =>
  inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;

describe("free-hand pieces", () => {
  it("are the scene library's curve, piece for piece", () => {
    for (const n of [3, 4, 7, 30]) {
      const points = walk(n, n);
      // a point repeated, where the library's control points collapse
      points.push(points.at(-2)!, points.at(-1)!);
      const ours = linePieces(points, 0.4).map((p) => [...p.from, ...p.c]);
      expect(ours).toEqual(libraryPieces(points, 0.4));
    }
  });

  it("redraw, as a stroke grows, an area holding every piece that changed", () => {
    const reach = 3;
    const all = walk(7, 40);
    for (let before = 2; before < 39; before++) {
      for (const added of [1, 3]) {
        const after = all.slice(0, 2 * Math.min(40, before + added));
        const old = linePieces(all.slice(0, 2 * before), 0.4);
        const now = linePieces(after, 0.4);
        const repaint = lineRepaint(all.slice(0, 2 * before), after, 0.4, reach)!;
        // a piece that differs, or is new, or is gone, lies inside the area
        const same = (i: number) => JSON.stringify(old[i]) === JSON.stringify(now[i]);
        for (let i = 0; i < Math.max(old.length, now.length); i++) {
          if (same(i)) continue;
          for (const p of [old[i], now[i]]) if (p) expect(within(pieceEdges(p), repaint)).toBe(true);
        }
      }
    }
  });

  it("is drawn whole when the stroke did not just grow", () => {
    expect(lineRepaint([0, 0, 5, 5], [0, 0, 6, 5, 9, 9], 0.4, 3)).toBeNull();
    expect(lineRepaint([0, 0, 5, 5, 9, 9], [0, 0, 5, 5], 0.4, 3)).toBeNull();
  });
});

describe("effect regions dragged on from the same corner", () => {
  const box = (w: number, h: number) => ({ left: 10, top: 20, w, h });
  it.each([
    {
      name: "wider and taller",
      before: box(50, 40),
      after: box(60, 45),
      strips: [
        [60, 20, 70, 65],
        [10, 60, 60, 65],
      ],
    },
    {
      name: "narrower and shorter",
      before: box(60, 45),
      after: box(50, 40),
      strips: [
        [60, 20, 70, 65],
        [10, 60, 60, 65],
      ],
    },
    { name: "wider only", before: box(50, 40), after: box(55, 40), strips: [[60, 20, 65, 60]] },
    { name: "unchanged", before: box(50, 40), after: box(50, 40), strips: [] },
  ])("$name: only the strips between the edges", ({ before, after, strips }) => {
    const got = boxRepaint(before, after)!.map((e) => [e.x0, e.y0, e.x1, e.y1]);
    expect(got).toEqual(strips);
  });

  it("are drawn whole when the corner moved", () => {
    expect(boxRepaint(box(50, 40), { ...box(50, 40), left: 9 })).toBeNull();
  });
});
