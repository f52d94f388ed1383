import { afterEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../shell/types";
import { createSettingsSave, type SaveProgress } from "./settingsSave";

const EDITED: Settings = {
  hotkeyArea: "CmdOrCtrl+Shift+A",
  hotkeyFullscreen: "PrintScreen",
  hotkeyWindow: "",
  saveFolder: "/home/u/Pictures",
  fileNamePattern: "Shot {YYYY}",
  format: "jpg",
  jpgQuality: 80,
  afterCaptureDefault: "save",
  autoSaveCopies: false,
  launchAtLogin: false,
  showSizeLabel: true,
  defaultColor: "#ef4444",
  defaultStroke: 4,
};

/** A core whose `set_settings` answers wait until the test sends them. */
function fakeCore() {
  const sent: unknown[] = [];
  const answers: ((status: number, body: unknown) => void)[] = [];
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    expect(url).toBe("ipc://localhost/set_settings");
    sent.push(JSON.parse(init.body as string));
    return new Promise<Response>((resolve) =>
      answers.push((status, body) => resolve(new Response(JSON.stringify(body), { status }))),
    );
  });
  return {
    sent,
    answer: (n: number, status: number, body: unknown) => answers[n]!(status, body),
    answerAll: (status: number, body: unknown) => answers.forEach((answer) => answer(status, body)),
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("saving settings", () => {
  it.each<[string, number, unknown, SaveProgress]>([
    [
      "a stored record",
      200,
      { ...EDITED, saveFolder: "/home/u/Pictures/Pictavo" },
      { kind: "saved", stored: { ...EDITED, saveFolder: "/home/u/Pictures/Pictavo" } },
    ],
    [
      "a refused hotkey",
      400,
      "Hotkey CmdOrCtrl+Shift+A is taken",
      { kind: "failed", error: "Hotkey CmdOrCtrl+Shift+A is taken" },
    ],
  ])("a double click sends one save and reports %s once", async (_, status, body, end) => {
    const core = fakeCore();
    const progress: SaveProgress[] = [];
    const saver = createSettingsSave((p) => progress.push(p));
    const clicks = [saver.save(EDITED), saver.save({ ...EDITED, jpgQuality: 90 })];
    expect(core.sent).toEqual([{ settings: EDITED }]);
    core.answerAll(status, body);
    await Promise.all(clicks);
    expect(progress).toEqual([{ kind: "started" }, end]);
  });

  it("saves again once the answer is in, after a success or a failure", async () => {
    const core = fakeCore();
    const saver = createSettingsSave(() => {});
    const failing = saver.save(EDITED);
    core.answer(0, 400, "boom");
    await failing;
    const next = saver.save(EDITED);
    core.answer(1, 200, EDITED);
    await next;
    const last = saver.save(EDITED);
    core.answer(2, 200, EDITED);
    await last;
    expect(core.sent).toHaveLength(3);
  });
});
