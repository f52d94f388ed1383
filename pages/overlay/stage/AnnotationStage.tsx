import type { TargetedPointerEvent } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { logInfo } from "../../shell/log";
import { useStore } from "../../shell/store";
import { boxStyle } from "../css";
import { overlayScale, type Overlay } from "../overlayController";
import type { ToolId } from "../tools/catalog";
import type { StageTool, ToolEnv } from "../tools/stageTool";
import { stageToolFor } from "../tools/stageTools";
import { createScene, type Scene } from "./scene";

/**
 * Layer 4 of the overlay: the scene laid over the selection. It takes the pointer
 * only while a tool is active; otherwise presses fall through to the page.
 */
export function AnnotationStage({ overlay }: { overlay: Overlay }) {
  const selection = useStore(overlay.state, (s) => s.selection);
  const frame = useStore(overlay.state, (s) => s.frame);
  const scale = useStore(overlay.state, (s) => overlayScale(s.info));
  const tool = useStore(overlay.editor, (s) => s.tool);
  const host = useRef<HTMLDivElement>(null);
  const [scene, setScene] = useState<Scene | null>(null);
  const active = useRef<{ id: ToolId; behaviour: StageTool } | null>(null);

  useLayoutEffect(() => {
    const editor = overlay.editor;
    const made = createScene(host.current!, {
      select: (id) => editor.getState().select(id),
      edited: (id, patch) => editor.getState().update(id, patch),
    });
    const show = () => {
      const s = editor.getState();
      made.sync(s.annotations, s.selectedId, s.tool === "select");
    };
    const unsubscribe = editor.subscribe((s, before) => {
      if (s.annotations !== before.annotations || s.selectedId !== before.selectedId || s.tool !== before.tool) show();
    });
    show();
    overlay.setScene(made);
    setScene(made);
    return () => {
      unsubscribe();
      overlay.setScene(null);
      made.destroy();
    };
  }, [overlay]);

  useLayoutEffect(() => {
    if (scene && selection) scene.setView(selection, scale, frame);
  }, [scene, selection, scale, frame]);

  if (!selection) return null;

  const behaviour = (): StageTool | null => {
    if (tool === null) return null;
    if (active.current?.id !== tool) active.current = { id: tool, behaviour: stageToolFor(tool) };
    return active.current.behaviour;
  };
  const env = (): ToolEnv => ({
    editor: overlay.editor,
    scene: scene!,
    openText: overlay.openText,
    log: (message) => void logInfo(message),
  });
  const at = (e: PointerEvent) => ({ x: e.clientX - selection.x, y: e.clientY - selection.y });

  const onPointerDown = (e: TargetedPointerEvent<HTMLDivElement>) => {
    if (!scene || overlay.state.getState().busy) return;
    if (behaviour()?.press?.(at(e), e, env())) host.current?.setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: TargetedPointerEvent<HTMLDivElement>) => {
    if (scene) behaviour()?.move?.(at(e), e, env());
  };
  const onRelease = () => {
    if (scene) behaviour()?.release?.(env());
  };

  return (
    <div
      ref={host}
      data-layer="stage"
      class="absolute"
      style={{
        ...boxStyle(selection),
        pointerEvents: tool === null ? "none" : "auto",
        cursor: behaviour()?.cursor ?? "default",
      }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onRelease}
      onPointerCancel={onRelease}
    />
  );
}
