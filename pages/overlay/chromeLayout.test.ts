import { describe, expect, it } from "vitest";
import type { Rect, Size } from "../shell/geometry";
import {
  ACTION_BAR_SIZE,
  layoutChrome,
  NO_SIZE,
  overlaps,
  popoverPosition,
  TOOL_BAR_SIZE,
} from "./chromeLayout";
import { sizeLabelWidth, sizeText } from "./sizeLabel";

const full: Size = { w: 1920, h: 1080 };

/** The layout as the idle page asks for it, with the label for the selection's size text. */
function idle(s: Rect, view: Size = full) {
  const label = { w: sizeLabelWidth(sizeText(s, 1, true)!), h: 22 };
  return layoutChrome(s, TOOL_BAR_SIZE, ACTION_BAR_SIZE, label, view);
}

describe("layoutChrome", () => {
  it("places bars and label around a selection in the open", () => {
    expect(idle({ x: 100, y: 100, w: 400, h: 300 })).toEqual({
      tool: { x: 510, y: 100, side: "right" },
      action: { x: 334, y: 410, side: "below" },
      label: { x: 100, y: 72 },
    });
  });

  it.each<[string, Rect, Size, { x: number; y: number; side: string }]>([
    [
      "touching the right edge: on the left",
      { x: 1500, y: 100, w: 420, h: 300 },
      full,
      { x: 1458, y: 100, side: "left" },
    ],
    ["the whole width: inside", { x: 0, y: 100, w: 1920, h: 300 }, full, { x: 1878, y: 100, side: "inside" }],
    [
      "near the bottom: kept in the window",
      { x: 100, y: 900, w: 400, h: 100 },
      full,
      { x: 510, y: 653, side: "right" },
    ],
    [
      "a view shorter than the bar: inside, at the top edge",
      { x: 0, y: 0, w: 100, h: 100 },
      { w: 120, h: 200 },
      { x: 58, y: 8, side: "inside" },
    ],
  ])("tool bar %s", (_, s, view, tool) => {
    expect(idle(s, view).tool).toEqual(tool);
  });

  it.each<[string, Rect, Size, { x: number; y: number; side: string }]>([
    [
      "touching the bottom: above",
      { x: 100, y: 700, w: 400, h: 380 },
      full,
      { x: 334, y: 654, side: "above" },
    ],
    [
      "the whole height: inside, 10 in from bottom and right",
      { x: 100, y: 0, w: 400, h: 1080 },
      full,
      { x: 324, y: 1034, side: "inside" },
    ],
    [
      "narrower than itself: right of a right tool bar it would cover",
      { x: 0, y: 100, w: 50, h: 50 },
      full,
      { x: 102, y: 160, side: "below" },
    ],
    // tool inside at x 1878 covers the right-aligned action bar: it moves to the tool's left
    [
      "over an inside tool bar: left of it",
      { x: 0, y: 100, w: 1920, h: 50 },
      full,
      { x: 1702, y: 160, side: "below" },
    ],
    // tool on the left side: the action bar goes to its right when that fits
    [
      "over a left tool bar: right of it",
      { x: 1740, y: 100, w: 150, h: 50 },
      full,
      { x: 1740, y: 160, side: "below" },
    ],
    [
      "over a left tool bar with no room right: left of it",
      { x: 1820, y: 100, w: 100, h: 50 },
      full,
      { x: 1602, y: 160, side: "below" },
    ],
    // no room beside the tool bar: the other side of the selection
    [
      "with no room beside the tool bar: flipped above",
      { x: 0, y: 100, w: 200, h: 50 },
      { w: 200, h: 600 },
      { x: 26, y: 54, side: "above" },
    ],
  ])("action bar %s", (_, s, view, action) => {
    expect(idle(s, view).action).toEqual(action);
  });

  it.each<[string, Rect, { x: number; y: number }]>([
    ["within 28 px of the top: inside the corner", { x: 100, y: 27, w: 400, h: 300 }, { x: 106, y: 33 }],
    ["28 px from the top: just above", { x: 100, y: 36, w: 400, h: 300 }, { x: 100, y: 8 }],
    ["at the left edge: 8 in", { x: 0, y: 100, w: 400, h: 300 }, { x: 8, y: 72 }],
    // a narrow selection whose action bar sits above it, where the label would go
    ["on the action bar: inside the corner", { x: 100, y: 700, w: 100, h: 380 }, { x: 106, y: 706 }],
    ["at the right edge: kept in the window", { x: 1900, y: 500, w: 20, h: 20 }, { x: 1843, y: 472 }],
  ])("size label %s", (_, s, label) => {
    expect(idle(s).label).toEqual(label);
  });

  it("places only the label while a gesture runs", () => {
    const layout = layoutChrome({ x: 100, y: 100, w: 400, h: 300 }, NO_SIZE, NO_SIZE, { w: 83, h: 22 }, full);
    expect(layout.label).toEqual({ x: 100, y: 72 });
  });
});

describe("overlaps", () => {
  const a = { x: 0, y: 0, w: 10, h: 10 };
  it.each([
    ["apart by more than the margin", { x: 15, y: 0, w: 5, h: 5 }, 4, false],
    ["within the default margin", { x: 13, y: 0, w: 5, h: 5 }, 4, true],
    ["edge to edge without margin", { x: 10, y: 0, w: 5, h: 5 }, 0, false],
    ["apart on one axis only", { x: 0, y: 20, w: 5, h: 5 }, 4, false],
    ["one inside the other", { x: 2, y: 2, w: 1, h: 1 }, 0, true],
  ])("%s", (_, b, m, out) => {
    expect(overlaps(a, b, m)).toBe(out);
    expect(overlaps(b, a, m)).toBe(out);
  });
});

describe("size label", () => {
  it.each([
    ["", 22],
    ["400 × 300", 83],
    ["1920 × 1080", 96],
    ["0 × 0", 56],
  ])("%j is %d wide", (text, width) => {
    expect(sizeLabelWidth(text)).toBe(width);
  });

  it.each([
    ["physical pixels, each edge rounded", { x: 10, y: 10, w: 101, h: 51 }, 1.25, true, "126 × 63"],
    ["while the setting is not known", { x: 0, y: 0, w: 101, h: 51 }, 1.25, undefined, "126 × 64"],
    ["switched off", { x: 0, y: 0, w: 10, h: 10 }, 1, false, null],
    ["without a selection", null, 1, true, null],
  ])("reads %s", (_, s, scale, setting, text) => {
    expect(sizeText(s, scale, setting)).toBe(text);
  });
});

describe("popover position", () => {
  const view = { w: 1920, h: 1080 };
  it.each<
    [string, { x: number; y: number; side: "right" | "left" | "inside" }, { left: number; top: number }]
  >([
    [
      "beside a tool bar on the right, 8 px from it",
      { x: 510, y: 100, side: "right" },
      { left: 550, top: 397 },
    ],
    ["to the left of a tool bar on the left", { x: 300, y: 100, side: "left" }, { left: 92, top: 397 }],
    ["to the left when the right has no room", { x: 1680, y: 100, side: "inside" }, { left: 1472, top: 397 }],
    ["at least 6 px from the left edge", { x: 8, y: 100, side: "left" }, { left: 6, top: 397 }],
    ["no lower than 198 px above the bottom", { x: 510, y: 900, side: "right" }, { left: 550, top: 882 }],
    ["at least 8 px from the top", { x: 510, y: -400, side: "right" }, { left: 550, top: 8 }],
  ])("%s", (_, tool, at) => {
    expect(popoverPosition(tool, view)).toEqual(at);
  });
});
