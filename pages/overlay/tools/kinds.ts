// Every annotation type mapped to the family that drafts and draws it.

import type { AnnotationType } from "../annotation";
import { effects } from "./effects";
import { freehand } from "./freehand";
import type { AnnotationKind } from "./kind";
import { shapes } from "./shapes";
import { step } from "./step";
import { straight } from "./straight";
import { text } from "./text";

const families: readonly AnnotationKind[] = [freehand, straight, shapes, effects, step, text];

const byType = new Map<AnnotationType, AnnotationKind>(
  families.flatMap((f) => f.types.map((t) => [t, f] as const)),
);

export function kindOf(type: AnnotationType): AnnotationKind {
  const kind = byType.get(type);
  if (!kind) throw new Error(`no annotation kind for ${type}`);
  return kind;
}
