import {
  closeCommand,
  copyCommand,
  pinCommand,
  saveAsCommand,
  saveCommand,
  tooltip,
  type OverlayCommand,
} from "./commands";
import { IconButton } from "./IconButton";
import { px } from "./css";

export interface ActionBarProps {
  x: number;
  y: number;
  busy: boolean;
  onCommand: (command: OverlayCommand) => void;
}

/** Stops a press here from reaching the page, where it would start a new selection. */
export const keepPress = (e: Event) => e.stopPropagation();

/**
 * Keeps the keyboard focus off the buttons, where Space or Enter would press the
 * focused button on top of what the page's own keys do.
 */
export const keepFocus = (e: Event) => e.preventDefault();

/** Copy, save, save as, pin and close, beside the selection. */
export function ActionBar({ x, y, busy, onCommand }: ActionBarProps) {
  const CopyIcon = copyCommand.icon!;
  return (
    <div
      role="toolbar"
      aria-label="Actions"
      class="glass chrome-in absolute flex items-center gap-0.5 rounded-full p-1"
      style={{ left: px(x), top: px(y) }}
      onPointerDown={keepPress}
      onMouseDown={keepFocus}
    >
      <button
        type="button"
        title={tooltip(copyCommand)}
        aria-label={copyCommand.label}
        disabled={busy}
        onClick={() => onCommand(copyCommand)}
        class="glass-active flex size-7 shrink-0 items-center justify-center rounded-full transition disabled:opacity-40"
      >
        <CopyIcon size={15} strokeWidth={2.2} color="white" aria-hidden="true" />
      </button>
      <div class="mx-1 h-4 w-px shrink-0 bg-white/20" />
      {[saveCommand, saveAsCommand, pinCommand].map((command) => (
        <IconButton
          key={command.name}
          icon={command.icon!}
          title={tooltip(command)}
          disabled={busy}
          onClick={() => onCommand(command)}
        />
      ))}
      <IconButton
        icon={closeCommand.icon!}
        title={tooltip(closeCommand)}
        onClick={() => onCommand(closeCommand)}
      />
    </div>
  );
}
