import { useEffect } from "preact/hooks";
import { logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";

/** Placeholder until the toast page is built. */
export function ToastPage({ label }: PageProps) {
  useEffect(() => {
    void logInfo(`page toast ready, label=${label}`);
  }, [label]);

  return (
    <main class="flex h-full items-center justify-center">
      <h1 class="glass-chip rounded-xl px-3 py-1 text-sm font-medium text-white">Toast</h1>
    </main>
  );
}
