import { afterEach, describe, expect, it } from "vitest";
import { createEditorStore } from "./editorStore";
import { exportAnnotated } from "./exportAnnotated";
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
  it("answers RGBA pixels at the physical size and shows the transformer again", () => {
    const { scene, transformer } = selectedRectangle();
    const image = exportAnnotated(scene.stage, { x: 10, y: 10, w: 101, h: 51 }, 1.25);
    expect([image.width, image.height, image.pixels.length]).toEqual([126, 63, 126 * 63 * 4]);
    expect(transformer.visible()).toBe(true);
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
