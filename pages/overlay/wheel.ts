// The wheel as a size control: over an annotation, or with one selected, it
// scales it or changes its font size, strength or (with Alt, and always for
// steps) its stroke; over empty space it changes the active tool's stroke or
// strength. Each event shows a preview hint; a whole gesture is one undo step.

import { clamp, type Point } from "../shell/geometry";
import { textFontSize, type Annotation } from "./annotation";
import type { AnnotationPatch, EditorStore } from "./editorStore";
import type { Hint, HintStore } from "./hintStore";

const UNITS_PER_STEP = 10;
const LARGEST_DELTA = 30;
/** A pause longer than this starts a new gesture. */
const GESTURE_PAUSE_MS = 400;
export const HINT_LIFETIME_MS = 900;
const SIZE_FACTOR = 1.05;
const STRENGTH = [2, 48] as const;
const FONT_SIZE = [8, 160] as const;
const FONT_STEP = 2;
const STROKE = [1, 40] as const;
const SMALLEST_SIDE = 4;

/** The x values of a point list are at even positions, the y values at odd ones. */
function extent(points: readonly number[]) {
  const xs = points.filter((_, i) => i % 2 === 0);
  const ys = points.filter((_, i) => i % 2 === 1);
  return { minX: Math.min(...xs), maxX: Math.max(...xs), minY: Math.min(...ys), maxY: Math.max(...ys) };
}

const hasPoints = (a: Annotation): a is Annotation & { points: readonly number[] } =>
  (a.points?.length ?? 0) >= 2;

/** The fields that scale a about its centre by f; boxes stop at 4 × 4. */
export function scaleAnnotation(a: Annotation, f: number): AnnotationPatch {
  if (hasPoints(a)) {
    const { minX, maxX, minY, maxY } = extent(a.points);
    const cx = (minX + maxX) / 2;
    const cy = (minY + maxY) / 2;
    return { points: a.points.map((v, i) => (i % 2 === 0 ? cx + (v - cx) * f : cy + (v - cy) * f)) };
  }
  const w = a.w ?? 0;
  const h = a.h ?? 0;
  const w2 = Math.max(SMALLEST_SIDE, w * f);
  const h2 = Math.max(SMALLEST_SIDE, h * f);
  return { w: w2, h: h2, x: a.x + (w - w2) / 2, y: a.y + (h - h2) / 2 };
}

/** Width and height of what a covers, without the transformer's scale. */
export function annotationSize(a: Annotation): { w: number; h: number } {
  if (hasPoints(a)) {
    const { minX, maxX, minY, maxY } = extent(a.points);
    return { w: maxX - minX, h: maxY - minY };
  }
  return { w: Math.abs(a.w ?? 0), h: Math.abs(a.h ?? 0) };
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  altKey: boolean;
  /** The pointer in window CSS pixels. */
  x: number;
  y: number;
}

export interface WheelEnv {
  editor: EditorStore;
  hints: HintStore;
  /** The annotation under a window point. */
  hitTest(p: Point): string | null;
  now(): number;
  /** Runs fn after ms; returns what cancels it. */
  later(fn: () => void, ms: number): () => void;
}

export interface WheelAdjust {
  handle(e: WheelInput): void;
  /** Cancels the hint's timer, for when the page goes away. */
  dispose(): void;
}

export function createWheelAdjust(env: WheelEnv): WheelAdjust {
  let accumulated = 0;
  // the first event always starts a gesture
  let previous = Number.NEGATIVE_INFINITY;
  let cancelHint: (() => void) | null = null;
  let gestureTarget: string | null = null;

  function showHint(hint: Hint): void {
    env.hints.setState({ hint });
    cancelHint?.();
    cancelHint = env.later(() => {
      cancelHint = null;
      env.hints.setState({ hint: null });
    }, HINT_LIFETIME_MS);
  }

  function handle(e: WheelInput): void {
    const now = env.now();
    const newGesture = now - previous > GESTURE_PAUSE_MS;
    previous = now;
    if (newGesture) accumulated = 0;
    accumulated += clamp(e.deltaY + e.deltaX, -LARGEST_DELTA, LARGEST_DELTA);
    const steps = Math.trunc(accumulated / UNITS_PER_STEP);
    accumulated -= steps * UNITS_PER_STEP;

    const store = env.editor.getState();
    // Within a gesture, an annotation that grew or shrank away from under the
    // pointer stays the target: the rest of the gesture must not fall to the tool.
    const targetId =
      store.selectedId ?? env.hitTest({ x: e.x, y: e.y }) ?? (newGesture ? null : gestureTarget);
    const target = targetId === null ? undefined : store.annotations.find((a) => a.id === targetId);
    gestureTarget = target?.id ?? null;
    if (!target && (store.tool === null || store.tool === "select")) {
      accumulated = 0;
      return;
    }

    const base = (a: Pick<Annotation, "type" | "stroke" | "color" | "strength" | "fontSize">): Hint => ({
      x: e.x,
      y: e.y,
      kind: a.type,
      stroke: a.stroke,
      strength: a.strength ?? store.strength,
      fontSize: a.fontSize ?? textFontSize(a.stroke),
      color: a.color,
      label: "",
    });
    // the change is recorded on a gesture's first event only: the gesture is one undo step
    const record = (change: AnnotationPatch) => {
      if (steps !== 0) store.updateLive(target!.id, change, newGesture);
    };

    if (target) {
      if (target.type === "blur" || target.type === "pixelate") {
        const v = clamp((target.strength ?? store.strength) + steps, ...STRENGTH);
        record({ strength: v });
        return showHint({ ...base(target), strength: v, label: `Strength ${v}` });
      }
      if (target.type === "text") {
        const v = clamp((target.fontSize ?? textFontSize(target.stroke)) + FONT_STEP * steps, ...FONT_SIZE);
        record({ fontSize: v });
        return showHint({ ...base(target), fontSize: v, label: `${v} pt` });
      }
      if (target.type !== "step" && !e.altKey) {
        const change = scaleAnnotation(target, SIZE_FACTOR ** steps);
        record(change);
        const size = annotationSize({ ...target, ...change });
        return showHint({ ...base(target), label: `${Math.round(size.w)} × ${Math.round(size.h)}` });
      }
      const v = clamp(target.stroke + steps, ...STROKE);
      record({ stroke: v });
      return showHint({ ...base(target), stroke: v, label: `${v} px` });
    }

    const tool = store.tool!;
    if (tool === "blur" || tool === "pixelate") {
      const v = clamp(store.strength + steps, ...STRENGTH);
      if (steps !== 0) store.setStrength(v);
      return showHint({
        ...base({ type: tool, stroke: store.stroke, color: store.color, strength: v }),
        label: `Strength ${v}`,
      });
    }
    const v = clamp(store.stroke + steps, ...STROKE);
    if (steps !== 0) store.setStroke(v);
    const label = tool === "text" ? `${textFontSize(v)} pt` : `${v} px`;
    showHint({ ...base({ type: tool as Annotation["type"], stroke: v, color: store.color }), label });
  }

  return {
    handle,
    dispose() {
      cancelHint?.();
      cancelHint = null;
    },
  };
}
