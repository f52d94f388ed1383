// Operations of the application shell on the calling window, and page events.

import { invoke } from "./transport";

declare global {
  interface Window {
    /**
     * Injected by the core at document start; `session` is "wayland" on a Wayland session, and
     * `windowPositions` is false where the desktop does not tell where windows are.
     */
    __PICTAVO__?: { readonly label: string; readonly session?: string; readonly windowPositions?: boolean };
    /** Called by the core to deliver an event to this page. */
    __pictavoEvent?: (event: string, payload: unknown) => void;
    /** Set while a spare window waits; the core calls it with the window's label. */
    __pictavoAssign?: (label: string) => void;
  }
}

export type EventHandler<T = unknown> = (payload: T) => void;

const listeners = new Map<string, Set<EventHandler<never>>>();

function deliver(event: string, payload: unknown): void {
  const handlers = listeners.get(event);
  if (!handlers) return;
  // A copy, so handlers may unlisten while the event is being delivered.
  for (const handler of [...handlers]) {
    try {
      (handler as EventHandler)(payload);
    } catch (err) {
      // one broken listener must not keep the event from the others
      console.error(err);
    }
  }
}

export const shell = {
  /** The label of this window, as the core knows it. */
  label: () => invoke<string>("shell/label"),

  /** Sends an event to every window, this one included. */
  emit: (event: string, payload: unknown = null) =>
    invoke<null>("shell/emit", { event, payload: payload ?? null }),

  /**
   * Registers a handler for an event delivered by the core; returns the function
   * that removes it. Listening is local: the core evaluates
   * `window.__pictavoEvent(event, payload)` in every page and this page dispatches.
   */
  listen<T = unknown>(event: string, handler: EventHandler<T>): () => void {
    window.__pictavoEvent = deliver;
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    set.add(handler as EventHandler<never>);
    return () => {
      set.delete(handler);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
    };
  },

  destroyWindow: () => invoke<null>("shell/destroy"),

  /** Sets the inner size of this window in logical (CSS) pixels. */
  resizeWindow: (width: number, height: number) => invoke<null>("shell/resize", { width, height }),

  /** Starts a system move-drag of this window from the pointer. */
  startDrag: () => invoke<null>("shell/start_drag"),

  /** The chosen folder, or null when the dialog was cancelled. */
  openDirectory: (options: { title?: string; defaultPath?: string } = {}) =>
    invoke<string | null>("shell/open_directory", { ...options }),
};
