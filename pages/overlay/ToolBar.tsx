import { useStore } from "../shell/store";
import { redoCommand, toolCommand, tooltip, undoCommand, type OverlayCommand } from "./commands";
import { keepFocus, keepPress } from "./ActionBar";
import { px } from "./css";
import { canRedo, canUndo, type EditorStore } from "./editorStore";
import { IconButton } from "./IconButton";
import { tools } from "./tools/catalog";

export type PopoverKind = "colour" | "stroke";

export interface ToolBarProps {
  x: number;
  y: number;
  editor: EditorStore;
  popover: PopoverKind | null;
  onPopover: (kind: PopoverKind) => void;
  onCommand: (command: OverlayCommand) => void;
}

const TOOL_BUTTON = 26;
const TOOL_ICON = 14;

/** The eleven tools, the colour and stroke buttons, undo and redo, in a column beside the selection. */
export function ToolBar({ x, y, editor, popover, onPopover, onCommand }: ToolBarProps) {
  const tool = useStore(editor, (s) => s.tool);
  const color = useStore(editor, (s) => s.color);
  const stroke = useStore(editor, (s) => s.stroke);
  const undoable = useStore(editor, canUndo);
  const redoable = useStore(editor, canRedo);

  return (
    <div
      role="toolbar"
      aria-label="Tools"
      aria-orientation="vertical"
      data-layer="toolbar"
      class="glass chrome-in absolute flex flex-col gap-px rounded-2xl p-[3px]"
      style={{ left: px(x), top: px(y) }}
      onPointerDown={keepPress}
      onMouseDown={keepFocus}
    >
      {tools.map((t) => {
        const command = toolCommand(t.id);
        return (
          <IconButton
            key={t.id}
            icon={t.icon}
            title={tooltip(command)}
            pressed={tool === t.id}
            size={TOOL_BUTTON}
            iconSize={TOOL_ICON}
            onClick={() => onCommand(command)}
          />
        );
      })}
      <div class="mx-1.5 my-0.5 h-px shrink-0 bg-white/20" />
      <button
        type="button"
        title="Colour"
        aria-label="Colour"
        aria-expanded={popover === "colour"}
        class="glass-btn flex size-[26px] shrink-0 items-center justify-center rounded-full"
        onClick={() => onPopover("colour")}
      >
        <span
          class="block size-3.5 rounded-full"
          style={{
            background: color,
            boxShadow: "inset 0 0 0 1.5px rgba(255,255,255,0.85), 0 1px 3px rgba(0,0,0,0.4)",
          }}
        />
      </button>
      <button
        type="button"
        title="Stroke width & strength"
        aria-label="Stroke width"
        aria-expanded={popover === "stroke"}
        class="glass-btn flex size-[26px] shrink-0 items-center justify-center rounded-full"
        onClick={() => onPopover("stroke")}
      >
        <span
          class="block w-3 rounded-full bg-white"
          style={{ height: px(Math.max(2, Math.min(5, stroke))) }}
        />
      </button>
      <IconButton
        icon={undoCommand.icon!}
        title={tooltip(undoCommand)}
        disabled={!undoable}
        size={TOOL_BUTTON}
        iconSize={TOOL_ICON}
        onClick={() => onCommand(undoCommand)}
      />
      <IconButton
        icon={redoCommand.icon!}
        title={tooltip(redoCommand)}
        disabled={!redoable}
        size={TOOL_BUTTON}
        iconSize={TOOL_ICON}
        onClick={() => onCommand(redoCommand)}
      />
    </div>
  );
}
