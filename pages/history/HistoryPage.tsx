import { FolderOpen } from "lucide-preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import { api } from "../shell/api";
import { errorText } from "../shell/errors";
import { logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";
import { useTimedText } from "../shell/timedText";
import type { HistoryItem } from "../shell/types";
import { createHistoryLoader } from "./historyLoader";
import { HistoryTile, type TileActions } from "./HistoryTile";

/** How long "Copied" stays in the header. */
export const NOTICE_MS = 1500;

export function HistoryPage({ label }: PageProps) {
  const [items, setItems] = useState<HistoryItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, showNotice] = useTimedText(NOTICE_MS);
  const [listNumber, setListNumber] = useState(0);
  // the last list stays when a load fails
  const [loader] = useState(() =>
    createHistoryLoader((outcome) => {
      if (outcome.kind === "failed") return setError(outcome.error);
      setItems(outcome.items);
      setListNumber(outcome.listNumber);
    }),
  );
  const load = loader.load;

  useEffect(() => {
    void logInfo(`page history ready, label=${label}`);
    void load();
    // a capture taken while the window was in the background shows up when it comes to the front
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [label, load]);

  /** Runs a command on the user's behalf; true when it succeeded. */
  const run = useCallback(
    async (action: () => Promise<unknown>, successText?: string) => {
      setError(null);
      try {
        await action();
      } catch (err) {
        setError(errorText(err));
        return false;
      }
      if (successText) showNotice(successText);
      return true;
    },
    [showNotice],
  );

  const actions: TileActions = {
    open: (id) => void run(() => api.openHistoryItem(id)),
    copy: (id) => void run(() => api.copyHistoryItem(id), "Copied"),
    reveal: (id) => void run(() => api.revealInFolder(id)),
    remove: (id) =>
      void run(() => api.deleteHistoryItem(id)).then((deleted) => {
        if (deleted) void load();
      }),
  };

  return (
    <div class="flex h-full scheme-light-dark flex-col">
      <header class="flex items-center gap-3 border-b border-black/5 px-6 py-4 dark:border-white/10">
        <h1 class="min-w-0 flex-1 text-lg font-semibold">History</h1>
        {notice && (
          <span role="status" class="text-sm text-green-600">
            {notice}
          </span>
        )}
        {error && (
          <span role="alert" class="text-sm text-red-500">
            {error}
          </span>
        )}
        <button type="button" class="btn cursor-pointer" onClick={() => void run(() => api.openSaveFolder())}>
          <FolderOpen size={15} aria-hidden="true" />
          {" Open save folder"}
        </button>
      </header>
      <main class="flex-1 overflow-y-auto p-6">
        {items === null ? (
          <p class="text-sm opacity-60">Loading…</p>
        ) : items.length === 0 ? (
          <p class="mt-24 text-center text-sm opacity-60">
            No screenshots yet. Press your capture shortcut to take one.
          </p>
        ) : (
          <ul aria-label="Screenshots" class="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-4">
            {items.map((item) => (
              <HistoryTile key={item.id} item={item} listNumber={listNumber} actions={actions} />
            ))}
          </ul>
        )}
      </main>
    </div>
  );
}
