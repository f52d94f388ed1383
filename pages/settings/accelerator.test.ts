import { describe, expect, it } from "vitest";
import { formatAccelerator, toAccelerator, type KeyChord } from "./accelerator";

/** A key press: the physical code and the modifiers held, as in "ctrl+shift". */
function press(code: string, mods = ""): KeyChord {
  const held = new Set(mods.split("+"));
  return {
    code,
    ctrlKey: held.has("ctrl"),
    metaKey: held.has("meta"),
    altKey: held.has("alt"),
    shiftKey: held.has("shift"),
  };
}

describe("toAccelerator", () => {
  it.each<[string, KeyChord, boolean, string | null]>([
    ["Ctrl+Shift+A elsewhere", press("KeyA", "ctrl+shift"), false, "CmdOrCtrl+Shift+A"],
    ["Command+Shift+4 on a Mac", press("Digit4", "meta+shift"), true, "CmdOrCtrl+Shift+4"],
    ["Ctrl+Alt+Space on a Mac", press("Space", "ctrl+alt"), true, "Ctrl+Alt+Space"],
    ["the Windows key elsewhere", press("KeyS", "meta+ctrl"), false, "CmdOrCtrl+Super+S"],
    [
      "every modifier in order on a Mac",
      press("F12", "shift+alt+ctrl+meta"),
      true,
      "CmdOrCtrl+Ctrl+Alt+Shift+F12",
    ],
    ["a bare PrintScreen", press("PrintScreen"), false, "PrintScreen"],
    ["Shift+F5", press("F5", "shift"), false, "Shift+F5"],
    ["F24", press("F24"), false, "F24"],
    ["an arrow", press("ArrowLeft", "alt"), false, "Alt+Left"],
    ["Insert, Home and End as named", press("End", "ctrl"), false, "CmdOrCtrl+End"],
    // the letter comes from the key's position, not from what the layout types
    ["a letter under Shift", press("KeyZ", "shift"), false, "Shift+Z"],
  ])("%s", (_, event, mac, accelerator) => {
    expect(toAccelerator(event, mac)).toBe(accelerator);
  });

  it.each([
    ["a lone Shift", "ShiftLeft", "shift"],
    ["a lone Ctrl", "ControlRight", "ctrl"],
    ["a lone Command", "MetaLeft", "meta"],
    ["Tab", "Tab", ""],
    ["Minus", "Minus", "ctrl"],
    ["a number-pad digit", "Numpad4", "ctrl+shift"],
    ["the number-pad Enter", "NumpadEnter", ""],
    ["Escape", "Escape", ""],
    ["Enter", "Enter", "ctrl"],
    ["a bare Arrow prefix", "Arrow", ""],
    ["F followed by letters", "Fn", ""],
  ])("%s records nothing", (_, code, mods) => {
    for (const mac of [false, true]) expect(toAccelerator(press(code, mods), mac)).toBeNull();
  });
});

describe("formatAccelerator", () => {
  it.each([
    ["CmdOrCtrl+Shift+A", false, "Ctrl+Shift+A"],
    ["CmdOrCtrl+Shift+4", true, "⌘⇧4"],
    ["Ctrl+Alt+Space", true, "⌃⌥Space"],
    ["Ctrl+Alt+Space", false, "Ctrl+Alt+Space"],
    ["CmdOrCtrl+Ctrl+Alt+Shift+F12", true, "⌘⌃⌥⇧F12"],
    ["Super+Up", false, "Super+Up"],
    ["PrintScreen", false, "PrintScreen"],
    ["PrintScreen", true, "PrintScreen"],
    ["", false, "Not set"],
    ["", true, "Not set"],
  ])("%j on a Mac: %s → %s", (text, mac, shown) => {
    expect(formatAccelerator(text, mac)).toBe(shown);
  });
});
