import { useEffect, useState } from "preact/hooks";
import { api } from "../shell/api";
import { errorText } from "../shell/errors";
import { logError, logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";

const STEPS: [lead: string, bold: string][] = [
  ["Click ", "Open System Settings"],
  ["Go to ", "Privacy & Security → Screen & System Audio Recording"],
  ["Turn on ", "Pictavo"],
  ["Come back and click ", "Restart Pictavo"],
];

export function PermissionPage({ label }: PageProps) {
  const [granted, setGranted] = useState(false);

  useEffect(() => {
    void logInfo(`page permission ready, label=${label}`);
    // The user grants the permission in another window, so coming back is the moment to ask again.
    const check = () => {
      api
        .checkScreenPermission()
        .then(setGranted, (err) => logError(`permission check failed: ${errorText(err)}`));
    };
    check();
    window.addEventListener("focus", check);
    return () => window.removeEventListener("focus", check);
  }, [label]);

  const run = (what: string, command: () => Promise<unknown>) => {
    command().catch((err) => logError(`${what} failed: ${errorText(err)}`));
  };

  return (
    <main class="flex h-full flex-col gap-5 p-8">
      <div class="flex items-center gap-3">
        <div class="flex size-10 shrink-0 items-center justify-center rounded-xl bg-neutral-900 text-xl text-white shadow-[inset_0_1px_0_rgba(255,255,255,0.25)] dark:bg-white/15">
          ⚡
        </div>
        <h1 class="text-lg font-semibold">Allow Pictavo to record the screen</h1>
      </div>
      <p class="text-sm leading-relaxed opacity-80">
        macOS needs your permission before Pictavo can take screenshots. Without it, captures only show your
        wallpaper.
      </p>
      <ol class="list-decimal space-y-1.5 pl-5 text-sm">
        {STEPS.map(([lead, bold]) => (
          <li key={bold}>
            {lead}
            <b>{bold}</b>.
          </li>
        ))}
      </ol>
      {granted && (
        <div role="status" class="rounded-lg bg-green-500/10 px-3 py-2 text-sm text-green-600">
          Permission granted. Restart Pictavo to start capturing.
        </div>
      )}
      <div class="mt-auto flex justify-end gap-2">
        <button
          type="button"
          class="btn"
          onClick={() => run("screen permission request", api.requestScreenPermission)}
        >
          Open System Settings
        </button>
        <button type="button" class="btn-primary" onClick={() => run("restart", api.restartApp)}>
          Restart Pictavo
        </button>
      </div>
    </main>
  );
}
