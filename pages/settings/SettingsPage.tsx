import { useEffect } from "preact/hooks";
import { logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";

/** Placeholder until the settings page is built. */
export function SettingsPage({ label }: PageProps) {
  useEffect(() => {
    void logInfo(`page settings ready, label=${label}`);
  }, [label]);

  return (
    <main class="flex h-full items-center justify-center">
      <h1 class="text-lg font-semibold">Settings</h1>
    </main>
  );
}
