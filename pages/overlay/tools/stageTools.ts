// The stage behaviour of each tool of the catalogue.

import type { ToolId } from "./catalog";
import { dragTool } from "./dragTool";
import { selectTool } from "./select";
import type { StageTool } from "./stageTool";
import { stepTool } from "./stepTool";
import { textTool } from "./textTool";

/** A fresh behaviour for the tool; drag tools keep their draft in it. */
export function stageToolFor(tool: ToolId): StageTool {
  switch (tool) {
    case "select":
      return selectTool();
    case "text":
      return textTool();
    case "step":
      return stepTool();
    default:
      return dragTool(tool);
  }
}
