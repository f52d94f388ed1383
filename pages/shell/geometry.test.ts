import { describe, expect, it } from "vitest";
import {
  clamp,
  handleNames,
  moveRect,
  normalizeRect,
  physicalSize,
  rectContains,
  resizeRect,
  snapAngle45,
  squareSize,
  type Rect,
} from "./geometry";

const bounds = { w: 100, h: 80 };

describe("clamp", () => {
  it.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
    // lo above hi: hi wins whatever v is
    [5, 10, 0, 0],
    [-5, 10, 0, 0],
    [50, 10, 0, 0],
  ])("clamp(%d, %d, %d) = %d", (v, lo, hi, out) => {
    expect(clamp(v, lo, hi)).toBe(out);
  });
});

describe("normalizeRect", () => {
  it.each([
    ["corners in order", { x: 10, y: 20 }, { x: 30, y: 50 }, { x: 10, y: 20, w: 20, h: 30 }],
    ["corners swapped", { x: 30, y: 50 }, { x: 10, y: 20 }, { x: 10, y: 20, w: 20, h: 30 }],
    ["clipped to the bounds", { x: -10, y: -5 }, { x: 150, y: 90 }, { x: 0, y: 0, w: 100, h: 80 }],
    ["wholly outside collapses", { x: 120, y: 10 }, { x: 140, y: 20 }, { x: 100, y: 10, w: 0, h: 10 }],
  ])("%s", (_, a, b, out) => {
    expect(normalizeRect(a, b, bounds)).toEqual(out);
  });
});

describe("moveRect", () => {
  const r = { x: 10, y: 10, w: 30, h: 20 };
  it.each([
    ["inside", 5, -5, { x: 15, y: 5, w: 30, h: 20 }],
    ["stops at the far edges", 500, 500, { x: 70, y: 60, w: 30, h: 20 }],
    ["stops at the origin", -500, -500, { x: 0, y: 0, w: 30, h: 20 }],
  ])("%s", (_, dx, dy, out) => {
    expect(moveRect(r, dx, dy, bounds)).toEqual(out);
  });

  it("pins a rectangle larger than the bounds to the origin", () => {
    expect(moveRect({ x: 0, y: 0, w: 200, h: 200 }, 10, 10, bounds)).toEqual({ x: 0, y: 0, w: 200, h: 200 });
  });
});

describe("resizeRect", () => {
  const r: Rect = { x: 20, y: 20, w: 40, h: 30 };
  it.each([
    ["nw", 5, 5, { x: 25, y: 25, w: 35, h: 25 }],
    ["n", 5, 5, { x: 20, y: 25, w: 40, h: 25 }],
    ["ne", 5, 5, { x: 20, y: 25, w: 45, h: 25 }],
    ["e", 5, 5, { x: 20, y: 20, w: 45, h: 30 }],
    ["se", 5, 5, { x: 20, y: 20, w: 45, h: 35 }],
    ["s", 5, 5, { x: 20, y: 20, w: 40, h: 35 }],
    ["sw", 5, 5, { x: 25, y: 20, w: 35, h: 35 }],
    ["w", 5, 5, { x: 25, y: 20, w: 35, h: 30 }],
    // past the opposite edge: the old right edge (60) becomes the left edge
    ["w", 50, 0, { x: 60, y: 20, w: 10, h: 30 }],
    ["n", 0, 45, { x: 20, y: 50, w: 40, h: 15 }],
    ["se", 500, 500, { x: 20, y: 20, w: 80, h: 60 }],
  ])("%s by (%d, %d)", (handle, dx, dy, out) => {
    expect(resizeRect(r, handle, dx, dy, bounds)).toEqual(out);
  });

  it("has the handles in drawing order", () => {
    expect(handleNames).toEqual(["nw", "n", "ne", "e", "se", "s", "sw", "w"]);
  });
});

describe("rectContains", () => {
  const r = { x: 10, y: 10, w: 20, h: 20 };
  it.each([
    [{ x: 20, y: 20 }, true],
    [{ x: 10, y: 10 }, true],
    [{ x: 30, y: 30 }, true],
    [{ x: 30, y: 10 }, true],
    [{ x: 9.99, y: 20 }, false],
    [{ x: 20, y: 30.01 }, false],
  ])("%j → %s", (p, inside) => {
    expect(rectContains(r, p)).toBe(inside);
  });
});

describe("physicalSize", () => {
  it.each([
    // edges 0.4 and 1.6 round to 0 and 2
    [{ x: 0.4, y: 0, w: 1.2, h: 1 }, 1, { w: 2, h: 1 }],
    // edges 1.5 and 6 round to 2 and 6, not round(3 × 1.5) = 5
    [{ x: 1, y: 1, w: 3, h: 3 }, 1.5, { w: 4, h: 4 }],
    // halves go up on both edges
    [{ x: 0.5, y: 2.5, w: 1, h: 1 }, 1, { w: 1, h: 1 }],
    [{ x: 0, y: 0, w: 1920, h: 1080 }, 1.25, { w: 2400, h: 1350 }],
    [{ x: 10, y: 10, w: 0, h: 0 }, 2, { w: 0, h: 0 }],
    [{ x: 10, y: 10, w: -5, h: 3 }, 1, { w: 0, h: 3 }],
  ])("%j at %d → %j", (r, scale, out) => {
    expect(physicalSize(r, scale)).toEqual(out);
  });
});

describe("snapAngle45", () => {
  const o = { x: 100, y: 50 };
  const s = Math.SQRT1_2;
  it.each([
    // (10, 3) leans 16.7° off horizontal: snaps flat, keeping length √109
    [10, 3, Math.sqrt(109), 0],
    [10, -3, Math.sqrt(109), 0],
    [-3, 10, 0, Math.sqrt(109)],
    [-10, -3, -Math.sqrt(109), 0],
    [10, 9, Math.hypot(10, 9) * s, Math.hypot(10, 9) * s],
    [-10, 9, -Math.hypot(10, 9) * s, Math.hypot(10, 9) * s],
    [0, 0, 0, 0],
  ])("delta (%d, %d)", (dx, dy, ex, ey) => {
    const p = snapAngle45(o, { x: o.x + dx, y: o.y + dy });
    expect(p.x - o.x).toBeCloseTo(ex, 12);
    expect(p.y - o.y).toBeCloseTo(ey, 12);
  });

  it("keeps the cross axis exact on a horizontal snap", () => {
    expect(snapAngle45(o, { x: 110, y: 53 })).toEqual({ x: 100 + Math.sqrt(109), y: 50 });
  });
});

describe("squareSize", () => {
  it.each([
    [0, -5, { w: 5, h: -5 }],
    [-5, 0, { w: -5, h: 5 }],
    [3, 7, { w: 7, h: 7 }],
    [-7, 3, { w: -7, h: 7 }],
    [-2, -9, { w: -9, h: -9 }],
    [0, 0, { w: 0, h: 0 }],
  ])("(%d, %d) → %j", (dx, dy, out) => {
    expect(squareSize(dx, dy)).toEqual(out);
  });
});
