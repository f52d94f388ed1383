import { describe, expect, it } from "vitest";
import { keyCommand, type KeyContext, type KeyPress } from "./keyboard";

const idle: KeyContext = { hasSelection: true, selectedId: null, tool: null, afterCaptureDefault: "copy" };

function press(combo: string): KeyPress {
  const parts = combo.split("+");
  const key = parts.pop()!;
  const has = (m: string) => parts.includes(m);
  return { key, ctrlKey: has("Ctrl"), metaKey: has("Meta"), shiftKey: has("Shift"), altKey: has("Alt") };
}

describe("keyCommand", () => {
  it.each<[string, string, Partial<KeyContext>, unknown]>([
    [
      "Escape deselects an annotation first",
      "Escape",
      { selectedId: "a1", tool: "select" },
      { kind: "deselect" },
    ],
    ["Escape then drops the tool", "Escape", { tool: "pen" }, { kind: "dropTool" }],
    ["Escape then drops the selection", "Escape", {}, { kind: "dropSelection" }],
    ["Escape at last cancels", "Escape", { hasSelection: false }, { kind: "cancel" }],
    ["Ctrl+Z undoes", "Ctrl+z", {}, { kind: "undo" }],
    ["Meta counts as the modifier", "Meta+z", {}, { kind: "undo" }],
    ["Ctrl+Shift+Z redoes", "Ctrl+Shift+Z", {}, { kind: "redo" }],
    ["Ctrl+Y redoes", "Ctrl+y", {}, { kind: "redo" }],
    ["Delete removes the selected annotation", "Delete", { selectedId: "a1" }, { kind: "remove", id: "a1" }],
    ["Backspace too", "Backspace", { selectedId: "a1" }, { kind: "remove", id: "a1" }],
    ["Delete with no annotation selected does nothing", "Delete", {}, null],
    ["Shift+ArrowUp moves by 10", "Shift+ArrowUp", {}, { kind: "nudge", dx: 0, dy: -10 }],
    ["keys other than Escape need a selection", "Enter", { hasSelection: false }, null],
    ["Ctrl+C without a selection does nothing", "Ctrl+c", { hasSelection: false }, null],
  ])("%s", (_, combo, ctx, command) => {
    expect(keyCommand(press(combo), { ...idle, ...ctx })?.command ?? null).toEqual(command);
  });

  it.each<[string, Partial<KeyContext>, unknown]>([
    ["p", {}, { kind: "tool", tool: "pen" }],
    ["P", {}, { kind: "tool", tool: "pen" }],
    ["p", { tool: "pen" }, { kind: "tool", tool: null }],
    ["x", { tool: "pen" }, { kind: "tool", tool: "pixelate" }],
    ["Alt+p", {}, null],
    ["Ctrl+p", {}, null],
    ["q", {}, null],
  ])("tool letter %s", (combo, ctx, command) => {
    const decision = keyCommand(press(combo), { ...idle, ...ctx });
    expect(decision?.command ?? null).toEqual(command);
    if (decision) expect(decision.preventDefault).toBe(false);
  });
});
