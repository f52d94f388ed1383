import { api } from "../shell/api";
import { errorText } from "../shell/errors";
import type { HistoryItem } from "../shell/types";

/** What a load of the list ends in, as far as the page should know. */
export type ListOutcome =
  | {
      kind: "listed";
      items: HistoryItem[];
      /** Counts the lists shown so far; a thumbnail that failed in an earlier list is tried again. */
      listNumber: number;
    }
  | { kind: "failed"; error: string };

export interface HistoryLoader {
  load(): Promise<void>;
}

/**
 * Loads of the list overlap: the window can gain the focus while a delete's
 * reload is still out. Only the newest request reports, answer or failure,
 * so an older, slower answer can neither replace a fresher list nor cover the
 * newest one's failure.
 */
export function createHistoryLoader(report: (outcome: ListOutcome) => void): HistoryLoader {
  let newestRequest = 0;
  let listsShown = 0;
  return {
    async load() {
      const request = ++newestRequest;
      let outcome: ListOutcome;
      try {
        const items = await api.listHistory();
        if (request !== newestRequest) return;
        outcome = { kind: "listed", items, listNumber: ++listsShown };
      } catch (err) {
        if (request !== newestRequest) return;
        outcome = { kind: "failed", error: errorText(err) };
      }
      report(outcome);
    },
  };
}
