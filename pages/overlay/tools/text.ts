// Text blocks, typed into the overlay's text box and drawn from their top-left corner.

import { Text } from "konva/lib/shapes/Text";
import { textFontSize, type Annotation } from "../annotation";
import type { TextEdit } from "../textEdit";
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

/**
 * The annotation a committed text box adds, with the colour and stroke of this
 * moment, or null when it holds nothing but white space.
 */
export function textAnnotation(
  edit: TextEdit,
  style: { color: string; stroke: number },
  id: string,
): Annotation | null {
  if (!/\S/.test(edit.value)) return null;
  return {
    id,
    type: "text",
    color: style.color,
    stroke: style.stroke,
    x: edit.x,
    y: edit.y,
    rotation: 0,
    scaleX: 1,
    scaleY: 1,
    text: edit.value,
    fontSize: textFontSize(style.stroke),
  };
}
