import Konva from "konva/lib/Core";
import type { Group } from "konva/lib/Group";
import type { Node } from "konva/lib/Node";
import type { Ellipse } from "konva/lib/shapes/Ellipse";
import type { Line } from "konva/lib/shapes/Line";
import type { Rect } from "konva/lib/shapes/Rect";
import type { Text } from "konva/lib/shapes/Text";
import { describe, expect, it } from "vitest";
import { palette, stepNumber, type Annotation } from "../annotation";
import { createEditorStore, type AnnotationList, type EditorStore } from "../editorStore";
import { drawTools } from "../tools/draft";
import { effectBox } from "../tools/effects";
import type { ToolEnv } from "../tools/stageTool";
import { stageToolFor } from "../tools/stageTools";
import { createEditorScene } from "./editorScene";
import { fakeCanvas, installFakeCanvas } from "./fakeCanvas";
import { BACKGROUND, TRANSFORMER, type Scene } from "./scene";

installFakeCanvas();

const SELECTION = { x: 40, y: 30, w: 400, h: 300 };

function setUp() {
  const editor = createEditorStore();
  const scene = createEditorScene(undefined, editor);
  const frame = fakeCanvas();
  frame.width = 800;
  frame.height = 600;
  scene.setView(SELECTION, 1, frame);
  const env: ToolEnv = { editor, scene, openText: () => undefined, log: () => undefined };
  return { editor, scene, env };
}

const pointer = (shiftKey = false) =>
  ({ timeStamp: 0, shiftKey, preventDefault: () => undefined }) as unknown as PointerEvent;

/** The annotation nodes, bottom to top. */
function annotationNodes(scene: Scene): Node[] {
  const layer = scene.stage.getLayers()[0]!;
  return layer.getChildren().filter((n) => n.name() !== BACKGROUND && n.name() !== TRANSFORMER);
}

/** What a node shows, in the record's terms, so that it can be compared with the record. */
function shown(node: Node, a: Annotation, list: AnnotationList) {
  if (a.type === "blur" || a.type === "pixelate") {
    const box = effectBox(a);
    const clip = (node as Group).clip();
    return {
      id: node.id(),
      x: node.x(),
      y: node.y(),
      rotation: node.rotation(),
      w: clip.width,
      h: clip.height,
      box,
    };
  }
  const base = {
    id: node.id(),
    x: node.x(),
    y: node.y(),
    rotation: node.rotation(),
    scaleX: node.scaleX(),
    scaleY: node.scaleY(),
  };
  switch (a.type) {
    case "rect":
      return { ...base, w: (node as Rect).width(), h: (node as Rect).height() };
    case "ellipse":
      return { ...base, rx: (node as Ellipse).radiusX(), ry: (node as Ellipse).radiusY() };
    case "text":
      return { ...base, text: (node as Text).text() };
    case "step":
      return {
        ...base,
        number: (node as Group).findOne<Text>("Text")!.text(),
        expected: String(stepNumber(list, a.id)),
      };
    default:
      return { ...base, points: (node as Line).points() };
  }
}

function expected(a: Annotation, list: AnnotationList) {
  if (a.type === "blur" || a.type === "pixelate") {
    const box = effectBox(a);
    return { id: a.id, x: box.left, y: box.top, rotation: 0, w: box.w, h: box.h, box };
  }
  const base = { id: a.id, x: a.x, y: a.y, rotation: a.rotation, scaleX: a.scaleX, scaleY: a.scaleY };
  switch (a.type) {
    case "rect":
      return { ...base, w: a.w, h: a.h };
    case "ellipse":
      return { ...base, rx: Math.abs(a.w!) / 2, ry: Math.abs(a.h!) / 2 };
    case "text":
      return { ...base, text: a.text };
    case "step":
      return { ...base, number: String(stepNumber(list, a.id)), expected: String(stepNumber(list, a.id)) };
    default:
      return { ...base, points: a.points };
  }
}

function expectSceneMatches(scene: Scene, editor: EditorStore): void {
  const list = editor.getState().annotations;
  const nodes = annotationNodes(scene);
  expect(nodes.map((n) => n.id())).toEqual(list.map((a) => a.id));
  list.forEach((a, i) => expect(shown(nodes[i]!, a, list)).toEqual(expected(a, list)));
}

/** A small seeded generator, so a failing sequence can be replayed. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("the scene and the store together", () => {
  it.each([1, 2, 3, 4, 5, 6])("stay in step through random edits (seed %i)", (seed) => {
    const { editor, scene, env } = setUp();
    const rnd = random(seed);
    const int = (n: number) => Math.floor(rnd() * n);
    const point = () => ({ x: int(SELECTION.w), y: int(SELECTION.h) });
    const anyId = () => {
      const list = editor.getState().annotations;
      return list.length ? list[int(list.length)]!.id : null;
    };
    const node = (id: string) => scene.stage.findOne(`#${id}`)!;

    const operations: Record<string, () => void> = {
      draw() {
        const tool = drawTools[int(drawTools.length)]!;
        editor.getState().setTool(tool);
        const behaviour = stageToolFor(tool);
        behaviour.press!(point(), pointer(), env);
        for (let i = int(5); i >= 0; i--) behaviour.move!(point(), pointer(rnd() < 0.3), env);
        behaviour.release!(env);
      },
      step() {
        editor.getState().setTool("step");
        stageToolFor("step").press!(point(), pointer(), env);
      },
      select() {
        editor.getState().setTool("select");
        editor.getState().select(anyId());
      },
      drag() {
        const id = anyId();
        if (!id) return;
        const n = node(id);
        n.position({ x: n.x() + int(40) - 20, y: n.y() + int(40) - 20 });
        n.fire("dragend");
      },
      transform() {
        const id = anyId();
        if (!id) return;
        const n = node(id);
        n.scale({ x: 0.5 + rnd() * 2, y: 0.5 + rnd() * 2 });
        n.rotation(int(360) - 180);
        n.fire("transformend");
      },
      colour() {
        editor.getState().setColor(palette[int(palette.length)]!);
      },
      remove() {
        const id = anyId();
        if (id) editor.getState().remove(id);
      },
      undo: () => editor.getState().undo(),
      redo: () => editor.getState().redo(),
    };
    const names = Object.keys(operations);

    for (let i = 0; i < 80; i++) {
      operations[names[int(names.length)]!]!();
      expectSceneMatches(scene, editor);
    }

    const end = editor.getState().annotations;
    while (editor.getState().past.length > 0) {
      editor.getState().undo();
      expectSceneMatches(scene, editor);
    }
    expect(editor.getState().annotations).toEqual([]);
    while (editor.getState().future.length > 0) {
      editor.getState().redo();
      expectSceneMatches(scene, editor);
    }
    expect(editor.getState().annotations).toEqual(end);
  });
});

describe("transforming with the select tool", () => {
  const record = (fields: Partial<Annotation> & Pick<Annotation, "id" | "type">): Annotation => ({
    color: "#FF3B30",
    stroke: 4,
    strength: 12,
    x: 10,
    y: 20,
    rotation: 0,
    scaleX: 1,
    scaleY: 1,
    ...fields,
  });

  it.each<[string, Annotation, Partial<Annotation>]>([
    [
      "a rectangle keeps the scale in its size",
      record({ id: "r", type: "rect", w: 50, h: 30 }),
      { w: 100, h: 45, scaleX: 1, scaleY: 1, rotation: 30 },
    ],
    [
      "a blur stores its rotation but is drawn unrotated where its centre was",
      record({ id: "b", type: "blur", w: 50, h: 30 }),
      // the turned box's centre: (10, 20) + R(30°)·(50, 22.5)
      {
        w: 100,
        h: 45,
        rotation: 30,
        x: 10 + 50 * Math.cos(Math.PI / 6) - 22.5 * Math.sin(Math.PI / 6) - 50,
        y: 20 + 50 * Math.sin(Math.PI / 6) + 22.5 * Math.cos(Math.PI / 6) - 22.5,
      },
    ],
    [
      "a pen stroke keeps the scale factors",
      record({ id: "p", type: "pen", points: [0, 0, 10, 10] }),
      { scaleX: 2, scaleY: 1.5, rotation: 30, points: [0, 0, 10, 10] },
    ],
  ])("%s, as one undo step", (_, a, after) => {
    const { editor, scene } = setUp();
    editor.getState().add(a);
    editor.getState().setTool("select");
    editor.getState().select(a.id);
    const n = scene.stage.findOne(`#${a.id}`)!;
    n.scale({ x: 2, y: 1.5 });
    n.rotation(30);
    n.fire("transformend");

    expect(editor.getState().annotations[0]).toMatchObject(after);
    expect(editor.getState().past).toHaveLength(2);
    const redrawn = scene.stage.findOne(`#${a.id}`)!;
    expect(redrawn.rotation()).toBe(a.type === "blur" ? 0 : 30);
    if (a.type !== "pen") expect(redrawn.scaleX()).toBe(1);
    editor.getState().undo();
    expect(editor.getState().annotations[0]).toEqual(a);
  });

  it("attaches the transformer to the selected annotation with the select tool only", () => {
    const { editor, scene } = setUp();
    const transformer =
      scene.stage.findOne<import("konva/lib/shapes/Transformer").Transformer>("Transformer")!;
    editor.getState().add(record({ id: "r", type: "rect", w: 50, h: 30 }));
    editor.getState().setTool("select");
    editor.getState().select("r");
    expect(transformer.nodes().map((n) => n.id())).toEqual(["r"]);
    expect(scene.stage.findOne("#r")!.draggable()).toBe(true);
    editor.getState().setTool("pen");
    expect(transformer.nodes()).toEqual([]);
    expect(scene.stage.findOne("#r")!.draggable()).toBe(false);
  });

  it("numbers steps in drawing order and renumbers them on remove and undo", () => {
    const { editor, scene, env } = setUp();
    const numbers = () => annotationNodes(scene).map((n) => (n as Group).findOne<Text>("Text")!.text());
    for (const x of [10, 50, 90]) stageToolFor("step").press!({ x, y: 10 }, pointer(), env);
    expect(numbers()).toEqual(["1", "2", "3"]);
    editor.getState().remove(editor.getState().annotations[1]!.id);
    expect(numbers()).toEqual(["1", "2"]);
    editor.getState().undo();
    expect(numbers()).toEqual(["1", "2", "3"]);
  });
});

describe("the draft", () => {
  it("is drawn on a canvas that covers it and not the whole stage, however it grows", () => {
    const { scene, env } = setUp();
    const draftLayer = scene.stage.getLayers()[1]!;
    const canvas = draftLayer.getCanvas();
    const element = draftLayer.getNativeCanvasElement();
    const pen = stageToolFor("pen");
    pen.press!({ x: 200, y: 150 }, pointer(), env);
    for (const p of [
      { x: 210, y: 155 },
      { x: 260, y: 170 },
      { x: 120, y: 90 },
      { x: 390, y: 290 },
    ]) {
      pen.move!(p, pointer(), env);
      const node = draftLayer.getChildren()[0]!;
      const box = node.getClientRect({ relativeTo: draftLayer });
      const area = {
        x: parseFloat(element.style.left),
        y: parseFloat(element.style.top),
        w: canvas.getWidth(),
        h: canvas.getHeight(),
      };
      expect(area.x).toBeLessThanOrEqual(box.x);
      expect(area.y).toBeLessThanOrEqual(box.y);
      expect(area.x + area.w).toBeGreaterThanOrEqual(Math.min(SELECTION.w, box.x + box.width));
      expect(area.y + area.h).toBeGreaterThanOrEqual(Math.min(SELECTION.h, box.y + box.height));
      // what lands on the canvas is the draft at its place on the stage
      expect(draftLayer.position()).toEqual({ x: -area.x, y: -area.y });
    }
    expect(canvas.getWidth() * canvas.getHeight()).toBeLessThan(SELECTION.w * SELECTION.h);
    pen.release!(env);
    expect(canvas.getWidth()).toBe(0);
  });

  const look = { color: palette[0], stroke: 4, x: 100, y: 100, rotation: 0, scaleX: 1, scaleY: 1 };
  const region: Annotation = { ...look, id: "r", type: "pixelate", strength: 12, w: 40, h: 30 };
  const stroke: Annotation = { ...look, id: "s", type: "pen", points: [0, 0, 4, 2, 8, 4] };
  it.each([
    ["a region grown from its corner, only the strips", region, { w: 44, h: 33 }, false],
    ["another strength, the whole draft", region, { w: 44, h: 33, strength: 20 }, true],
    ["another colour, the whole draft", region, { w: 44, h: 33, color: palette[1] }, true],
    ["a stroke given a point, only its tail", stroke, { points: [0, 0, 4, 2, 8, 4, 12, 6] }, false],
    [
      "a stroke given another width, the whole draft",
      stroke,
      { points: [0, 0, 4, 2, 8, 4, 12, 6], stroke: 9 },
      true,
    ],
  ] as [string, Annotation, Partial<Annotation>, boolean][])(
    "redraws, after %s",
    async (_, draft, change, redrawn) => {
      const { scene } = setUp();
      const draftLayer = scene.stage.getLayers()[1]!;
      let whole = 0;
      draftLayer.on("draw", () => (whole += 1));
      // queued after the scene's own requests, so it runs once they have drawn
      const drawn = () => new Promise<void>((resolve) => Konva.Util.requestAnimFrame(() => resolve()));
      scene.setDraft(draft);
      await drawn();
      const before = whole;
      scene.setDraft({ ...draft, ...change });
      await drawn();
      expect(whole - before).toBe(redrawn ? 1 : 0);
    },
  );
});
