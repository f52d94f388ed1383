import { describe, expect, it } from "vitest";
import type { Point } from "../../shell/geometry";
import type { Annotation } from "../annotation";
import { beginDraft, extendDraft, finishDraft, type DrawTool } from "./draft";

const BASE = { id: "d", color: "#FF3B30", stroke: 4, strength: 12 };

/** The annotation a drag adds: pressed at `from`, moved through `path`, released. */
function drag(type: DrawTool, from: Point, path: Point[], shift = false): Annotation | null {
  let a = beginDraft(type, from, BASE);
  for (const p of path) a = extendDraft(a, p, shift);
  return finishDraft(a);
}

const geometry = (a: Annotation | null) => a && { x: a.x, y: a.y, w: a.w, h: a.h, points: a.points };

describe("drafts", () => {
  it.each<[string, DrawTool, Point, Point[], boolean, unknown]>([
    ["a rectangle 2 px high is dropped", "rect", { x: 10, y: 10 }, [{ x: 60, y: 12 }], false, null],
    ["a blur 2 px wide is dropped", "blur", { x: 10, y: 10 }, [{ x: 12, y: 60 }], false, null],
    [
      "a box dragged up and left is stored from its top-left corner",
      "ellipse",
      { x: 100, y: 80 },
      [{ x: 40, y: 30 }],
      false,
      { x: 40, y: 30, w: 60, h: 50, points: undefined },
    ],
    [
      "Shift makes a square of the larger side, in the drag's direction",
      "rect",
      { x: 100, y: 100 },
      [{ x: 70, y: 120 }],
      true,
      { x: 70, y: 100, w: 30, h: 30, points: undefined },
    ],
    ["a line shorter than 3 is dropped", "line", { x: 5, y: 5 }, [{ x: 7, y: 6 }], false, null],
    [
      "a line ends where the pointer last was",
      "arrow",
      { x: 5, y: 5 },
      [
        { x: 20, y: 5 },
        { x: 45, y: 35 },
      ],
      false,
      { x: 5, y: 5, w: undefined, h: undefined, points: [0, 0, 40, 30] },
    ],
    [
      "a pen press without movement is still a stroke",
      "pen",
      { x: 5, y: 5 },
      [],
      false,
      { x: 5, y: 5, w: undefined, h: undefined, points: [0, 0, 0, 0] },
    ],
    [
      "a marker goes through every pointer position",
      "marker",
      { x: 5, y: 5 },
      [
        { x: 6, y: 7 },
        { x: 9, y: 4 },
      ],
      false,
      { x: 5, y: 5, w: undefined, h: undefined, points: [0, 0, 0, 0, 1, 2, 4, -1] },
    ],
  ])("%s", (_, type, from, path, shift, expected) => {
    expect(geometry(drag(type, from, path, shift))).toEqual(expected);
  });

  it("Shift turns a line at 30° into one at 45° of the dragged length", () => {
    const length = 100;
    const end = { x: length * Math.cos(Math.PI / 6), y: -length * Math.sin(Math.PI / 6) };
    const [, , x, y] = drag("line", { x: 0, y: 0 }, [end], true)!.points!;
    expect(x).toBeCloseTo(length * Math.SQRT1_2);
    expect(y).toBeCloseTo(-length * Math.SQRT1_2);
  });

  it("takes colour, stroke and strength from the store and starts untransformed", () => {
    expect(drag("pixelate", { x: 1, y: 2 }, [{ x: 11, y: 12 }])).toEqual({
      ...BASE,
      type: "pixelate",
      x: 1,
      y: 2,
      w: 10,
      h: 10,
      rotation: 0,
      scaleX: 1,
      scaleY: 1,
    });
  });
});
