// What the user draws on a selection, as plain read-only records. Positions are
// relative to the selection's top-left corner, so annotations travel with it.

export type AnnotationType =
  "pen" | "marker" | "line" | "arrow" | "rect" | "ellipse" | "blur" | "pixelate" | "text" | "step";

export interface Annotation {
  /** Unique within the page; also the id of the annotation's node on the stage. */
  readonly id: string;
  readonly type: AnnotationType;
  /** "#RRGGBB" with upper-case digits. */
  readonly color: string;
  /** Line width in CSS pixels when the annotation was made. */
  readonly stroke: number;
  /** Drives blur and pixelate only; set on every type drawn by dragging. */
  readonly strength?: number;
  readonly x: number;
  readonly y: number;
  /** Degrees. */
  readonly rotation: number;
  readonly scaleX: number;
  readonly scaleY: number;
  /** Box types; negative only while being drawn (the box extends left or up). */
  readonly w?: number;
  readonly h?: number;
  /** Strokes and lines: x0, y0, x1, y1, … relative to (x, y), starting at (0, 0). */
  readonly points?: readonly number[];
  /** Text as typed, line breaks included. */
  readonly text?: string;
  readonly fontSize?: number;
}

export function isBoxType(type: AnnotationType): boolean {
  return type === "rect" || type === "ellipse" || type === "blur" || type === "pixelate";
}

export const palette = [
  "#FF3B30",
  "#FF9500",
  "#FFCC00",
  "#34C759",
  "#0A84FF",
  "#7702FF",
  "#FFFFFF",
  "#000000",
] as const;

export const DEFAULT_COLOR = palette[0];

export const strokeSizes = [
  { label: "S", value: 2 },
  { label: "M", value: 4 },
  { label: "L", value: 8 },
] as const;

export const DEFAULT_STROKE = 4;

/** Also assumed for a blur or pixelate record that carries none. */
export const DEFAULT_STRENGTH = 12;

export const UNDO_LIMIT = 100;

export function textFontSize(stroke: number): number {
  return Math.round(10 + 3 * stroke);
}

export function stepRadius(stroke: number): number {
  return 10 + 1.5 * stroke;
}

let idCounter = 0;

/** "a", the time in base 36, then a page-wide counter: unique without coordination. */
export function newAnnotationId(now: number = Date.now()): string {
  idCounter += 1;
  return `a${now.toString(36)}${idCounter}`;
}

/**
 * The number a step shows: the steps counted in list order up to and including
 * this one, so removing, undoing or redoing renumbers the later ones at once.
 * 0 when the id is not in the list.
 */
export function stepNumber(list: readonly Annotation[], id: string): number {
  let count = 0;
  for (const a of list) {
    if (a.type === "step") count += 1;
    if (a.id === id) return count;
  }
  return 0;
}
