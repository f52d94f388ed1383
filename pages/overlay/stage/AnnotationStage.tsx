import type { TargetedPointerEvent } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { logInfo } from "../../shell/log";
import { useStore } from "../../shell/store";
import { boxStyle } from "../css";
import { overlayScale, type Overlay } from "../overlayController";
import type { ToolId } from "../tools/catalog";
import type { StageTool, ToolEnv } from "../tools/stageTool";
import { stageToolFor } from "../tools/stageTools";
import { createEditorScene } from "./editorScene";
import type { Scene } from "./scene";

/**
 * Layer 4 of the overlay: the scene laid over the selection. It takes the pointer
 * only while a tool is active; otherwise presses fall through to the page.
 */
export function AnnotationStage({ overlay }: { overlay: Overlay }) {
  const selection = useStore(overlay.state, (s) => s.selection);
  const frame = useStore(overlay.state, (s) => s.frame);
  const scale = useStore(overlay.state, (s) => overlayScale(s.info));
  const tool = useStore(overlay.editor, (s) => s.tool);
  const strength = useStore(overlay.editor, (s) => s.strength);
  const host = useRef<HTMLDivElement>(null);
  const [scene, setScene] = useState<Scene | null>(null);
  const active = useRef<{ id: ToolId; behaviour: StageTool } | null>(null);

  useLayoutEffect(() => {
    const made = createEditorScene(host.current!, overlay.editor);
    overlay.setScene(made);
    setScene(made);
    return () => {
      overlay.setScene(null);
      made.destroy();
    };
  }, [overlay]);

  useLayoutEffect(() => {
    if (scene && selection) scene.setView(selection, scale, frame);
  }, [scene, selection, scale, frame]);

  // a region tool chosen: its filtered frame is made ready while the user aims
  useEffect(() => {
    if (scene && selection && (tool === "blur" || tool === "pixelate")) scene.prepareEffect(tool, strength);
  }, [scene, selection, scale, frame, tool, strength]);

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
    const tool = behaviour();
    if (!scene || !tool?.move) return;
    // Moves that arrived between two frames come merged into one event: a
    // free-hand stroke still wants every position the pointer passed through.
    const moves = e.getCoalescedEvents?.() ?? [];
    for (const move of moves.length > 0 ? moves : [e]) tool.move(at(move), move, env());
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
