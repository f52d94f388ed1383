import { useStore } from "../shell/store";
import { keepPress } from "./ActionBar";
import { palette, strokeSizes } from "./annotation";
import { px } from "./css";
import type { EditorStore } from "./editorStore";
import type { PopoverKind } from "./ToolBar";

export interface PopoverProps {
  kind: PopoverKind;
  left: number;
  top: number;
  editor: EditorStore;
  onClose: () => void;
}

function ColourPanel({ editor, onClose }: { editor: EditorStore; onClose: () => void }) {
  const color = useStore(editor, (s) => s.color);
  return (
    <div class="grid grid-cols-4 gap-2.5">
      {palette.map((c) => (
        <button
          key={c}
          type="button"
          title={c}
          aria-label={c}
          aria-pressed={c === color}
          class="size-9 rounded-full transition hover:scale-110"
          style={{
            background: c,
            boxShadow:
              c === color
                ? "0 0 0 2px rgba(255,255,255,0.95), 0 2px 6px rgba(0,0,0,0.4)"
                : "inset 0 0 0 1px rgba(255,255,255,0.35), 0 1px 3px rgba(0,0,0,0.3)",
          }}
          onClick={() => {
            editor.getState().setColor(c);
            onClose();
          }}
        />
      ))}
      <label class="glass-btn col-span-4 mt-1 flex cursor-pointer items-center justify-between gap-2 rounded-full px-3 py-1.5">
        Custom colour
        <input
          type="color"
          aria-label="Custom colour"
          // the picker speaks lower case; stored colours are upper case, so that
          // comparisons such as the step number's colour hold
          value={color.toLowerCase()}
          class="h-6 w-8 cursor-pointer border-0 bg-transparent p-0"
          onInput={(e) => editor.getState().setColor(e.currentTarget.value.toUpperCase())}
        />
      </label>
    </div>
  );
}

function StrokePanel({ editor }: { editor: EditorStore }) {
  const stroke = useStore(editor, (s) => s.stroke);
  const strength = useStore(editor, (s) => s.strength);
  return (
    <div class="flex flex-col gap-3">
      <div role="group" aria-label="Stroke width" class="glass-inset flex rounded-full p-1">
        {strokeSizes.map((size) => (
          <button
            key={size.label}
            type="button"
            aria-pressed={size.value === stroke}
            class={`flex-1 rounded-full py-1.5 font-semibold ${size.value === stroke ? "glass-selected" : "hover:bg-white/10"}`}
            onClick={() => editor.getState().setStroke(size.value)}
          >
            {size.label}
          </button>
        ))}
      </div>
      <label class="flex flex-col gap-1 px-1">
        <span class="text-white/75">Blur / pixelate strength</span>
        <input
          type="range"
          min={4}
          max={32}
          step={1}
          value={strength}
          class="w-full accent-white"
          onInput={(e) => editor.getState().setStrength(Number(e.currentTarget.value))}
        />
      </label>
    </div>
  );
}

/** The colour palette or the stroke and strength panel, beside the tool bar. */
export function Popover({ kind, left, top, editor, onClose }: PopoverProps) {
  return (
    <div
      role="dialog"
      aria-label={kind === "colour" ? "Colour" : "Stroke width & strength"}
      data-layer="popover"
      class="glass chrome-in absolute p-3 text-xs text-white"
      style={{ left: px(left), top: px(top), width: px(200), borderRadius: px(22) }}
      onPointerDown={keepPress}
    >
      {kind === "colour" ? (
        <ColourPanel editor={editor} onClose={onClose} />
      ) : (
        <StrokePanel editor={editor} />
      )}
    </div>
  );
}
