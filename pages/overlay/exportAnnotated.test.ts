import { afterEach, describe, expect, it } from "vitest";
import { createEditorStore } from "./editorStore";
import { exportAnnotated, patchRects, patchRows } from "./exportAnnotated";
import { createEditorScene } from "./stage/editorScene";
import { fakeCanvas, fakeReadFailure, installFakeCanvas } from "./stage/fakeCanvas";

installFakeCanvas();
afterEach(() => fakeReadFailure(null));

/** A stage over a 200 × 100 frame with one selected rectangle, its transformer shown. */
function selectedRectangle(frame: HTMLCanvasElement | null = fakeCanvas()) {
  const editor = createEditorStore();
  const scene = createEditorScene(undefined, editor);
  scene.setView({ x: 10, y: 10, w: 101, h: 51 }, 1.25, frame);
  const { add, setTool, select } = editor.getState();
  add({
    id: "r",
    type: "rect",
    color: "#FF3B30",
    stroke: 4,
    x: 5,
    y: 5,
    w: 20,
    h: 10,
    rotation: 0,
    scaleX: 1,
    scaleY: 1,
  });
  setTool("select");
  select("r");
  const transformer = scene.stage.findOne("Transformer")!;
  expect(transformer.visible()).toBe(true);
  return { scene, transformer };
}

describe("exportAnnotated", () => {
  it("answers the physical size and the rectangle's patch of RGBA pixels, and shows the transformer again", () => {
    const { scene, transformer } = selectedRectangle();
    const image = exportAnnotated(scene.stage, { x: 10, y: 10, w: 101, h: 51 }, 1.25);
    expect([image.width, image.height]).toEqual([126, 63]);
    // the box with half the stroke, (3, 3) to (27, 17), at 1.25 from the image's corner at 13
    expect(image.patches).toEqual([{ x: 2, y: 2, w: 33, h: 20 }]);
    expect(image.pixels.length).toBe(33 * 20 * 4);
    expect(transformer.visible()).toBe(true);
    // shared memory takes them as whole rows of the image's width
    const rows = patchRows(image);
    expect([rows.width, rows.height, rows.pixels.length]).toEqual([126, 6, 126 * 6 * 4]);
  });

  it("answers no patches for an annotation wholly outside the selection", () => {
    const { scene } = selectedRectangle();
    const image = exportAnnotated(scene.stage, { x: 10, y: 10, w: 2, h: 2 }, 1);
    expect([image.width, image.height, image.patches, image.pixels.length]).toEqual([2, 2, [], 0]);
  });

  it.each([
    [
      "the pixels cannot be read",
      () => fakeReadFailure(new Error("out of memory")),
      fakeCanvas(),
      "out of memory",
    ],
    ["there is no frame to copy", () => undefined, null, "Canvas is not available"],
  ])("fails when %s, with the transformer shown again", (_, arrange, frame, message) => {
    const { scene, transformer } = selectedRectangle(frame);
    arrange();
    expect(() => exportAnnotated(scene.stage, { x: 10, y: 10, w: 101, h: 51 }, 1.25)).toThrow(message);
    expect(transformer.visible()).toBe(true);
  });
});

describe("patchRects", () => {
  const sel = { x: 20, y: 20, w: 100, h: 50 };
  it.each([
    // rounded outward plus a pixel for the edge, from the image's corner at round(12.5) = 13
    [
      "fractional scale",
      [{ x: 5, y: 5, w: 20, h: 10 }],
      { x: 10, y: 10, w: 101, h: 51 },
      1.25,
      [{ x: 4, y: 4, w: 28, h: 16 }],
    ],
    // 15.15 and 16.65 round out to 15 and 17, the corner to 15
    [
      "fractional corner",
      [{ x: 0, y: 0, w: 1, h: 1 }],
      { x: 10.1, y: 10.1, w: 50, h: 50 },
      1.5,
      [{ x: 0, y: 0, w: 3, h: 3 }],
    ],
    ["doubled", [{ x: 10, y: 10, w: 10, h: 5 }], sel, 2, [{ x: 19, y: 19, w: 22, h: 12 }]],
    ["over the top-left edge", [{ x: -5, y: -5, w: 10, h: 10 }], sel, 1, [{ x: 0, y: 0, w: 6, h: 6 }]],
    ["over the bottom-right edge", [{ x: 95, y: 45, w: 20, h: 20 }], sel, 1, [{ x: 94, y: 44, w: 6, h: 6 }]],
    ["wholly outside", [{ x: 101, y: 0, w: 20, h: 20 }], sel, 1, []],
    [
      "overlapping",
      [
        { x: 10, y: 10, w: 10, h: 10 },
        { x: 15, y: 15, w: 10, h: 10 },
      ],
      sel,
      1,
      // their union without the corners no annotation touches
      [
        { x: 9, y: 9, w: 12, h: 5 },
        { x: 9, y: 14, w: 17, h: 7 },
        { x: 14, y: 21, w: 12, h: 5 },
      ],
    ],
    [
      "stacked over the same columns",
      [
        { x: 10, y: 10, w: 10, h: 10 },
        { x: 10, y: 20, w: 10, h: 10 },
      ],
      sel,
      1,
      [{ x: 9, y: 9, w: 12, h: 22 }],
    ],
    [
      "near, and far",
      [
        { x: 10, y: 10, w: 10, h: 10 },
        { x: 35, y: 10, w: 10, h: 10 },
        { x: 70, y: 10, w: 10, h: 10 },
      ],
      sel,
      1,
      [
        { x: 9, y: 9, w: 37, h: 12 },
        { x: 69, y: 9, w: 12, h: 12 },
      ],
    ],
    [
      "joined across gaps by a later one",
      [
        { x: 10, y: 10, w: 10, h: 10 },
        { x: 80, y: 10, w: 10, h: 10 },
        { x: 15, y: 10, w: 50, h: 10 },
      ],
      sel,
      1,
      [{ x: 9, y: 9, w: 82, h: 12 }],
    ],
  ])("%s", (_, boxes, selection, scale, expected) => {
    expect(patchRects(boxes, selection, scale)).toEqual(expected);
  });
});
