// The bottom layers of the overlay: the frozen frame, the outline of the window
// under the pointer, and the dimming around the selection.

import { CanvasHost } from "../shell/CanvasHost";
import { useStore } from "../shell/store";
import type { OverlayStore } from "./overlayController";
import { boxStyle } from "./css";

/**
 * The frame canvas stretched over the window, so that its device pixels fill
 * the window's CSS size. It subscribes to the frame alone: pointer moves never
 * touch it.
 */
export function FrameLayer({ state }: { state: OverlayStore }) {
  const frame = useStore(state, (s) => s.frame);
  return frame ? <CanvasHost canvas={frame} /> : null;
}

/** The window that a click would pick in window mode. */
export function WindowHighlight({ state }: { state: OverlayStore }) {
  const rect = useStore(state, (s) => (s.selection ? null : s.hoverWindow));
  if (!rect) return null;
  return (
    <div
      data-layer="highlight"
      class="pointer-events-none absolute bg-white/15"
      style={{ ...boxStyle(rect), outline: "2px solid rgba(255,255,255,0.85)" }}
    />
  );
}

/** Darkens everything but the selection; the whole window while there is none. */
export function Dimmer({ state }: { state: OverlayStore }) {
  const s = useStore(state, (st) => st.selection);
  if (!s) return <div data-layer="dimmer" class="pointer-events-none absolute inset-0 bg-black/35" />;
  return (
    <div
      data-layer="dimmer"
      class="pointer-events-none absolute"
      style={{ ...boxStyle(s), boxShadow: "0 0 0 100000px rgba(0,0,0,0.35)" }}
    />
  );
}

/** Layers 1 to 3, bottom to top. */
export function Backdrop({ state }: { state: OverlayStore }) {
  return (
    <>
      <FrameLayer state={state} />
      <WindowHighlight state={state} />
      <Dimmer state={state} />
    </>
  );
}
