import { afterEach, describe, expect, it, vi } from "vitest";
import { stepNumber, type Annotation, type AnnotationType } from "./annotation";
import { applyCaptureSettings, createEditorStore, type EditorState } from "./editorStore";
import { LAST_COLOR_KEY, readLastColor } from "./lastColor";

afterEach(() => {
  vi.unstubAllGlobals();
  // one case replaces the global with a throwing getter
  Reflect.deleteProperty(globalThis, "localStorage");
});

function ann(id: string, type: AnnotationType = "rect"): Annotation {
  return {
    id,
    type,
    color: "#FF3B30",
    stroke: 4,
    x: 0,
    y: 0,
    rotation: 0,
    scaleX: 1,
    scaleY: 1,
    w: 10,
    h: 10,
  };
}

/** A store holding `ids` as separate undo steps. */
function storeWith(...ids: string[]) {
  const store = createEditorStore();
  for (const id of ids) store.getState().add(ann(id));
  return store;
}

const ids = (s: EditorState) => s.annotations.map((a) => a.id);

/** A localStorage stand-in backed by a map. */
function memoryStorage() {
  const map = new Map<string, string>();
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  });
  return map;
}

describe("undo history", () => {
  it("keeps the 100 most recent steps", () => {
    const store = storeWith(...Array.from({ length: 101 }, (_, i) => `a${i}`));
    for (let i = 0; i < 100; i++) store.getState().undo();
    expect(ids(store.getState())).toEqual(["a0"]);
    const before = store.getState();
    store.getState().undo();
    expect(store.getState()).toBe(before);
  });

  it("redo brings back what undo took, in order", () => {
    const store = storeWith("a", "b");
    store.getState().undo();
    store.getState().undo();
    store.getState().redo();
    expect(ids(store.getState())).toEqual(["a"]);
    store.getState().redo();
    expect(ids(store.getState())).toEqual(["a", "b"]);
    expect(store.getState().future).toEqual([]);
  });

  it.each<[string, (s: EditorState) => void]>([
    ["add", (s) => s.add(ann("c"))],
    ["update", (s) => s.update("a", { x: 5 })],
    ["remove", (s) => s.remove("a")],
    ["a recorded live update", (s) => s.updateLive("a", { x: 5 }, true)],
    ["a colour pick on a selection", (s) => (s.select("a"), s.setColor("#000000"))],
    ["an update naming no annotation", (s) => s.update("nope", { x: 5 })],
  ])("a recorded change after undo clears the redo list: %s", (_, change) => {
    const store = storeWith("a", "b");
    store.getState().undo();
    const pastBefore = store.getState().past.length;
    change(store.getState());
    expect(store.getState().future).toEqual([]);
    expect(store.getState().past).toHaveLength(pastBefore + 1);
    store.getState().redo();
    expect(store.getState().future).toEqual([]);
  });

  it("a live update without record keeps past and future exactly", () => {
    const store = storeWith("a", "b");
    store.getState().undo();
    const { past, future } = store.getState();
    store.getState().updateLive("a", { w: 99 }, false);
    expect(store.getState().past).toBe(past);
    expect(store.getState().future).toBe(future);
    expect(store.getState().annotations[0]).toMatchObject({ id: "a", w: 99 });
  });

  it("keeps history lists as snapshots that later changes cannot touch", () => {
    const store = storeWith("a");
    const first = store.getState().annotations;
    store.getState().update("a", { x: 7 });
    expect(first[0]!.x).toBe(0);
    store.getState().undo();
    expect(store.getState().annotations[0]!.x).toBe(0);
  });

  it.each<[string, (s: EditorState) => void]>([
    ["undo", (s) => s.undo()],
    ["redo", (s) => (s.undo(), s.select("a"), s.redo())],
  ])("%s leaves no annotation selected", (_, op) => {
    const store = storeWith("a", "b");
    store.getState().select("a");
    op(store.getState());
    expect(store.getState().selectedId).toBeNull();
  });
});

describe("setColor", () => {
  it.each([
    ["a new colour", "#000000"],
    ["the same colour", "#FF3B30"],
  ])("with a selection records one step for %s", (_, color) => {
    memoryStorage();
    const store = storeWith("a", "b");
    store.getState().select("b");
    store.getState().setColor(color);
    const s = store.getState();
    expect(s.past).toHaveLength(3);
    expect(s.color).toBe(color);
    expect(s.annotations.map((a) => a.color)).toEqual(["#FF3B30", color]);
  });

  it("without a selection changes only the colour and records nothing", () => {
    memoryStorage();
    const store = storeWith("a");
    store.getState().setColor("#34C759");
    expect(store.getState().past).toHaveLength(1);
    expect(store.getState().annotations[0]!.color).toBe("#FF3B30");
    expect(store.getState().color).toBe("#34C759");
  });
});

it("setStroke and setStrength with a selection change only the values for new annotations", () => {
  const store = storeWith("a");
  store.getState().select("a");
  const list = store.getState().annotations;
  store.getState().setStroke(8);
  store.getState().setStrength(20);
  expect(store.getState()).toMatchObject({ stroke: 8, strength: 20, annotations: list, selectedId: "a" });
});

it("remove clears the selection only when it removes the selected annotation", () => {
  const store = storeWith("a", "b");
  store.getState().select("a");
  store.getState().remove("b");
  expect(store.getState().selectedId).toBe("a");
  store.getState().remove("a");
  expect(store.getState().selectedId).toBeNull();
});

it("reset drops annotations, history, selection and tool but keeps colour, stroke and strength", () => {
  memoryStorage();
  const store = storeWith("a", "b");
  const s = store.getState();
  s.undo();
  s.setTool("pen");
  s.select("a");
  s.setColor("#0A84FF");
  s.setStroke(8);
  s.setStrength(30);
  s.reset();
  expect(store.getState()).toMatchObject({
    tool: null,
    color: "#0A84FF",
    stroke: 8,
    strength: 30,
    annotations: [],
    past: [],
    future: [],
    selectedId: null,
  });
});

describe("step numbers", () => {
  it("follow the list through remove and undo", () => {
    const store = createEditorStore();
    for (const id of ["s1", "r", "s2", "s3"]) store.getState().add(ann(id, id === "r" ? "rect" : "step"));
    const numbers = () => ["s1", "s2", "s3"].map((id) => stepNumber(store.getState().annotations, id));
    expect(numbers()).toEqual([1, 2, 3]);
    store.getState().remove("s2");
    expect(numbers()).toEqual([1, 0, 2]);
    store.getState().undo();
    expect(numbers()).toEqual([1, 2, 3]);
  });
});

describe("the starting colour", () => {
  const settings = { defaultStroke: 8, defaultColor: "#0A84FF" };

  /** What an overlay page does: read the last colour once, then take the settings at load. */
  function startCapture() {
    const last = readLastColor();
    const store = createEditorStore(last);
    const beforeLoad = store.getState().color;
    applyCaptureSettings(store, settings, last);
    return { store, beforeLoad };
  }

  it("is the setting until a colour is picked, then the last pick in every later capture", () => {
    const stored = memoryStorage();
    const first = startCapture();
    expect(first.beforeLoad).toBe("#FF3B30");
    expect(first.store.getState()).toMatchObject({ color: "#0A84FF", stroke: 8 });

    first.store.getState().setColor("#FF9500");
    expect(stored.get(LAST_COLOR_KEY)).toBe("#FF9500");
    for (let i = 0; i < 2; i++) {
      const later = startCapture();
      expect(later.beforeLoad).toBe("#FF9500");
      expect(later.store.getState()).toMatchObject({ color: "#FF9500", stroke: 8 });
    }
  });

  it.each<[string, () => void]>([
    [
      "throws on every use",
      () =>
        vi.stubGlobal("localStorage", {
          getItem: () => {
            throw new Error("denied");
          },
          setItem: () => {
            throw new Error("denied");
          },
        }),
    ],
    [
      "cannot even be reached",
      () =>
        Object.defineProperty(globalThis, "localStorage", {
          configurable: true,
          get: () => {
            throw new DOMException("denied", "SecurityError");
          },
        }),
    ],
  ])("falls back to the setting when storage %s, and picking still works", (_, install) => {
    install();
    const { store, beforeLoad } = startCapture();
    expect(beforeLoad).toBe("#FF3B30");
    expect(store.getState().color).toBe("#0A84FF");
    store.getState().setColor("#34C759");
    expect(store.getState().color).toBe("#34C759");
  });
});
