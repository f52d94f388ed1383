// The overlay's keyboard table: a key press becomes a command record, which the
// page carries out. Escape works at any time; the rest needs a selection.

import type { FinishAction } from "../shell/types";
import { toolForKey, type ToolId } from "./tools/catalog";

export type KeyCommand =
  | { kind: "deselect" }
  | { kind: "dropTool" }
  | { kind: "dropSelection" }
  | { kind: "cancel" }
  | { kind: "finish"; action: FinishAction }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "remove"; id: string }
  | { kind: "nudge"; dx: number; dy: number }
  | { kind: "tool"; tool: ToolId | null };

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  hasSelection: boolean;
  selectedId: string | null;
  tool: ToolId | null;
  afterCaptureDefault: string | undefined;
}

export interface KeyDecision {
  command: KeyCommand;
  /** Tool letters keep the default action; every other key suppresses it. */
  preventDefault: boolean;
}

const ARROWS: Record<string, [number, number]> = {
  arrowleft: [-1, 0],
  arrowright: [1, 0],
  arrowup: [0, -1],
  arrowdown: [0, 1],
};

/** What a key-down does, or null when it does nothing. */
export function keyCommand(e: KeyPress, ctx: KeyContext): KeyDecision | null {
  const key = e.key.toLowerCase();
  const mod = e.ctrlKey || e.metaKey;
  const done = (command: KeyCommand): KeyDecision => ({ command, preventDefault: true });

  if (key === "escape") {
    // one layer at a time: the annotation, the tool, the selection, the capture
    if (ctx.selectedId !== null) return done({ kind: "deselect" });
    if (ctx.tool !== null) return done({ kind: "dropTool" });
    if (ctx.hasSelection) return done({ kind: "dropSelection" });
    return done({ kind: "cancel" });
  }
  if (!ctx.hasSelection) return null;

  if (key === "enter") return done({ kind: "finish", action: ctx.afterCaptureDefault === "save" ? "save" : "copy" });
  if (mod && key === "c") return done({ kind: "finish", action: "copy" });
  if (mod && key === "s") return done({ kind: "finish", action: e.shiftKey ? "save_as" : "save" });
  if (mod && key === "z") return done({ kind: e.shiftKey ? "redo" : "undo" });
  if (mod && key === "y") return done({ kind: "redo" });
  if ((key === "delete" || key === "backspace") && ctx.selectedId !== null) {
    return done({ kind: "remove", id: ctx.selectedId });
  }
  const arrow = ARROWS[key];
  if (arrow) {
    const step = e.shiftKey ? 10 : 1;
    return done({ kind: "nudge", dx: arrow[0] * step, dy: arrow[1] * step });
  }
  if (!mod && !e.altKey) {
    const tool = toolForKey(key);
    if (tool) return { command: { kind: "tool", tool: ctx.tool === tool ? null : tool }, preventDefault: false };
  }
  return null;
}
