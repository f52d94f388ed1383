// Everything the overlay page does, apart from drawing: loading the frame, the
// selection gestures, the keyboard, finishing and cancelling, and keeping the
// overlays of several monitors to one selection between them.

import { createStore, type StoreApi } from "zustand/vanilla";
import { api } from "../shell/api";
import { errorText } from "../shell/errors";
import { loadFrame, shareImage } from "../shell/frame";
import { moveRect, rectContains, type HandleName, type Point, type Rect, type Size } from "../shell/geometry";
import { logError, logInfo } from "../shell/log";
import { shell } from "../shell/shell";
import type { FinishAction, FrameInfo, ImagePatches, WindowRect } from "../shell/types";
import { newAnnotationId } from "./annotation";
import type { OverlayCommand } from "./commands";
import { applyCaptureSettings, createEditorStore, type EditorStore } from "./editorStore";
import { exportAnnotated, patchRows } from "./exportAnnotated";
import { dragTo, releasedSelection, windowAt, type Gesture } from "./gesture";
import { createHintStore, type HintStore } from "./hintStore";
import { hitTest } from "./hitTest";
import { keyCommand, type KeyCommand, type KeyContext } from "./keyboard";
import { readLastColor } from "./lastColor";
import { createSpaceHold } from "./spaceHold";
import type { Scene } from "./stage/scene";
import type { TextEdit } from "./textEdit";
import { textAnnotation } from "./tools/text";
import { createWheelAdjust } from "./wheel";

/** Sent by the overlay where a selection begins, so every other overlay drops its own. */
export const OVERLAY_ACTIVATED = "overlay-activated";

export interface OverlayState {
  info: FrameInfo | null;
  /** The frozen frame, imageW × imageH device pixels. */
  frame: HTMLCanvasElement | null;
  /** CSS pixels of the window. */
  selection: Rect | null;
  gesture: Gesture | null;
  hoverWindow: WindowRect | null;
  textEdit: TextEdit | null;
  /** A finish request is under way. */
  busy: boolean;
  error: string | null;
  /** Inner size of the window in CSS pixels. */
  view: Size;
}

export type OverlayStore = StoreApi<OverlayState>;

/** A focused button of the bars answers Enter and Space itself, a focused slider the arrows. */
function answersItself(e: KeyboardEvent): boolean {
  const target = e.target;
  if (!(target instanceof HTMLElement)) return false;
  if (target.matches("button")) return e.key === "Enter" || e.key === " ";
  return target.matches('input[type="range"]') && e.key.startsWith("Arrow");
}

/** Physical pixels per CSS pixel; the web view's own ratio until the frame says. */
export function overlayScale(info: FrameInfo | null): number {
  return info?.scaleFactor ?? window.devicePixelRatio;
}

function windowSize(): Size {
  return { w: window.innerWidth, h: window.innerHeight };
}

export interface Overlay {
  readonly label: string;
  readonly state: OverlayStore;
  readonly editor: EditorStore;
  readonly hints: HintStore;
  /** Starts listening to the window and the other overlays; returns the teardown. */
  connect(): () => void;
  load(): Promise<void>;
  /** A primary-button press on the page; true when the page should capture the pointer. */
  press(p: Point): boolean;
  /** A press on an edge band or handle of the selection; true to capture the pointer. */
  pressHandle(handle: HandleName, p: Point): boolean;
  move(p: Point): void;
  release(): void;
  finish(action: FinishAction): Promise<void>;
  /** Runs a command as its button does. */
  perform(command: OverlayCommand): void;
  cancel(): void;
  dismissError(): void;
  /** The annotation stage lends its scene here while it is mounted. */
  setScene(scene: Scene | null): void;
  /** The id of the annotation under a window point, or null. */
  hitTest(p: Point): string | null;
  /** Opens the text box at a stage point, committing an open one first. */
  openText(p: Point): void;
  /** Adds the open box's text; with an id, only when that box is still the open one. */
  commitText(onlyId?: string): void;
  /** Closes the open box without adding anything. */
  dropText(): void;
  /** Types into the open box. */
  editText(value: string): void;
}

export function createOverlay(label: string): Overlay {
  // read once per page: the colour picked in an earlier capture beats the setting
  const lastColor = readLastColor();
  const editor = createEditorStore(lastColor);
  const state = createStore<OverlayState>()(() => ({
    info: null,
    frame: null,
    selection: null,
    gesture: null,
    hoverWindow: null,
    textEdit: null,
    busy: false,
    error: null,
    view: windowSize(),
  }));
  const get = state.getState;
  const set = state.setState;
  const hints = createHintStore();

  const space = createSpaceHold();
  let torndown = false;
  let scene: Scene | null = null;

  // A window is sized while still hidden, with an inner size of 0 until it is
  // shown; should no resize event follow, a gesture or key would clamp to 0 × 0.
  function refreshView(): void {
    const now = windowSize();
    const { view } = get();
    if (now.w !== view.w || now.h !== view.h) set({ view: now });
  }

  const hitTestAt = (p: Point) =>
    hitTest(scene?.stage ?? null, get().selection, editor.getState().annotations, p);

  const wheel = createWheelAdjust({
    editor,
    hints,
    hitTest: hitTestAt,
    now: () => performance.now(),
    later: (fn, ms) => {
      const timer = setTimeout(fn, ms);
      return () => clearTimeout(timer);
    },
  });

  function onWheel(e: WheelEvent): void {
    const { selection, busy, textEdit } = get();
    if (!selection || busy || textEdit) return;
    wheel.handle({ deltaX: e.deltaX, deltaY: e.deltaY, altKey: e.altKey, x: e.clientX, y: e.clientY });
  }

  /** The stage wants the press: an annotation or the transformer of the selected one is there. */
  function stageTakes(p: Point): boolean {
    const selection = get().selection;
    if (hitTestAt(p) !== null) return true;
    return (
      scene !== null &&
      selection !== null &&
      scene.onTransformer({ x: p.x - selection.x, y: p.y - selection.y })
    );
  }

  function commitText(onlyId?: string): void {
    const edit = get().textEdit;
    if (!edit || (onlyId !== undefined && edit.id !== onlyId)) return;
    const added = textAnnotation(edit, editor.getState(), newAnnotationId());
    if (added) editor.getState().add(added);
    set({ textEdit: null });
  }

  function openText(p: Point): void {
    commitText();
    set({ textEdit: { id: newAnnotationId(), x: p.x, y: p.y, value: "" } });
  }

  function cancel(): void {
    // the core closes the overlays; a failure leaves nothing the page could do
    api.cancelCapture().catch(() => undefined);
  }

  async function finish(action: FinishAction): Promise<void> {
    const { selection, busy, info } = get();
    if (!selection || busy || selection.w < 1 || selection.h < 1) return;
    set({ busy: true });
    try {
      // without annotations the core crops the frozen frame itself
      const count = editor.getState().annotations.length;
      let image: ImagePatches | null = null;
      if (scene && count > 0) {
        const started = performance.now();
        image = exportAnnotated(scene.stage, selection, overlayScale(info));
        void logInfo(
          `export_ms=${Math.round(performance.now() - started)} annotations=${count} bytes=${image.pixels.length}`,
        );
        if (image.patches.length === 0) image = null;
      }
      await api.finishCapture(
        selection,
        action,
        image,
        image !== null && shareImage(label, patchRows(image)),
      );
      // stays busy: the core ends the capture and closes this window
    } catch (err) {
      const text = errorText(err);
      void logError(`finish_capture ${action} failed: ${text}`);
      set({ error: text, busy: false });
    }
  }

  function run(command: KeyCommand): void {
    const ed = editor.getState();
    switch (command.kind) {
      case "deselect":
        return ed.select(null);
      case "dropTool":
        return ed.setTool(null);
      case "dropSelection":
        set({ selection: null, textEdit: null });
        return ed.reset();
      case "cancel":
        return cancel();
      case "finish":
        return void finish(command.action);
      case "undo":
        return ed.undo();
      case "redo":
        return ed.redo();
      case "remove":
        return ed.remove(command.id);
      case "nudge": {
        const { selection, view } = get();
        if (selection) set({ selection: moveRect(selection, command.dx, command.dy, view) });
        return;
      }
      case "tool":
        return ed.setTool(command.tool);
    }
  }

  function commandContext(): KeyContext {
    const { selection, info } = get();
    const { selectedId, tool } = editor.getState();
    return {
      hasSelection: selection !== null,
      selectedId,
      tool,
      afterCaptureDefault: info?.settings.afterCaptureDefault,
    };
  }

  function onKey(e: KeyboardEvent): void {
    // the text box handles its own keys
    if (get().textEdit) return;
    if (answersItself(e)) return;
    refreshView();
    const decision = keyCommand(e, commandContext());
    if (!decision) return;
    if (decision.preventDefault) e.preventDefault();
    run(decision.command);
  }

  function onActivated(payload: unknown): void {
    if (payload === label) return;
    // another monitor took the selection; gestures and hover are left alone
    set({ selection: null, textEdit: null });
    editor.getState().reset();
  }

  return {
    label,
    state,
    editor,
    hints,

    connect() {
      const onResize = () => set({ view: windowSize() });
      const noMenu = (e: Event) => e.preventDefault();
      const releaseSpace = space.connect(window, document);
      window.addEventListener("keydown", onKey);
      window.addEventListener("resize", onResize);
      window.addEventListener("contextmenu", noMenu);
      // passive: the wheel keeps its default action
      window.addEventListener("wheel", onWheel, { passive: true });
      const unlisten = shell.listen(OVERLAY_ACTIVATED, onActivated);
      return () => {
        torndown = true;
        window.removeEventListener("keydown", onKey);
        releaseSpace();
        window.removeEventListener("resize", onResize);
        window.removeEventListener("contextmenu", noMenu);
        window.removeEventListener("wheel", onWheel);
        wheel.dispose();
        unlisten();
      };
    },

    async load() {
      const started = performance.now();
      let info: FrameInfo;
      let frame: HTMLCanvasElement;
      try {
        info = await api.getFrameInfo();
        frame = await loadFrame(info.imageUrl, info.imageW, info.imageH);
        const ms = Math.round(performance.now() - started);
        void logInfo(
          `overlay ${label}: view=${window.innerWidth}x${window.innerHeight} ` +
            `logical=${info.logicalW}x${info.logicalH} image=${frame.width}x${frame.height} ` +
            `scale=${info.scaleFactor} load_ms=${ms}`,
        );
      } catch (err) {
        if (torndown) return;
        const text = errorText(err);
        void logError(`overlay ${label} failed to load frame: ${text}`);
        set({ error: text });
        // shown and focused all the same, so that Escape can cancel
        api.overlayReady(true).catch(() => undefined);
        return;
      }
      if (torndown) return;
      set({ info, frame });
      applyCaptureSettings(editor, info.settings, lastColor);
      // Once the frame has been painted (the next frame, then the next turn), so that the
      // core shows the window with the frozen screen already on it.
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (!torndown) api.overlayReady(info.isPrimary).catch(() => undefined);
        }, 0),
      );
    },

    press(p) {
      refreshView();
      const { selection, busy, textEdit } = get();
      if (busy) return false;
      const ed = editor.getState();
      const inside = selection !== null && rectContains(selection, p);
      const startMove = () => {
        set({ gesture: { kind: "move", start: p, startRect: selection! } });
        return true;
      };
      if (inside && ed.tool === "select" && !stageTakes(p)) {
        commitText();
        return startMove();
      }
      if (inside && ed.tool !== null) return false; // the annotation stage has it
      if (textEdit) {
        commitText();
        return false;
      }
      if (selection && ed.tool !== null) return false;
      if (inside) return startMove();
      // annotations are not thrown away by a stray click outside
      if (selection && ed.annotations.length > 0) return false;
      ed.reset();
      shell.emit(OVERLAY_ACTIVATED, label).catch(() => undefined);
      set({ selection: null, gesture: { kind: "create", anchor: p, last: p } });
      return true;
    },

    pressHandle(handle, p) {
      refreshView();
      const { selection, busy } = get();
      if (!selection || busy) return false;
      commitText();
      set({ gesture: { kind: "resize", handle, start: p, startRect: selection } });
      return true;
    },

    move(p) {
      const { gesture, selection, info, view } = get();
      if (gesture) {
        set(dragTo(gesture, p, space.held, view));
      } else if (info?.mode === "window" && !selection) {
        const hoverWindow = windowAt(info.windows, p);
        if (hoverWindow !== get().hoverWindow) set({ hoverWindow });
      }
    },

    release() {
      const { gesture, selection, hoverWindow, info } = get();
      if (!gesture) return;
      set({
        gesture: null,
        selection: releasedSelection(gesture, selection, hoverWindow, info?.mode === "window"),
      });
    },

    finish,
    perform(command) {
      const effect = command.effect(commandContext());
      if (effect) run(effect);
    },
    cancel,
    dismissError: () => set({ error: null }),
    setScene: (s) => {
      scene = s;
    },
    hitTest: hitTestAt,
    openText,
    commitText,
    dropText: () => set({ textEdit: null }),
    editText: (value) => {
      const edit = get().textEdit;
      if (edit) set({ textEdit: { ...edit, value } });
    },
  };
}
