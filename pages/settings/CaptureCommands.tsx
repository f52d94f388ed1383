import { api } from "../shell/api";
import { errorText } from "../shell/errors";
import { CAPTURE_COMMANDS } from "./shortcutNote";

/**
 * The commands to bind in the desktop's keyboard settings, each selectable and with a button
 * that puts it on the clipboard: where the desktop owns the keys, this is how to get one.
 */
export function CaptureCommands({
  onCopied,
  onFailed,
}: {
  onCopied: (text: string) => void;
  onFailed: (text: string) => void;
}) {
  const copy = (command: string) =>
    api.copyText(command).then(
      () => onCopied(`Copied “${command}”`),
      (err) => onFailed(errorText(err)),
    );
  return (
    <ul aria-label="Commands for desktop shortcuts" class="flex flex-col gap-1.5">
      {CAPTURE_COMMANDS.map((command) => (
        <li key={command} class="flex items-center gap-2">
          <code class="input min-w-0 flex-1 font-mono text-sm select-all">{command}</code>
          <button
            type="button"
            class="btn cursor-pointer"
            aria-label={`Copy ${command}`}
            onClick={() => void copy(command)}
          >
            Copy
          </button>
        </li>
      ))}
    </ul>
  );
}
