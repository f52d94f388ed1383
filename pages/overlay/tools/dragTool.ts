// The tools that draw by dragging: a draft from press to release, added to the
// store as one undo step when its family keeps it.

import { newAnnotationId, type Annotation } from "../annotation";
import { beginDraft, extendDraft, finishDraft, type DrawTool } from "./draft";
import type { StageTool } from "./stageTool";

/** One log line per drawing: how long each pointer move waited until it was drawn. */
function paintTimes(type: string, samples: number[]): string {
  return `draft ${type}: updates=${samples.length} paint_ms=${samples.map((ms) => ms.toFixed(1)).join(",")}`;
}

export function dragTool(type: DrawTool): StageTool {
  let draft: Annotation | null = null;
  // the oldest pointer move not yet on screen, and how long each one waited
  let waitingSince: number | null = null;
  let samples: number[] = [];

  return {
    cursor: "crosshair",
    press(p, _e, { editor, scene }) {
      const { color, stroke, strength } = editor.getState();
      draft = beginDraft(type, p, { id: newAnnotationId(), color, stroke, strength });
      samples = [];
      waitingSince = null;
      scene.onDraftDrawn(() => {
        if (waitingSince === null) return;
        samples.push(performance.now() - waitingSince);
        waitingSince = null;
      });
      scene.setDraft(draft);
      return true;
    },
    move(p, e, { scene }) {
      if (!draft) return;
      // timed from the handler: the web view's event time stamps run on another clock
      waitingSince ??= performance.now();
      draft = extendDraft(draft, p, e.shiftKey);
      scene.setDraft(draft);
    },
    release({ editor, scene, log }) {
      if (!draft) return;
      const done = finishDraft(draft);
      draft = null;
      scene.onDraftDrawn(null);
      scene.setDraft(null);
      if (samples.length > 0) log(paintTimes(type, samples));
      if (done) editor.getState().add(done);
    },
  };
}
