// Pen and marker: free-hand strokes through every pointer position.

import { Line } from "konva/lib/shapes/Line";
import type { Annotation } from "../annotation";
import { placement, type AnnotationKind } from "./kind";

export const freehand: AnnotationKind = {
  types: ["pen", "marker"],
  foldsScale: false,
  draft: {
    extend: (a, r) => ({ ...a, points: [...(a.points ?? []), r.x, r.y] }),
    // A press without movement still leaves its [0, 0, 0, 0]: a dot is a stroke.
    finish: (a) => ((a.points?.length ?? 0) >= 4 ? a : null),
  },
  node: (a: Annotation) => {
    const marker = a.type === "marker";
    return new Line({
      ...placement(a),
      points: [...(a.points ?? [])],
      stroke: a.color,
      strokeWidth: marker ? 4 * a.stroke : a.stroke,
      tension: 0.4,
      lineCap: "round",
      lineJoin: "round",
      // a highlighter darkens what lies beneath instead of covering it
      ...(marker
        ? { opacity: 0.4, globalCompositeOperation: "multiply" as const }
        : { hitStrokeWidth: Math.max(12, a.stroke) }),
    });
  },
};
