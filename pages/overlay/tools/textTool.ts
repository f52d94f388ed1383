// The text tool: a press opens the text box there; typing happens in the box.

import type { StageTool } from "./stageTool";

export const textTool = (): StageTool => ({
  cursor: "text",
  press(p, e, { openText }) {
    // the focus is to go to the new box, not to whatever the press would focus
    e.preventDefault();
    openText(p);
    return false;
  },
});
