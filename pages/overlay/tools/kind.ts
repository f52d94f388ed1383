// What every family of annotations provides: how its draft grows under the
// pointer, whether a finished draft is kept, and the scene node that draws it.
// The stage knows nothing about particular types beyond this interface.

import type { Group } from "konva/lib/Group";
import type { Shape } from "konva/lib/Shape";
import type { Point, Rect } from "../../shell/geometry";
import type { Annotation, AnnotationType } from "../annotation";
import type { EffectSource } from "../stage/effectCache";

/** What a node needs beyond its own record. */
export interface DrawContext {
  /** The selection in window CSS pixels; annotations are relative to its corner. */
  selection: Rect;
  /** Physical pixels per CSS pixel. */
  scale: number;
  /** Filtered copies of the frozen frame for blur and pixelate. */
  effects: EffectSource;
  /** The number a step shows. */
  stepNumber(id: string): number;
}

/** What draws one annotation: a shape, or a group of them. */
export type AnnotationNode = Group | Shape;

export interface DraftRules {
  /** The draft once the pointer is r away from its origin. */
  extend(a: Annotation, r: Point, shift: boolean): Annotation;
  /** The annotation to add when the pointer is released, or null to drop it. */
  finish(a: Annotation): Annotation | null;
}

export interface AnnotationKind {
  types: readonly AnnotationType[];
  /** Only the families drawn by dragging have draft rules. */
  draft?: DraftRules;
  /** A new node for the record; it carries the record's id and transform. */
  node(a: Annotation, ctx: DrawContext): AnnotationNode;
  /** Transformer scale folded into the record at transform end (box types), or kept as scale. */
  foldsScale: boolean;
  /** Drawn screen-aligned whatever rotation the record carries. */
  drawnUnrotated?: boolean;
}

/** The transform fields every node carries from its record. */
export function placement(a: Annotation) {
  return { id: a.id, x: a.x, y: a.y, rotation: a.rotation, scaleX: a.scaleX, scaleY: a.scaleY };
}
