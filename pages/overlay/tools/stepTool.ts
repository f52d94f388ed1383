// The step tool: every press adds the next number.

import { newAnnotationId } from "../annotation";
import type { StageTool } from "./stageTool";

export const stepTool = (): StageTool => ({
  cursor: "crosshair",
  press(p, _e, { editor }) {
    const { color, stroke, add } = editor.getState();
    add({
      id: newAnnotationId(),
      type: "step",
      color,
      stroke,
      x: p.x,
      y: p.y,
      rotation: 0,
      scaleX: 1,
      scaleY: 1,
    });
    return false;
  },
});
