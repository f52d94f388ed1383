import { useStore } from "../shell/store";
import { stepRadius } from "./annotation";
import { px } from "./css";
import type { Hint, HintStore } from "./hintStore";
import { arrowHead } from "./tools/straight";
import { stepNumberColor } from "./tools/step";

const SHADOW = "drop-shadow(0 1px 2px rgba(0,0,0,0.45))";

/** A vector drawing of the given size with the previews' shadow. */
function Drawing({ w, h, children }: { w: number; h: number; children: preact.ComponentChildren }) {
  return (
    <svg width={w} height={h} viewBox={`0 0 ${w} ${h}`} style={{ filter: SHADOW, display: "block" }}>
      {children}
    </svg>
  );
}

/** A patch of texture seen through a blur or pixelate box. */
function EffectSample({ background, filter, size }: { background: string; filter?: string; size?: string }) {
  return (
    <div
      class="relative overflow-hidden"
      style={{ width: px(80), height: px(40), borderRadius: px(6), filter: SHADOW }}
    >
      <div class="absolute" style={{ inset: px(-16), background, backgroundSize: size, filter }} />
    </div>
  );
}

/** What the adjusted tool would draw with the hint's values. */
export function HintPreview({ hint }: { hint: Hint }) {
  const { kind, stroke, color } = hint;
  switch (kind) {
    case "pen":
    case "marker": {
      const e = kind === "marker" ? 4 * stroke : stroke;
      const W = Math.max(64, 3.2 * e);
      const H = Math.max(28, 1.6 * e + 12);
      const s = e / 2 + 2;
      return (
        <Drawing w={W} h={H}>
          <path
            d={`M ${s} ${0.68 * H} C ${0.32 * W} ${0.05 * H}, ${0.55 * W} ${0.95 * H}, ${W - s} ${0.32 * H}`}
            fill="none"
            stroke={color}
            stroke-width={e}
            stroke-linecap="round"
            stroke-linejoin="round"
            opacity={kind === "marker" ? 0.4 : 1}
          />
        </Drawing>
      );
    }
    case "line": {
      const W = Math.max(64, 3.5 * stroke);
      const H = stroke + 10;
      const a = stroke / 2 + 2;
      return (
        <Drawing w={W} h={H}>
          <line
            x1={a}
            y1={H / 2}
            x2={W - a}
            y2={H / 2}
            stroke={color}
            stroke-width={stroke}
            stroke-linecap="round"
          />
        </Drawing>
      );
    }
    case "arrow": {
      const e = arrowHead(stroke);
      const W = Math.max(72, 3 * stroke + 1.6 * e);
      const H = Math.max(stroke, e) + 10;
      const o = stroke / 2 + 2;
      const t = W - 2;
      return (
        <Drawing w={W} h={H}>
          <line
            x1={o}
            y1={H / 2}
            x2={t - e}
            y2={H / 2}
            stroke={color}
            stroke-width={stroke}
            stroke-linecap="round"
          />
          <polygon
            points={`${t},${H / 2} ${t - e},${H / 2 - e / 2} ${t - e},${H / 2 + e / 2}`}
            fill={color}
            stroke={color}
            stroke-width={stroke}
            stroke-linejoin="round"
          />
        </Drawing>
      );
    }
    case "rect":
    case "ellipse": {
      const w = Math.max(40, 3.2 * stroke);
      const h = Math.max(28, 2.4 * stroke);
      const outline = { fill: "none", stroke: color, "stroke-width": stroke };
      return (
        <Drawing w={w + stroke} h={h + stroke}>
          {kind === "rect" ? (
            <rect x={stroke / 2} y={stroke / 2} width={w} height={h} rx={2} {...outline} />
          ) : (
            <ellipse cx={(w + stroke) / 2} cy={(h + stroke) / 2} rx={w / 2} ry={h / 2} {...outline} />
          )}
        </Drawing>
      );
    }
    case "text":
      return (
        <div
          class="font-semibold"
          style={{ color, fontSize: px(hint.fontSize), lineHeight: 1, filter: SHADOW }}
        >
          Aa
        </div>
      );
    case "step": {
      const r = stepRadius(stroke);
      return (
        <Drawing w={2 * r + 4} h={2 * r + 4}>
          <circle cx={r + 2} cy={r + 2} r={r} fill={color} stroke="#fff" stroke-width={2} />
          <text
            x={r + 2}
            y={r + 2}
            text-anchor="middle"
            dominant-baseline="central"
            font-size={1.1 * r}
            font-weight={700}
            fill={stepNumberColor(color)}
          >
            1
          </text>
        </Drawing>
      );
    }
    case "blur":
      return (
        <EffectSample
          background="repeating-linear-gradient(90deg, #fff 0 6px, #6b7280 6px 10px, #e5e7eb 10px 16px, #374151 16px 20px)"
          filter={`blur(${Math.min(12, hint.strength / 2)}px)`}
        />
      );
    case "pixelate":
      return (
        <EffectSample
          background="repeating-conic-gradient(#d1d5db 0 25%, #4b5563 0 50%)"
          size={`${2 * hint.strength}px ${2 * hint.strength}px`}
        />
      );
    default:
      return null;
  }
}

/** Layer 8 of the overlay: the preview and the value, centred on the pointer. */
export function HintView({ hints }: { hints: HintStore }) {
  const hint = useStore(hints, (s) => s.hint);
  if (!hint) return null;
  return (
    <div
      data-layer="hint"
      class="pointer-events-none absolute flex -translate-x-1/2 -translate-y-1/2 flex-col items-center gap-1.5"
      style={{ left: px(hint.x), top: px(hint.y) }}
    >
      <div class="glass flex items-center justify-center p-2.5" style={{ borderRadius: px(18) }}>
        <HintPreview hint={hint} />
      </div>
      <div class="glass-chip rounded-full px-2.5 py-0.5 text-[11px] font-semibold whitespace-nowrap text-white tabular-nums">
        {hint.label}
      </div>
    </div>
  );
}
