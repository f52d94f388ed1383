// One store per overlay page: the annotations of the current selection, the
// drawing settings and an undo history of whole annotation lists.

import { createStore, type StoreApi } from "zustand/vanilla";
import { DEFAULT_COLOR, DEFAULT_STRENGTH, DEFAULT_STROKE, UNDO_LIMIT, type Annotation } from "./annotation";
import { writeLastColor } from "./lastColor";
import type { ToolId } from "./tools/catalog";

export type AnnotationList = readonly Annotation[];

/** Fields an edit may change; an annotation keeps its id and type for life. */
export type AnnotationPatch = Partial<Omit<Annotation, "id" | "type">>;

export interface EditorState {
  tool: ToolId | null;
  /** "#RRGGBB" used for new annotations. */
  color: string;
  stroke: number;
  strength: number;
  /** Drawing order: later ones on top. */
  annotations: AnnotationList;
  /** Oldest first, at most UNDO_LIMIT lists. */
  past: readonly AnnotationList[];
  /** Next redo first. */
  future: readonly AnnotationList[];
  selectedId: string | null;

  setTool(tool: ToolId | null): void;
  setColor(color: string): void;
  setStroke(stroke: number): void;
  setStrength(strength: number): void;
  select(id: string | null): void;
  add(annotation: Annotation): void;
  /** With record false the list is replaced and the history stays exactly as it is. */
  updateLive(id: string, patch: AnnotationPatch, record: boolean): void;
  update(id: string, patch: AnnotationPatch): void;
  remove(id: string): void;
  undo(): void;
  redo(): void;
  /** Drops annotations and history for a new selection; colour, stroke and strength stay. */
  reset(): void;
  /** Makes `next` current as one undo step; every recorded change goes through here. */
  pushHistory(next: AnnotationList): void;
}

export type EditorStore = StoreApi<EditorState>;

export const canUndo = (s: EditorState) => s.past.length > 0;
export const canRedo = (s: EditorState) => s.future.length > 0;

// New records only for the annotations that change, so lists kept in the
// history stay untouched snapshots.
function patched(list: AnnotationList, id: string, patch: AnnotationPatch): AnnotationList {
  return list.map((a) => (a.id === id ? { ...a, ...patch } : a));
}

/**
 * Takes the settings once the frame is loaded: the stroke always, the colour only
 * when no colour was picked in an earlier capture, since the last pick wins.
 */
export function applyCaptureSettings(
  store: EditorStore,
  settings: { defaultStroke: number; defaultColor: string },
  lastColor: string | null,
): void {
  store.setState(
    lastColor === null
      ? { stroke: settings.defaultStroke, color: settings.defaultColor }
      : { stroke: settings.defaultStroke },
  );
}

/** `lastColor` is the colour remembered from earlier captures, if any. */
export function createEditorStore(lastColor: string | null = null): EditorStore {
  return createStore<EditorState>()((set, get) => {
    const history = (s: EditorState, next: AnnotationList) => {
      const past = [...s.past, s.annotations];
      if (past.length > UNDO_LIMIT) past.shift();
      return { annotations: next, past, future: [] };
    };

    return {
      tool: null,
      color: lastColor ?? DEFAULT_COLOR,
      stroke: DEFAULT_STROKE,
      strength: DEFAULT_STRENGTH,
      annotations: [],
      past: [],
      future: [],
      selectedId: null,

      pushHistory: (next) => set((s) => history(s, next)),

      setTool: (tool) => set({ tool, selectedId: null }),

      setColor: (color) => {
        writeLastColor(color);
        const s = get();
        // Recorded even when the colour does not change: a pick is a user action.
        if (s.selectedId !== null) {
          set({ color, ...history(s, patched(s.annotations, s.selectedId, { color })) });
        } else {
          set({ color });
        }
      },

      setStroke: (stroke) => set({ stroke }),
      setStrength: (strength) => set({ strength }),
      select: (selectedId) => set({ selectedId }),

      add: (annotation) => get().pushHistory([...get().annotations, annotation]),

      updateLive: (id, patch, record) => {
        const next = patched(get().annotations, id, patch);
        if (record) get().pushHistory(next);
        else set({ annotations: next });
      },

      update: (id, patch) => get().pushHistory(patched(get().annotations, id, patch)),

      remove: (id) =>
        set((s) => ({
          ...history(
            s,
            s.annotations.filter((a) => a.id !== id),
          ),
          selectedId: s.selectedId === id ? null : s.selectedId,
        })),

      undo: () =>
        set((s) => {
          const previous = s.past.at(-1);
          if (!previous) return s;
          return {
            annotations: previous,
            past: s.past.slice(0, -1),
            future: [s.annotations, ...s.future],
            selectedId: null,
          };
        }),

      redo: () =>
        set((s) => {
          const [next, ...future] = s.future;
          if (!next) return s;
          return { annotations: next, past: [...s.past, s.annotations], future, selectedId: null };
        }),

      reset: () => set({ annotations: [], past: [], future: [], selectedId: null, tool: null }),
    };
  });
}
