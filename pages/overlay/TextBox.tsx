import { useLayoutEffect, useRef } from "preact/hooks";
import { useStore } from "../shell/store";
import { textFontSize } from "./annotation";
import { px } from "./css";
import type { Overlay } from "./overlayController";
import { TEXT_FONT_FAMILY } from "./tools/text";

/** Wide enough for the longest line at this font size. */
export function textBoxWidth(value: string, fontSize: number): number {
  const longest = Math.max(...value.split("\n").map((line) => line.length));
  return Math.max(90, longest * fontSize * 0.62 + 20);
}

/**
 * Layer 6 of the overlay: the multi-line field where a text annotation is typed.
 * Its keys stay in it; Enter adds the text, Shift+Enter breaks the line, Escape
 * drops it, and losing the focus adds it.
 */
export function TextBox({ overlay }: { overlay: Overlay }) {
  const edit = useStore(overlay.state, (s) => s.textEdit);
  const selection = useStore(overlay.state, (s) => s.selection);
  // it follows the store while open: a colour or stroke picked meanwhile shows at once
  const color = useStore(overlay.editor, (s) => s.color);
  const stroke = useStore(overlay.editor, (s) => s.stroke);
  const field = useRef<HTMLTextAreaElement>(null);
  const id = edit?.id;

  useLayoutEffect(() => {
    if (id === undefined) return;
    field.current?.focus();
    // again on the next turn, should the press that opened it still move the focus
    const timer = setTimeout(() => {
      if (field.current && document.activeElement !== field.current) field.current.focus();
    }, 0);
    return () => clearTimeout(timer);
  }, [id]);

  if (!edit || !selection) return null;
  const fontSize = textFontSize(stroke);

  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      overlay.dropText();
    } else if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      overlay.commitText(edit.id);
    }
  };

  return (
    <textarea
      ref={field}
      data-layer="textbox"
      value={edit.value}
      placeholder="Type…"
      rows={Math.max(1, edit.value.split("\n").length)}
      spellcheck={false}
      class="absolute resize-none overflow-hidden rounded-md border border-dashed border-white/80 bg-black/25 px-1 outline-none placeholder:text-white/50"
      style={{
        left: px(selection.x + edit.x),
        top: px(selection.y + edit.y - 0.15 * fontSize),
        width: px(textBoxWidth(edit.value, fontSize)),
        color,
        fontSize: px(fontSize),
        fontWeight: 600,
        lineHeight: 1.25,
        fontFamily: TEXT_FONT_FAMILY,
      }}
      onInput={(e) => overlay.editText(e.currentTarget.value)}
      onKeyDown={onKeyDown}
      onKeyUp={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onBlur={() => overlay.commitText(edit.id)}
    />
  );
}
