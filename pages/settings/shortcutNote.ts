import { formatAccelerator } from "./accelerator";

/** What the core registers for area captures when PrintScreen is taken at start. */
export const FALLBACK_AREA_HOTKEY = "CmdOrCtrl+Shift+2";

/** The commands a desktop shortcut can run, one per capture kind. */
export const CAPTURE_COMMANDS = ["area", "fullscreen", "window"].map((mode) => `pictavo --capture ${mode}`);

export interface NoteSystem {
  mac: boolean;
  /** The core says "wayland" in the injected data on a Wayland session. */
  session?: string;
}

/** The line under the shortcut rows: who else may want these keys, and what then. */
export function shortcutNote({ mac, session }: NoteSystem): string {
  if (mac) {
    return "⌘⇧3/4/5 are used by macOS. To reuse them, turn them off in System Settings → Keyboard → Keyboard Shortcuts → Screenshots.";
  }
  if (session === "wayland") {
    // programs get no global keys of their own there: the desktop runs the command instead
    const [area, fullscreen, window] = CAPTURE_COMMANDS;
    return `On Wayland, Pictavo cannot listen for keys itself. Add shortcuts in your desktop's keyboard settings that run “${area}”, “${fullscreen}” or “${window}”.`;
  }
  const fallback = formatAccelerator(FALLBACK_AREA_HOTKEY, false);
  return `Desktops often bind PrintScreen to their own screenshot tool. When it is taken as Pictavo starts, area captures use ${fallback} until Pictavo quits, and the next start tries PrintScreen again. To use it here, remove it from your desktop's keyboard shortcuts.`;
}
