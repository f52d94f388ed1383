// The wheel's preview hint, in a store of its own so that showing it redraws
// the hint alone and nothing of the editor.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { AnnotationType } from "./annotation";
import type { ToolId } from "./tools/catalog";

export interface Hint {
  /** The pointer, in window CSS pixels. */
  x: number;
  y: number;
  kind: AnnotationType | ToolId;
  stroke: number;
  strength: number;
  fontSize: number;
  color: string;
  label: string;
}

export interface HintState {
  hint: Hint | null;
}

export type HintStore = StoreApi<HintState>;

export const createHintStore = (): HintStore => createStore<HintState>()(() => ({ hint: null }));
