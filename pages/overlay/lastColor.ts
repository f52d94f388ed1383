// The colour last picked in any overlay, kept in the web view's local storage so
// the next capture starts with it.

export const LAST_COLOR_KEY = "pictavo.lastColor";

/** Reaching localStorage itself can throw (storage disabled), not only using it. */
function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored colour, or null when none is stored or the storage is unreadable. */
export function readLastColor(): string | null {
  try {
    return storage()?.getItem(LAST_COLOR_KEY) ?? null;
  } catch {
    return null;
  }
}

/** A failed write only means the next capture starts with the setting's colour. */
export function writeLastColor(color: string): void {
  try {
    storage()?.setItem(LAST_COLOR_KEY, color);
  } catch {
    // ignored on purpose
  }
}
