import type { TargetedPointerEvent } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { HandleName, Point, Size } from "../shell/geometry";
import type { PageProps } from "../shell/routing";
import { useStore } from "../shell/store";
import { ActionBar } from "./ActionBar";
import { Backdrop } from "./Backdrop";
import {
  ACTION_BAR_SIZE,
  layoutChrome,
  NO_SIZE,
  popoverPosition,
  TOOL_BAR_SIZE,
  type ChromeLayout,
} from "./chromeLayout";
import { HintView } from "./HintView";
import { Popover } from "./Popovers";
import { ToolBar, type PopoverKind } from "./ToolBar";
import { ErrorBanner, InstructionPill } from "./Notices";
import { createOverlay, overlayScale, type Overlay } from "./overlayController";
import { SelectionFrame, SizeLabel } from "./SelectionFrame";
import { SIZE_LABEL_HEIGHT, sizeLabelWidth, sizeText } from "./sizeLabel";
import { AnnotationStage } from "./stage/AnnotationStage";
import { TextBox } from "./TextBox";

const pointOf = (e: PointerEvent): Point => ({ x: e.clientX, y: e.clientY });

/**
 * The tool bar with its popover and the action bar. The popover's state lives
 * here, so that bars coming back after a gesture come back with none open.
 */
function Bars({
  overlay,
  layout,
  view,
  busy,
}: {
  overlay: Overlay;
  layout: ChromeLayout;
  view: Size;
  busy: boolean;
}) {
  const [popover, setPopover] = useState<PopoverKind | null>(null);
  const at = popoverPosition(layout.tool, view);
  return (
    <>
      <ToolBar
        x={layout.tool.x}
        y={layout.tool.y}
        editor={overlay.editor}
        popover={popover}
        onPopover={(kind) => setPopover((open) => (open === kind ? null : kind))}
        onCommand={overlay.perform}
      />
      {popover && (
        <Popover
          kind={popover}
          left={at.left}
          top={at.top}
          editor={overlay.editor}
          onClose={() => setPopover(null)}
        />
      )}
      <ActionBar x={layout.action.x} y={layout.action.y} busy={busy} onCommand={overlay.perform} />
    </>
  );
}

/** Everything that hangs off the selection: frame, grips, size label and the bars. */
function SelectionChrome({
  overlay,
  onGripPress,
}: {
  overlay: Overlay;
  onGripPress: (h: HandleName, e: PointerEvent) => void;
}) {
  const selection = useStore(overlay.state, (s) => s.selection);
  const gesture = useStore(overlay.state, (s) => s.gesture);
  const info = useStore(overlay.state, (s) => s.info);
  const view = useStore(overlay.state, (s) => s.view);
  const busy = useStore(overlay.state, (s) => s.busy);
  const loaded = useStore(overlay.state, (s) => s.frame !== null);
  if (!selection) return null;

  const idle = gesture === null;
  const grips = idle || gesture.kind === "move" || gesture.kind === "resize";
  const text = sizeText(selection, overlayScale(info), info?.settings.showSizeLabel);
  const layout = layoutChrome(
    selection,
    idle ? TOOL_BAR_SIZE : NO_SIZE,
    idle ? ACTION_BAR_SIZE : NO_SIZE,
    { w: sizeLabelWidth(text ?? ""), h: SIZE_LABEL_HEIGHT },
    view,
  );

  return (
    <>
      {grips && loaded && <AnnotationStage overlay={overlay} />}
      <SelectionFrame selection={selection} grips={grips} onGripPress={onGripPress} />
      {text !== null && <SizeLabel text={text} x={layout.label.x} y={layout.label.y} />}
      {idle && <TextBox overlay={overlay} />}
      {idle && <Bars overlay={overlay} layout={layout} view={view} busy={busy} />}
    </>
  );
}

/** The overlay editor: one per monitor, over that monitor's frozen frame. */
export function OverlayPage({ label }: PageProps) {
  const [overlay] = useState(() => createOverlay(label));
  const root = useRef<HTMLDivElement>(null);
  const hasSelection = useStore(overlay.state, (s) => s.selection !== null);
  const tool = useStore(overlay.editor, (s) => s.tool);

  // A layout effect, not a plain one: plain effects wait for a painted frame,
  // and a hidden window paints none until the core shows it.
  useLayoutEffect(() => {
    const disconnect = overlay.connect();
    void overlay.load();
    return disconnect;
  }, [overlay]);

  const capture = (e: PointerEvent) => root.current?.setPointerCapture(e.pointerId);

  const onPointerDown = (e: TargetedPointerEvent<HTMLDivElement>) => {
    if (e.button === 0 && overlay.press(pointOf(e))) capture(e);
  };

  const onGripPress = (handle: HandleName, e: PointerEvent) => {
    e.stopPropagation();
    if (overlay.pressHandle(handle, pointOf(e))) capture(e);
  };

  return (
    <div
      ref={root}
      class="fixed inset-0 overflow-hidden"
      style={{ cursor: hasSelection && tool === null ? "default" : "crosshair" }}
      onPointerDown={onPointerDown}
      onPointerMove={(e) => overlay.move(pointOf(e))}
      onPointerUp={() => overlay.release()}
      onPointerCancel={() => overlay.release()}
    >
      <Backdrop state={overlay.state} />
      <SelectionChrome overlay={overlay} onGripPress={onGripPress} />
      <HintView hints={overlay.hints} />
      <InstructionPill state={overlay.state} />
      <ErrorBanner state={overlay.state} onDismiss={overlay.dismissError} />
    </div>
  );
}
