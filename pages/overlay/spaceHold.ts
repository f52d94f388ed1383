// Space held while dragging out a selection moves it instead of growing it.

/** The window events the hold follows; a key event carries its key value. */
export type SpaceHoldWindow = Pick<EventTarget, "addEventListener" | "removeEventListener">;
export type SpaceHoldDocument = SpaceHoldWindow & { readonly visibilityState: DocumentVisibilityState };

export interface SpaceHold {
  /** Whether Space is down; read on each pointer move, so changes need no redraw. */
  readonly held: boolean;
  /** Follows the keys of `win`; returns the teardown. */
  connect(win: SpaceHoldWindow, doc: SpaceHoldDocument): () => void;
}

export function createSpaceHold(): SpaceHold {
  let held = false;
  return {
    get held() {
      return held;
    },
    connect(win, doc) {
      const onKey = (e: Event) => {
        if ((e as KeyboardEvent).key === " ") held = e.type === "keydown";
      };
      // a key released while another window has the focus sends this one no
      // key-up, and the next drag would move where it should grow
      const release = () => {
        held = false;
      };
      const onVisibility = () => {
        if (doc.visibilityState === "hidden") held = false;
      };
      win.addEventListener("keydown", onKey);
      win.addEventListener("keyup", onKey);
      win.addEventListener("blur", release);
      doc.addEventListener("visibilitychange", onVisibility);
      return () => {
        win.removeEventListener("keydown", onKey);
        win.removeEventListener("keyup", onKey);
        win.removeEventListener("blur", release);
        doc.removeEventListener("visibilitychange", onVisibility);
        held = false;
      };
    },
  };
}
