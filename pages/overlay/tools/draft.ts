// The annotation being drawn by a drag: made at the press, grown at every move,
// and kept or dropped at the release by its family's rules.

import type { Point } from "../../shell/geometry";
import { isBoxType, type Annotation } from "../annotation";
import type { ToolId } from "./catalog";
import { kindOf } from "./kinds";

/** The tools that draw by dragging; "step" and "text" draw by a press, "select" edits. */
export const drawTools = ["pen", "line", "arrow", "rect", "ellipse", "marker", "blur", "pixelate"] as const;
export type DrawTool = (typeof drawTools)[number];

export const isDrawTool = (tool: ToolId | null): tool is DrawTool => drawTools.includes(tool as DrawTool);

/** What the store gives a new annotation. */
export interface DraftBase {
  id: string;
  color: string;
  stroke: number;
  strength: number;
}

export function beginDraft(type: DrawTool, p: Point, base: DraftBase): Annotation {
  const start = { ...base, type, x: p.x, y: p.y, rotation: 0, scaleX: 1, scaleY: 1 };
  return isBoxType(type) ? { ...start, w: 0, h: 0 } : { ...start, points: [0, 0, 0, 0] };
}

export function extendDraft(a: Annotation, p: Point, shift: boolean): Annotation {
  return kindOf(a.type).draft!.extend(a, { x: p.x - a.x, y: p.y - a.y }, shift);
}

/** The annotation to add, or null when the drag was too small to mean one. */
export function finishDraft(a: Annotation): Annotation | null {
  return kindOf(a.type).draft!.finish(a);
}
