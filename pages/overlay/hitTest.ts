import type { Node } from "konva/lib/Node";
import type { Stage } from "konva/lib/Stage";
import type { Point, Rect } from "../shell/geometry";
import type { AnnotationList } from "./editorStore";

/**
 * The id of the annotation under a window point, or null. Shapes inside an
 * annotation's group (a step's circle and number) answer for the group; stage
 * furniture such as the background or the transformer is no annotation.
 */
export function hitTest(
  stage: Stage | null,
  selection: Rect | null,
  annotations: AnnotationList,
  p: Point,
): string | null {
  if (!stage || !selection) return null;
  const ids = new Set(annotations.map((a) => a.id));
  let node: Node | null = stage.getIntersection({ x: p.x - selection.x, y: p.y - selection.y });
  while (node && node !== stage) {
    if (ids.has(node.id())) return node.id();
    node = node.getParent();
  }
  return null;
}
