// The overlay's commands as records: a name, the label the bars show, the
// shortcut their tooltips name, the keys that run it and its effect. The
// keyboard table, the action bar and the tool bar all read these, so a key and
// the button beside it can never drift apart.

import { Copy, Download, FolderDown, Pin, Redo2, Undo2, X, type LucideIcon } from "lucide-preact";
import { modPrefix } from "../shell/platform";
import type { FinishAction } from "../shell/types";
import { tools, type ToolId } from "./tools/catalog";

/** What a command does, carried out by the overlay page. */
export type CommandEffect =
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

/** The page's state as commands see it. */
export interface CommandContext {
  hasSelection: boolean;
  selectedId: string | null;
  tool: ToolId | null;
  afterCaptureDefault: string | undefined;
}

export interface OverlayCommand {
  name: string;
  /** Accessible name; the tooltip adds the shortcut. */
  label: string;
  /** How the tooltip names the keys, or null when none run it. */
  shortcut: string | null;
  icon?: LucideIcon;
  /** Escape works at any time; every other key needs a selection. */
  anytime?: boolean;
  /** Tool letters leave the key's default action alone; every other key suppresses it. */
  keepsDefault?: boolean;
  /** True when this key-down runs the command. */
  keys?(e: KeyPress, ctx: CommandContext): boolean;
  /** What it does now, or null when it does nothing. Buttons run it without a key. */
  effect(ctx: CommandContext, e?: KeyPress): CommandEffect | null;
}

/** "Label (shortcut)", or the label alone. */
export function tooltip(command: OverlayCommand): string {
  return command.shortcut ? `${command.label} (${command.shortcut})` : command.label;
}

const lower = (e: KeyPress) => e.key.toLowerCase();
const mod = (e: KeyPress) => e.ctrlKey || e.metaKey;
const finish = (action: FinishAction) => (): CommandEffect => ({ kind: "finish", action });
const savesOnEnter = (ctx: CommandContext) => ctx.afterCaptureDefault === "save";

export const copyCommand: OverlayCommand = {
  name: "copy",
  label: "Copy",
  shortcut: `${modPrefix}C / Enter`,
  icon: Copy,
  keys: (e, ctx) => (mod(e) && lower(e) === "c") || (lower(e) === "enter" && !savesOnEnter(ctx)),
  effect: finish("copy"),
};

export const saveCommand: OverlayCommand = {
  name: "save",
  label: "Save",
  shortcut: `${modPrefix}S`,
  icon: Download,
  keys: (e, ctx) =>
    (mod(e) && !e.shiftKey && lower(e) === "s") || (lower(e) === "enter" && savesOnEnter(ctx)),
  effect: finish("save"),
};

export const saveAsCommand: OverlayCommand = {
  name: "save_as",
  label: "Save as…",
  shortcut: `${modPrefix}⇧S`,
  icon: FolderDown,
  keys: (e) => mod(e) && e.shiftKey && lower(e) === "s",
  effect: finish("save_as"),
};

export const pinCommand: OverlayCommand = {
  name: "pin",
  label: "Pin to screen",
  shortcut: null,
  icon: Pin,
  effect: finish("pin"),
};

/** The close button ends the capture at once. */
export const closeCommand: OverlayCommand = {
  name: "close",
  label: "Close",
  shortcut: "Esc",
  icon: X,
  effect: () => ({ kind: "cancel" }),
};

/** Escape peels one layer at a time: the annotation, the tool, the selection, the capture. */
export const escapeCommand: OverlayCommand = {
  name: "escape",
  label: "Close",
  shortcut: "Esc",
  anytime: true,
  keys: (e) => lower(e) === "escape",
  effect: (ctx) => {
    if (ctx.selectedId !== null) return { kind: "deselect" };
    if (ctx.tool !== null) return { kind: "dropTool" };
    if (ctx.hasSelection) return { kind: "dropSelection" };
    return { kind: "cancel" };
  },
};

export const undoCommand: OverlayCommand = {
  name: "undo",
  label: "Undo",
  shortcut: `${modPrefix}Z`,
  icon: Undo2,
  keys: (e) => mod(e) && !e.shiftKey && lower(e) === "z",
  effect: () => ({ kind: "undo" }),
};

export const redoCommand: OverlayCommand = {
  name: "redo",
  label: "Redo",
  shortcut: `${modPrefix}⇧Z`,
  icon: Redo2,
  keys: (e) => mod(e) && ((e.shiftKey && lower(e) === "z") || lower(e) === "y"),
  effect: () => ({ kind: "redo" }),
};

export const removeCommand: OverlayCommand = {
  name: "remove",
  label: "Delete",
  shortcut: "Del",
  keys: (e, ctx) => (lower(e) === "delete" || lower(e) === "backspace") && ctx.selectedId !== null,
  effect: (ctx) => (ctx.selectedId === null ? null : { kind: "remove", id: ctx.selectedId }),
};

const ARROWS: Record<string, [number, number]> = {
  arrowleft: [-1, 0],
  arrowright: [1, 0],
  arrowup: [0, -1],
  arrowdown: [0, 1],
};

export const nudgeCommand: OverlayCommand = {
  name: "nudge",
  label: "Move the selection",
  shortcut: "Arrow keys, ⇧ for 10",
  keys: (e) => lower(e) in ARROWS,
  effect: (_ctx, e) => {
    const arrow = e && ARROWS[lower(e)];
    if (!arrow) return null;
    const step = e.shiftKey ? 10 : 1;
    return { kind: "nudge", dx: arrow[0] * step, dy: arrow[1] * step };
  },
};

/** One command per tool: its letter, or its button, makes it the tool, or no tool if it already is. */
export const toolCommands: readonly OverlayCommand[] = tools.map((t) => ({
  name: `tool:${t.id}`,
  label: t.label,
  shortcut: t.key,
  icon: t.icon,
  keepsDefault: true,
  keys: (e) => !mod(e) && !e.altKey && e.key.toUpperCase() === t.key,
  effect: (ctx) => ({ kind: "tool", tool: ctx.tool === t.id ? null : t.id }),
}));

export function toolCommand(id: ToolId): OverlayCommand {
  return toolCommands.find((c) => c.name === `tool:${id}`)!;
}

/** The keyboard table, in the order its keys are tried. */
export const keyTable: readonly OverlayCommand[] = [
  escapeCommand,
  copyCommand,
  saveCommand,
  saveAsCommand,
  undoCommand,
  redoCommand,
  removeCommand,
  nudgeCommand,
  ...toolCommands,
];
