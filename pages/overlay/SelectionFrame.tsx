import type { TargetedPointerEvent } from "preact";
import { handleNames, type HandleName, type Rect } from "../shell/geometry";
import { SIZE_LABEL_HEIGHT } from "./sizeLabel";
import { boxStyle, px } from "./css";

const CURSORS: Record<HandleName, string> = {
  n: "ns-resize",
  s: "ns-resize",
  e: "ew-resize",
  w: "ew-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
  nw: "nwse-resize",
  se: "nwse-resize",
};

/** Edge bands 8 px wide centred on each edge, relative to the selection's corner. */
function band(edge: "n" | "s" | "w" | "e", w: number, h: number) {
  switch (edge) {
    case "n":
      return boxStyle({ x: 0, y: -4, w, h: 8 });
    case "s":
      return boxStyle({ x: 0, y: h - 4, w, h: 8 });
    case "w":
      return boxStyle({ x: -4, y: 0, w: 8, h });
    case "e":
      return boxStyle({ x: w - 4, y: 0, w: 8, h });
  }
}

function handleCentre(name: HandleName, w: number, h: number) {
  const x = name.includes("w") ? 0 : name.includes("e") ? w : w / 2;
  const y = name.includes("n") ? 0 : name.includes("s") ? h : h / 2;
  return { left: px(x - 5), top: px(y - 5) };
}

export interface SelectionFrameProps {
  selection: Rect;
  /** Off while a selection is being dragged out. */
  grips: boolean;
  onGripPress: (handle: HandleName, e: TargetedPointerEvent<HTMLElement>) => void;
}

/** The outline of the selection with its edge bands and eight resize handles. */
export function SelectionFrame({ selection: s, grips, onGripPress }: SelectionFrameProps) {
  return (
    <div
      data-layer="selection"
      class="pointer-events-none absolute"
      style={{
        ...boxStyle(s),
        outline: "1px solid rgba(170,170,178,0.95)",
        boxShadow: "0 0 0 1px rgba(0,0,0,0.25)",
      }}
    >
      {grips &&
        (["n", "s", "w", "e"] as const).map((edge) => (
          <div
            key={edge}
            data-grip={edge}
            class="pointer-events-auto absolute"
            style={{ ...band(edge, s.w, s.h), cursor: CURSORS[edge] }}
            onPointerDown={(e) => onGripPress(edge, e)}
          />
        ))}
      {grips &&
        handleNames.map((name) => (
          <div
            key={name}
            data-grip={name}
            class="pointer-events-auto absolute size-2.5 rounded-full border border-neutral-400 bg-white"
            style={{
              ...handleCentre(name, s.w, s.h),
              cursor: CURSORS[name],
              boxShadow: "0 1px 3px rgba(0,0,0,0.35)",
            }}
            onPointerDown={(e) => onGripPress(name, e)}
          />
        ))}
    </div>
  );
}

/** The selection's size in physical pixels, as a chip. */
export function SizeLabel({ text, x, y }: { text: string; x: number; y: number }) {
  return (
    <div
      data-layer="size-label"
      class="glass-chip pointer-events-none absolute rounded-full px-2.5 font-mono text-[11px] leading-[20px] font-medium whitespace-nowrap text-white"
      style={{ left: px(x), top: px(y), height: px(SIZE_LABEL_HEIGHT) }}
    >
      {text}
    </div>
  );
}
