import { useLayoutEffect } from "preact/hooks";
import { isMac } from "../shell/platform";
import { formatAccelerator, toAccelerator } from "./accelerator";

/**
 * While `active`, takes every key press before the focused control sees it, so
 * Tab, Enter or Space cannot move the focus or press a button mid-recording.
 * Escape ends without a result; keys that cannot be a hotkey are swallowed and
 * recording goes on.
 */
export function useKeyRecording(
  active: boolean,
  onRecorded: (accelerator: string) => void,
  onStop: () => void,
) {
  useLayoutEffect(() => {
    if (!active) return;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      if (event.key === "Escape") {
        onStop();
        return;
      }
      const accelerator = toAccelerator(event, isMac);
      if (accelerator !== null) onRecorded(accelerator);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [active, onRecorded, onStop]);
}

/**
 * One hotkey: a button that shows the accelerator and toggles recording, and a
 * "Clear" button when there is something to clear. Named after its row, so
 * "Capture area" finds the button whatever it currently shows.
 */
export function HotkeyRecorder({
  id,
  labelId,
  label,
  value,
  recording,
  onToggle,
  onClear,
}: {
  id: string;
  labelId: string;
  label: string;
  value: string;
  recording: boolean;
  onToggle: () => void;
  onClear: () => void;
}) {
  return (
    <>
      <button
        id={id}
        type="button"
        aria-labelledby={`${labelId} ${id}`}
        aria-pressed={recording}
        onClick={onToggle}
        class={`min-w-40 cursor-pointer rounded-lg border px-3 py-1.5 text-left font-mono text-sm ${
          recording
            ? "border-neutral-500 ring-2 ring-neutral-400/30"
            : "border-black/10 bg-white dark:border-white/10 dark:bg-white/5"
        }`}
      >
        {recording ? "Press keys… (Esc)" : formatAccelerator(value, isMac)}
      </button>
      {value !== "" && (
        <button
          type="button"
          aria-label={`Clear ${label}`}
          onClick={onClear}
          class="ml-2 cursor-pointer text-xs opacity-60 hover:opacity-100"
        >
          Clear
        </button>
      )}
    </>
  );
}
