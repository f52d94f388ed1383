// Rectangle and ellipse outlines.

import { Ellipse } from "konva/lib/shapes/Ellipse";
import { Rect } from "konva/lib/shapes/Rect";
import type { Annotation } from "../annotation";
import { boxRules } from "./box";
import { placement, type AnnotationKind } from "./kind";

export const shapes: AnnotationKind = {
  types: ["rect", "ellipse"],
  foldsScale: true,
  draft: boxRules,
  node: (a: Annotation) => {
    const w = a.w ?? 0;
    const h = a.h ?? 0;
    // Outline only, and only a band along the outline takes presses: the library
    // would otherwise fill the inside of the hit region, fill colour or not.
    const outline = {
      stroke: a.color,
      strokeWidth: a.stroke,
      hitStrokeWidth: Math.max(14, a.stroke),
      fillEnabled: false,
    };
    if (a.type === "rect")
      return new Rect({ ...placement(a), ...outline, width: w, height: h, cornerRadius: 2 });
    // the offset makes (x, y) the corner of the ellipse's box, like a rectangle's
    return new Ellipse({
      ...placement(a),
      ...outline,
      radiusX: Math.abs(w) / 2,
      radiusY: Math.abs(h) / 2,
      offsetX: -w / 2,
      offsetY: -h / 2,
    });
  },
};
