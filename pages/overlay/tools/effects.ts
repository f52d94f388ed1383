// Blur and pixelate regions: the frozen frame, filtered, inside the region's box.
// They read the frame only, so what was drawn before lies under them, hidden,
// and what is drawn later lies on top.

import { Group } from "konva/lib/Group";
import { Image as ImageNode } from "konva/lib/shapes/Image";
import { Rect } from "konva/lib/shapes/Rect";
import { DEFAULT_STRENGTH, type Annotation } from "../annotation";
import type { EffectType } from "../stage/effectCache";
import { boxRules } from "./box";
import type { AnnotationKind, DrawContext } from "./kind";

/** Where an effect region lies, whichever way its box was dragged. */
export function effectBox(a: Annotation) {
  const w = a.w ?? 0;
  const h = a.h ?? 0;
  return {
    left: w < 0 ? a.x + w : a.x,
    top: h < 0 ? a.y + h : a.y,
    w: Math.max(1, Math.abs(w)),
    h: Math.max(1, Math.abs(h)),
  };
}

/** The region's node: black where the filtered frame has nothing, the filtered frame on top. */
export function effectRegion(a: Annotation, ctx: DrawContext): Group {
  const { left, top, w, h } = effectBox(a);
  // Drawn unrotated whatever the record says: the effect covers a screen-aligned box.
  const group = new Group({ id: a.id, x: left, y: top, clip: { x: 0, y: 0, width: w, height: h } });
  group.add(new Rect({ width: w, height: h, fill: "black" }));
  const copy = ctx.effects.copy(a.type as EffectType, a.strength ?? DEFAULT_STRENGTH);
  if (copy) {
    const { selection, scale } = ctx;
    copy.ensure((selection.x + left) * scale, (selection.y + top) * scale, w * scale, h * scale);
    group.add(
      new ImageNode({
        image: copy.canvas,
        width: w,
        height: h,
        crop: {
          x: (selection.x + left) * scale + copy.inset,
          y: (selection.y + top) * scale + copy.inset,
          width: w * scale,
          height: h * scale,
        },
        listening: false,
      }),
    );
  }
  return group;
}

export const effects: AnnotationKind = {
  types: ["blur", "pixelate"],
  foldsScale: true,
  drawnUnrotated: true,
  draft: boxRules,
  node: effectRegion,
};
