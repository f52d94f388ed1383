// The chip that shows the selection's size in physical pixels.

import { physicalSize, type Rect } from "../shell/geometry";

export const SIZE_LABEL_HEIGHT = 22;

/** Estimated from the character count, so the layout needs no text measuring. */
export function sizeLabelWidth(text: string): number {
  return Math.ceil(text.length * 6.7 + 22);
}

/**
 * "{w} × {h}" in physical pixels, or null when there is no selection or the
 * label is switched off (it shows while the setting is not known yet).
 */
export function sizeText(
  selection: Rect | null,
  scale: number,
  showSizeLabel: boolean | undefined,
): string | null {
  if (!selection || showSizeLabel === false) return null;
  const { w, h } = physicalSize(selection, scale);
  return `${w} × ${h}`;
}
