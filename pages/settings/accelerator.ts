// Hotkeys as the core stores them ("CmdOrCtrl+Shift+A") and as the user reads them.

import { isMac } from "../shell/platform";

export type KeyChord = Pick<KeyboardEvent, "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

const NAMED_KEYS = new Set(["PrintScreen", "Space", "Insert", "Home", "End"]);

/**
 * The key part of an accelerator, from the physical key so that the layout and
 * Shift do not change it. Anything the core's hotkey parser might not know,
 * modifiers on their own included, gives null.
 */
function keyPart(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  if (/^F[0-9]{1,2}$/.test(code) || NAMED_KEYS.has(code)) return code;
  if (code.startsWith("Arrow") && code.length > "Arrow".length) return code.slice("Arrow".length);
  return null;
}

/**
 * The accelerator text of a key press, or null when the key cannot be a hotkey.
 * A bare key is accepted: PrintScreen alone is the usual area hotkey.
 */
export function toAccelerator(event: KeyChord, mac: boolean = isMac): string | null {
  const key = keyPart(event.code);
  if (key === null) return null;
  const parts: string[] = [];
  if (mac) {
    if (event.metaKey) parts.push("CmdOrCtrl");
    if (event.ctrlKey) parts.push("Ctrl");
  } else {
    if (event.ctrlKey) parts.push("CmdOrCtrl");
    if (event.metaKey) parts.push("Super");
  }
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  parts.push(key);
  return parts.join("+");
}

/** How a stored accelerator is shown: "Ctrl+Shift+1" here, "⌘⇧1" on a Mac. */
export function formatAccelerator(text: string, mac: boolean = isMac): string {
  if (text === "") return "Not set";
  let shown = text.replace("CmdOrCtrl", mac ? "⌘" : "Ctrl");
  if (mac) {
    shown = shown.replace("Shift", "⇧").replace("Alt", "⌥").replace("Ctrl+", "⌃");
  }
  return shown.split("+").join(mac ? "" : "+");
}
