import { useId } from "preact/hooks";

/**
 * An on/off setting. The whole row is the label, so a click anywhere on it
 * flips the switch (the label forwards the click to its button).
 */
export function SwitchRow({
  label,
  on,
  onChange,
}: {
  label: string;
  on: boolean;
  onChange: (on: boolean) => void;
}) {
  const textId = useId();
  return (
    <label class="flex cursor-pointer items-center justify-between gap-4 text-sm">
      <span id={textId}>{label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-labelledby={textId}
        onClick={() => onChange(!on)}
        class={`relative h-6 w-10 shrink-0 cursor-pointer rounded-full transition-colors ${
          on ? "bg-neutral-800 dark:bg-neutral-300" : "bg-black/15 dark:bg-white/20"
        }`}
      >
        <span
          aria-hidden="true"
          class={`absolute top-0.5 size-5 rounded-full bg-white shadow-sm transition-all ${on ? "left-4.5" : "left-0.5"}`}
        />
      </button>
    </label>
  );
}
