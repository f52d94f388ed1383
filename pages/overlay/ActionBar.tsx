import { Copy, Download, FolderDown, Pin, X } from "lucide-preact";
import { modPrefix } from "../shell/platform";
import type { FinishAction } from "../shell/types";
import { IconButton } from "./IconButton";
import { px } from "./css";

export interface ActionBarProps {
  x: number;
  y: number;
  busy: boolean;
  onFinish: (action: FinishAction) => void;
  onClose: () => void;
}

/** Stops a press here from reaching the page, where it would start a new selection. */
export const keepPress = (e: Event) => e.stopPropagation();

/**
 * Keeps the keyboard focus off the buttons, where Space or Enter would press the
 * focused button on top of what the page's own keys do.
 */
export const keepFocus = (e: Event) => e.preventDefault();

/** Copy, save, save as, pin and close, beside the selection. */
export function ActionBar({ x, y, busy, onFinish, onClose }: ActionBarProps) {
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
        title={`Copy (${modPrefix}C / Enter)`}
        aria-label="Copy"
        disabled={busy}
        onClick={() => onFinish("copy")}
        class="glass-active flex size-7 shrink-0 items-center justify-center rounded-full transition disabled:opacity-40"
      >
        <Copy size={15} strokeWidth={2.2} color="white" aria-hidden="true" />
      </button>
      <div class="mx-1 h-4 w-px shrink-0 bg-white/20" />
      <IconButton icon={Download} title={`Save (${modPrefix}S)`} disabled={busy} onClick={() => onFinish("save")} />
      <IconButton
        icon={FolderDown}
        title={`Save as… (${modPrefix}⇧S)`}
        disabled={busy}
        onClick={() => onFinish("save_as")}
      />
      <IconButton icon={Pin} title="Pin to screen" disabled={busy} onClick={() => onFinish("pin")} />
      <IconButton icon={X} title="Close (Esc)" onClick={onClose} />
    </div>
  );
}
