// Text blocks, typed into the overlay's text box and drawn from their top-left corner.

import { Text } from "konva/lib/shapes/Text";
import type { Annotation } from "../annotation";
import { placement, type AnnotationKind } from "./kind";

export const TEXT_FONT_FAMILY = "-apple-system, Segoe UI, Roboto, sans-serif";
const FALLBACK_FONT_SIZE = 22;

/** A shadow that stands out from the text: white behind black, black behind anything else. */
export function textShadowColor(color: string): string {
  return color === "#000000" ? "#fff" : "#000";
}

export const text: AnnotationKind = {
  types: ["text"],
  foldsScale: false,
  node: (a: Annotation) =>
    new Text({
      ...placement(a),
      text: a.text ?? "",
      fontSize: a.fontSize ?? FALLBACK_FONT_SIZE,
      fontStyle: "600",
      fontFamily: TEXT_FONT_FAMILY,
      fill: a.color,
      shadowColor: textShadowColor(a.color),
      shadowBlur: 2,
      shadowOpacity: 0.5,
    }),
};
