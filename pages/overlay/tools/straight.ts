// Line and arrow: one segment from the press to the pointer, at 45° steps with Shift.

import { Arrow } from "konva/lib/shapes/Arrow";
import { Line } from "konva/lib/shapes/Line";
import { snapAngle45 } from "../../shell/geometry";
import type { Annotation } from "../annotation";
import { placement, type AnnotationKind } from "./kind";

/** Shorter than this, a line counts as a click. */
const MIN_LENGTH = 3;

export const arrowHead = (stroke: number) => 6 + 2.5 * stroke;

export const straight: AnnotationKind = {
  types: ["line", "arrow"],
  foldsScale: false,
  draft: {
    extend: (a, r, shift) => {
      const e = shift ? snapAngle45({ x: 0, y: 0 }, r) : r;
      return { ...a, points: [0, 0, e.x, e.y] };
    },
    finish: (a) => {
      const [, , x1 = 0, y1 = 0] = a.points ?? [];
      return Math.hypot(x1, y1) >= MIN_LENGTH ? a : null;
    },
  },
  node: (a: Annotation) => {
    const common = {
      ...placement(a),
      points: [...(a.points ?? [0, 0, 0, 0])],
      stroke: a.color,
      strokeWidth: a.stroke,
      lineCap: "round" as const,
      hitStrokeWidth: Math.max(12, a.stroke),
    };
    if (a.type === "line") return new Line(common);
    const head = arrowHead(a.stroke);
    return new Arrow({
      ...common,
      fill: a.color,
      pointerLength: head,
      pointerWidth: head,
      lineJoin: "round",
    });
  },
};
