import type { LucideIcon } from "lucide-preact";
import { px } from "./css";

export interface IconButtonProps {
  icon: LucideIcon;
  /** Tooltip and accessible name at once. */
  title: string;
  onClick: () => void;
  disabled?: boolean;
  /** For toggle buttons: shown selected while pressed, and announced as pressed or not. */
  pressed?: boolean;
  size?: number;
  iconSize?: number;
}

/** The round icon button of the overlay's bars. */
export function IconButton({
  icon: Icon,
  title,
  onClick,
  disabled = false,
  pressed,
  size = 28,
  iconSize = 15,
}: IconButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      class={`flex shrink-0 items-center justify-center rounded-full transition disabled:opacity-30 ${
        pressed ? "glass-selected" : "glass-btn"
      }`}
      style={{ width: px(size), height: px(size) }}
    >
      <Icon size={iconSize} strokeWidth={2} color="white" aria-hidden="true" />
    </button>
  );
}
