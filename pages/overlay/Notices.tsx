import { useStore } from "../shell/store";
import type { OverlayStore } from "./overlayController";

/** How to start, on the primary monitor only, until a selection begins. */
export function InstructionPill({ state }: { state: OverlayStore }) {
  const mode = useStore(state, (s) =>
    !s.selection && !s.gesture && s.frame && s.info?.isPrimary ? s.info.mode : null,
  );
  if (mode === null) return null;
  return (
    <div
      data-layer="pill"
      class="glass pointer-events-none absolute top-10 left-1/2 -translate-x-1/2 rounded-full px-4 py-2 text-sm whitespace-nowrap text-white"
    >
      {mode !== "window"
        ? "Drag to select an area · Esc to cancel"
        : window.__PICTAVO__?.windowPositions === false
          ? "Window capture needs the desktop to tell where windows are, and this one does not: drag to select · Esc to cancel"
          : "Click a window or drag to select · Esc to cancel"}
    </div>
  );
}

/** The last failure; a press on it dismisses it and goes no further. */
export function ErrorBanner({ state, onDismiss }: { state: OverlayStore; onDismiss: () => void }) {
  const error = useStore(state, (s) => s.error);
  if (error === null) return null;
  return (
    <div
      role="alert"
      data-layer="banner"
      class="absolute bottom-8 left-1/2 -translate-x-1/2 rounded-lg bg-red-600 px-4 py-2 text-sm text-white shadow-lg"
      onPointerDown={(e) => {
        e.stopPropagation();
        onDismiss();
      }}
    >
      {error}
    </div>
  );
}
