import { api } from "../shell/api";
import { errorText } from "../shell/errors";
import type { Settings } from "../shell/types";

/** How a save goes, step by step. */
export type SaveProgress =
  { kind: "started" } | { kind: "saved"; stored: Settings } | { kind: "failed"; error: string };

export interface SettingsSave {
  /** Sends the record unless a save is still under way, which the call then leaves alone. */
  save(edited: Settings): Promise<void>;
}

/**
 * One save at a time. A double click on Save would otherwise send the record
 * twice and have the core register every hotkey twice over; the second click
 * can come before the page has redrawn the button disabled.
 */
export function createSettingsSave(report: (progress: SaveProgress) => void): SettingsSave {
  let saving = false;
  return {
    async save(edited) {
      if (saving) return;
      saving = true;
      report({ kind: "started" });
      let end: SaveProgress;
      try {
        end = { kind: "saved", stored: await api.setSettings(edited) };
      } catch (err) {
        end = { kind: "failed", error: errorText(err) };
      } finally {
        saving = false;
      }
      report(end);
    },
  };
}
