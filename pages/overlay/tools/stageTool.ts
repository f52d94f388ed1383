// What the active tool does with the pointer on the annotation stage. The stage
// hands every press, move and release to the tool; it has no branch per tool.

import type { Point } from "../../shell/geometry";
import type { EditorStore } from "../editorStore";
import type { Scene } from "../stage/scene";

export interface ToolEnv {
  editor: EditorStore;
  scene: Scene;
  /** Opens the text box at a stage point, committing an open one first. */
  openText(p: Point): void;
  /** One line in the program's log. */
  log(message: string): void;
}

export interface StageTool {
  cursor: string;
  /** A press on the stage; true when the stage should keep the pointer until release. */
  press?(p: Point, e: PointerEvent, env: ToolEnv): boolean;
  move?(p: Point, e: PointerEvent, env: ToolEnv): void;
  release?(env: ToolEnv): void;
}
