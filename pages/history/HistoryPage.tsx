import { useEffect } from "preact/hooks";
import { logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";

/** Placeholder until the history page is built. */
export function HistoryPage({ label }: PageProps) {
  useEffect(() => {
    void logInfo(`page history ready, label=${label}`);
  }, [label]);

  return (
    <main class="flex h-full items-center justify-center">
      <h1 class="text-lg font-semibold">History</h1>
    </main>
  );
}
