// A scene kept in line with an editor store: it redraws when the annotations,
// the selected annotation or the tool change, and its drags and transforms
// become recorded updates, one undo step each.

import type { EditorStore } from "../editorStore";
import { createScene, type Scene } from "./scene";

export function createEditorScene(container: HTMLDivElement | undefined, editor: EditorStore): Scene {
  const scene = createScene(container, {
    select: (id) => editor.getState().select(id),
    edited: (id, patch) => editor.getState().update(id, patch),
  });
  const show = () => {
    const s = editor.getState();
    scene.sync(s.annotations, s.selectedId, s.tool === "select");
  };
  const unsubscribe = editor.subscribe((s, before) => {
    if (s.annotations !== before.annotations || s.selectedId !== before.selectedId || s.tool !== before.tool)
      show();
  });
  show();
  const destroy = scene.destroy;
  return {
    ...scene,
    destroy() {
      unsubscribe();
      destroy();
    },
  };
}
