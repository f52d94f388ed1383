// Numbered steps: a filled circle with its number in drawing order.

import { Group } from "konva/lib/Group";
import { Circle } from "konva/lib/shapes/Circle";
import { Text } from "konva/lib/shapes/Text";
import { stepRadius, type Annotation } from "../annotation";
import { placement, type AnnotationKind, type DrawContext } from "./kind";

/** Light fills get a black number, every other colour a white one. */
export function stepNumberColor(color: string): string {
  return color === "#FFFFFF" || color === "#FFCC00" ? "#000" : "#fff";
}

export const step: AnnotationKind = {
  types: ["step"],
  foldsScale: false,
  node: (a: Annotation, ctx: DrawContext) => {
    const r = stepRadius(a.stroke);
    const group = new Group(placement(a));
    group.add(
      new Circle({
        radius: r,
        fill: a.color,
        stroke: "#fff",
        strokeWidth: 2,
        shadowBlur: 3,
        shadowOpacity: 0.3,
      }),
      new Text({
        text: String(ctx.stepNumber(a.id)),
        fontSize: 1.1 * r,
        fontStyle: "bold",
        fill: stepNumberColor(a.color),
        width: 2 * r,
        height: 2 * r,
        offsetX: r,
        offsetY: r,
        align: "center",
        verticalAlign: "middle",
      }),
    );
    return group;
  },
};
