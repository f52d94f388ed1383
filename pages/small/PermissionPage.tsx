import { useEffect } from "preact/hooks";
import { logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";

/** Placeholder until the permission page is built. */
export function PermissionPage({ label }: PageProps) {
  useEffect(() => {
    void logInfo(`page permission ready, label=${label}`);
  }, [label]);

  return (
    <main class="flex h-full items-center justify-center">
      <h1 class="text-lg font-semibold">Permission</h1>
    </main>
  );
}
