// The select tool: presses, drags and the transformer are the scene's own
// (see the stage's node handlers); a press on empty space falls through to the
// page, which moves the selection.

import type { StageTool } from "./stageTool";

export const selectTool = (): StageTool => ({ cursor: "default" });
