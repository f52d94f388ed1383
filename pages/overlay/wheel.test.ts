import { describe, expect, it } from "vitest";
import type { Annotation } from "./annotation";
import { createEditorStore } from "./editorStore";
import { createHintStore } from "./hintStore";
import { annotationSize, createWheelAdjust, scaleAnnotation, type WheelInput } from "./wheel";
import type { ToolId } from "./tools/catalog";

const record = (fields: Partial<Annotation> & Pick<Annotation, "id" | "type">): Annotation => ({
  color: "#FF3B30",
  stroke: 4,
  x: 100,
  y: 100,
  rotation: 0,
  scaleX: 1,
  scaleY: 1,
  ...fields,
});

/**
 * A wheel over a store holding `annotations`; the pointer is over `under` (an id)
 * or over empty space. `turn` sends events at the given page times.
 */
function setUp({
  annotations = [] as Annotation[],
  tool = null as ToolId | null,
  selected = null as string | null,
  under = null as string | null,
} = {}) {
  const editor = createEditorStore();
  for (const a of annotations) editor.getState().add(a);
  editor.setState({ tool, selectedId: selected });
  const hints = createHintStore();
  let clock = 10_000;
  let timer: { fn: () => void; at: number } | null = null;
  const wheel = createWheelAdjust({
    editor,
    hints,
    hitTest: () => under,
    now: () => clock,
    later: (fn, ms) => {
      const mine = { fn, at: clock + ms };
      timer = mine;
      return () => {
        if (timer === mine) timer = null;
      };
    },
  });
  const turn = (
    deltaY: number,
    { after = 16, altKey = false }: { after?: number; altKey?: boolean } = {},
  ) => {
    clock += after;
    const e: WheelInput = { deltaX: 0, deltaY, altKey, x: 300, y: 200 };
    wheel.handle(e);
  };
  const elapse = (ms: number) => {
    clock += ms;
    if (timer && timer.at <= clock) {
      const due = timer;
      timer = null;
      due.fn();
    }
  };
  const only = () => editor.getState().annotations[0]!;
  return { editor, hints, turn, elapse, only, wheel };
}

const rect = record({ id: "r", type: "rect", w: 100, h: 50 });

describe("wheelAdjust", () => {
  it("takes a notch of 100 as 3 steps: a selected 100 × 50 rectangle grows by 1.05³ about its centre", () => {
    const { turn, only, hints } = setUp({ annotations: [rect], selected: "r" });
    turn(100);
    const f = 1.05 ** 3;
    expect(only()).toMatchObject({
      w: 100 * f,
      h: 50 * f,
      x: 100 + (100 - 100 * f) / 2,
      y: 100 + (50 - 50 * f) / 2,
    });
    expect(hints.getState().hint).toMatchObject({ label: "116 × 58", kind: "rect", x: 300, y: 200 });
  });

  it("shrinks by the same factor for a notch of −100", () => {
    const { turn, only } = setUp({ annotations: [rect], selected: "r" });
    turn(-100);
    expect(only().w).toBeCloseTo(100 / 1.05 ** 3);
    expect(only().h).toBeCloseTo(50 / 1.05 ** 3);
  });

  it("adds small deltas up within a gesture and drops the remainder after a pause", () => {
    const { turn, editor } = setUp({ tool: "pen" });
    for (let i = 0; i < 4; i++) turn(3);
    expect(editor.getState().stroke).toBe(5);
    // the 2 carried over would make a step with these 8, had the pause not dropped it
    for (let i = 0; i < 4; i++) turn(2, { after: i === 0 ? 401 : 16 });
    expect(editor.getState().stroke).toBe(5);
  });

  it("stops a 10 × 10 rectangle at 4 × 4, still centred", () => {
    const { turn, only } = setUp({
      annotations: [record({ id: "r", type: "rect", w: 10, h: 10 })],
      under: "r",
    });
    for (let i = 0; i < 20; i++) turn(-100);
    expect(only()).toMatchObject({ w: 4, h: 4 });
    expect(only().x).toBeCloseTo(103);
    expect(only().y).toBeCloseTo(103);
  });

  it.each<[string, Annotation, number, boolean, Partial<Annotation>, string]>([
    [
      "text moves 2 points a step",
      record({ id: "t", type: "text", fontSize: 22 }),
      100,
      false,
      { fontSize: 28 },
      "28 pt",
    ],
    [
      "text stops at 160",
      record({ id: "t", type: "text", fontSize: 158 }),
      100,
      false,
      { fontSize: 160 },
      "160 pt",
    ],
    [
      "text stops at 8",
      record({ id: "t", type: "text", fontSize: 10 }),
      -100,
      false,
      { fontSize: 8 },
      "8 pt",
    ],
    [
      "a text without a font size starts from its stroke's",
      record({ id: "t", type: "text" }),
      30,
      false,
      { fontSize: 28 },
      "28 pt",
    ],
    [
      "blur strength stops at 48",
      record({ id: "b", type: "blur", w: 9, h: 9, strength: 47 }),
      100,
      false,
      { strength: 48 },
      "Strength 48",
    ],
    [
      "pixelate strength stops at 2",
      record({ id: "b", type: "pixelate", w: 9, h: 9, strength: 3 }),
      -100,
      false,
      { strength: 2 },
      "Strength 2",
    ],
    [
      "Alt over an arrow changes its stroke",
      record({ id: "a", type: "arrow", points: [0, 0, 50, 0] }),
      100,
      true,
      { stroke: 7, points: [0, 0, 50, 0] },
      "7 px",
    ],
    [
      "a step always changes its stroke",
      record({ id: "s", type: "step" }),
      100,
      false,
      { stroke: 7 },
      "7 px",
    ],
    [
      "a stroke stops at 40",
      record({ id: "s", type: "step", stroke: 39 }),
      100,
      false,
      { stroke: 40 },
      "40 px",
    ],
    ["a stroke stops at 1", record({ id: "s", type: "step", stroke: 2 }), -100, false, { stroke: 1 }, "1 px"],
  ])("%s", (_, a, delta, altKey, after, label) => {
    const { turn, only, hints } = setUp({ annotations: [a], under: a.id });
    turn(delta, { altKey });
    expect(only()).toMatchObject(after);
    expect(hints.getState().hint?.label).toBe(label);
  });

  it("adjusts the annotation under the pointer with a drawing tool, and the tool's stroke over empty space", () => {
    const line = record({ id: "l", type: "line", points: [0, 0, 100, 0] });
    const over = setUp({ annotations: [line], tool: "pen", under: "l" });
    over.turn(100);
    expect(over.only().points![2]! - over.only().points![0]!).toBeCloseTo(100 * 1.05 ** 3);
    expect(over.editor.getState().stroke).toBe(4);

    const empty = setUp({ annotations: [line], tool: "pen" });
    empty.turn(100);
    expect(empty.editor.getState().stroke).toBe(7);
    expect(empty.only()).toEqual(line);
    expect(empty.hints.getState().hint).toMatchObject({ kind: "pen", stroke: 7, label: "7 px" });
  });

  it.each<[ToolId, number, string, Partial<{ stroke: number; strength: number }>]>([
    ["text", 5, "22 pt", { stroke: 4 }],
    ["text", 100, "31 pt", { stroke: 7 }],
    ["blur", 100, "Strength 15", { strength: 15 }],
  ])("with the %s tool over empty space a delta of %i shows %s", (tool, delta, label, after) => {
    const { turn, editor, hints } = setUp({ tool });
    turn(delta);
    expect(hints.getState().hint?.label).toBe(label);
    expect(editor.getState()).toMatchObject(after);
  });

  it("does nothing and shows nothing with the select tool over empty space, and forgets the delta", () => {
    const { turn, hints, editor } = setUp({ annotations: [rect], tool: "select" });
    turn(9);
    expect(hints.getState().hint).toBeNull();
    // had the 9 been kept, this would make a step of the selected rectangle
    editor.setState({ selectedId: "r" });
    turn(5);
    expect(editor.getState().annotations[0]).toEqual(rect);
  });

  it("makes one undo step of a whole gesture", () => {
    const { turn, editor, only } = setUp({ annotations: [rect], under: "r", tool: "pen" });
    const before = editor.getState().past.length;
    turn(100);
    turn(100);
    turn(100);
    expect(editor.getState().past.length).toBe(before + 1);
    expect(only().w).toBeCloseTo(100 * 1.05 ** 9);
    editor.getState().undo();
    expect(only()).toEqual(rect);
  });

  it("clears the hint 900 ms after the last event, and not when the page goes away first", () => {
    const { turn, elapse, hints, wheel } = setUp({ tool: "pen" });
    turn(100);
    elapse(800);
    turn(100);
    elapse(800);
    expect(hints.getState().hint).not.toBeNull();
    elapse(100);
    expect(hints.getState().hint).toBeNull();

    turn(100);
    wheel.dispose();
    elapse(1000);
    expect(hints.getState().hint).not.toBeNull();
  });
});

describe("scaleAnnotation and annotationSize", () => {
  it.each<[string, Annotation, number, object, object]>([
    [
      "points scale about the centre of their extent",
      record({ id: "p", type: "pen", points: [0, 0, 10, 20, 20, 0] }),
      2,
      { points: [-10, -10, 10, 30, 30, -10] },
      { w: 40, h: 40 },
    ],
    [
      "a box keeps its centre",
      record({ id: "r", type: "rect", w: 20, h: 10 }),
      1.5,
      { w: 30, h: 15, x: 95, y: 97.5 },
      { w: 30, h: 15 },
    ],
    [
      "a box stops at 4 on each side",
      record({ id: "r", type: "rect", w: 20, h: 10 }),
      0.1,
      { w: 4, h: 4, x: 108, y: 103 },
      { w: 4, h: 4 },
    ],
    [
      "a record without a size counts as 0 × 0",
      record({ id: "s", type: "step" }),
      2,
      { w: 4, h: 4, x: 98, y: 98 },
      { w: 4, h: 4 },
    ],
  ])("%s", (_, a, f, change, size) => {
    const patch = scaleAnnotation(a, f);
    expect(patch).toEqual(change);
    expect(annotationSize({ ...a, ...patch })).toEqual(size);
  });

  it("does not count the transformer's scale", () => {
    expect(annotationSize(record({ id: "r", type: "rect", w: -20, h: 10, scaleX: 3 }))).toEqual({
      w: 20,
      h: 10,
    });
  });
});

describe("a wheel gesture", () => {
  it("keeps adjusting the annotation it began on after it shrinks away from under the pointer", () => {
    const hit = { id: "r" as string | null };
    const editor = createEditorStore();
    editor.getState().add(record({ id: "r", type: "rect", w: 100, h: 50 }));
    editor.setState({ tool: "pen" });
    let clock = 0;
    const wheel = createWheelAdjust({
      editor,
      hints: createHintStore(),
      hitTest: () => hit.id,
      now: () => clock,
      later: () => () => undefined,
    });
    const turn = () => {
      clock += 100;
      wheel.handle({ deltaX: 0, deltaY: -100, altKey: false, x: 0, y: 0 });
    };
    turn();
    hit.id = null;
    turn();
    expect(editor.getState().annotations[0]!.w).toBeCloseTo(100 / 1.05 ** 6);
    expect(editor.getState().stroke).toBe(4);
    // after a pause, empty space is empty space again
    clock += 500;
    turn();
    expect(editor.getState().stroke).toBe(1);
  });
});
