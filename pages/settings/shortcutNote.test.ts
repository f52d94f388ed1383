import { describe, expect, it } from "vitest";
import { shortcutNote } from "./shortcutNote";

describe("shortcutNote", () => {
  it.each<[string, Parameters<typeof shortcutNote>[0], string[], string[]]>([
    [
      "an X11 session: the desktop's own tool and the fallback for this run",
      { mac: false },
      [
        "PrintScreen to their own screenshot tool",
        "use Ctrl+Shift+2 until Pictavo quits",
        "tries PrintScreen again",
      ],
      ["Windows", "Snipping Tool", "--capture"],
    ],
    ["a session that says x11", { mac: false, session: "x11" }, ["use Ctrl+Shift+2"], ["Wayland"]],
    [
      "a Wayland session: the commands to bind",
      { mac: false, session: "wayland" },
      [
        "On Wayland",
        "keyboard settings",
        "“pictavo --capture area”",
        "“pictavo --capture fullscreen”",
        "“pictavo --capture window”",
      ],
      ["Ctrl+Shift+2", "Windows"],
    ],
    ["a Mac", { mac: true }, ["⌘⇧3/4/5 are used by macOS"], ["Windows"]],
  ])("%s", (_name, system, present, absent) => {
    const note = shortcutNote(system);
    for (const part of present) expect(note).toContain(part);
    for (const part of absent) expect(note).not.toContain(part);
  });
});
