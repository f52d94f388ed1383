import { palette } from "../shell/palette";

/** The annotation colours as round swatches; the current one carries the strong ring. */
export function ColorSwatches({
  value,
  onChange,
  labelledBy,
}: {
  value: string;
  onChange: (color: string) => void;
  labelledBy: string;
}) {
  // the core keeps the colour as typed, so "#ff3b30" still marks the red swatch
  const current = value.toUpperCase();
  return (
    <div role="group" aria-labelledby={labelledBy} class="flex items-center gap-1.5">
      {palette.map((color) => {
        const selected = color === current;
        return (
          <button
            key={color}
            type="button"
            title={color}
            aria-label={color}
            aria-pressed={selected}
            onClick={() => onChange(color)}
            style={{ backgroundColor: color }}
            class={`size-6 cursor-pointer rounded-full ring-2 ${
              selected ? "ring-neutral-900 dark:ring-white" : "ring-black/10 dark:ring-white/15"
            }`}
          />
        );
      })}
    </div>
  );
}
