import { Zap } from "lucide-preact";
import { useEffect } from "preact/hooks";
import { logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";
import { shell } from "../shell/shell";

/** How long a toast stays before its window goes away. */
export const TOAST_LIFETIME_MS = 1900;

/** The message the core put into the address fragment, percent-decoded. */
export function toastMessage(hash: string): string {
  const encoded = hash.startsWith("#") ? hash.slice(1) : hash;
  try {
    return decodeURIComponent(encoded);
  } catch {
    return encoded; // a malformed escape shows as written rather than nothing
  }
}

export function ToastPage({ label }: PageProps) {
  const message = toastMessage(window.location.hash);

  useEffect(() => {
    void logInfo(`page toast ready, label=${label}`);
    const timer = setTimeout(() => {
      shell.destroyWindow().catch(() => undefined);
    }, TOAST_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [label]);

  return (
    <main class="flex h-full items-center justify-center p-1">
      <div
        role="status"
        data-window-shape
        class="flex max-w-full animate-toast-in items-center gap-2 rounded-full bg-neutral-900/92 px-4 py-2 text-sm font-medium text-white shadow-lg ring-1 ring-white/10"
      >
        <Zap size={15} class="shrink-0" fill="white" stroke="white" aria-hidden="true" />
        <span class="truncate">{message}</span>
      </div>
    </main>
  );
}
