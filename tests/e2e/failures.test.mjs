// Failures after the overlays have closed: the overlay page is gone by then, so the log and a
// toast are all the user gets.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  findLogLines,
  key,
  launch,
  logLineRegex,
  logMark,
  movePointer,
  openAreaOverlay,
  startDesktop,
  waitFor,
  waitForLog,
} from "./harness.mjs";

const STARTING = /\] Pictavo starting, session=/;
const BACKGROUND = [0x33, 0x66, 0x99];
const SELECTION = { x: 200, y: 200, width: 300, height: 200 };

/** [r, g, b] of one screen pixel. */
async function screenPixel(desktop, x, y) {
  const { stdout } = await desktop.run(
    "import",
    ["-window", "root", "-crop", `1x1+${x}+${y}`, "+repage", "-depth", "8", "rgb:-"],
    { encoding: "buffer" },
  );
  return [...stdout];
}

/**
 * Drags out SELECTION; the button goes up once the far corner shows the undimmed background,
 * since the page takes no position from a release.
 */
async function selectArea(desktop) {
  const { x, y, width, height } = SELECTION;
  await movePointer(desktop, x, y);
  await desktop.run("xdotool", ["mousedown", "1"]);
  const steps = 6;
  for (let i = 1; i <= steps; i++)
    await movePointer(desktop, x + Math.round((width * i) / steps), y + Math.round((height * i) / steps));
  await waitFor(
    async () => {
      const seen = await screenPixel(desktop, x + width - 2, y + height - 2);
      return seen.every((v, c) => Math.abs(v - BACKGROUND[c]) <= 2);
    },
    10000,
    { what: "the selection to reach its far corner" },
  );
  await desktop.run("xdotool", ["mouseup", "1"]);
}

describe("a save folder that cannot be written", () => {
  let desktop;
  let blocker;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 720 });
    await desktop.run("xsetroot", ["-solid", "#336699"]);
    // A regular file where a folder should be: even root cannot create folders under it.
    blocker = path.join(desktop.home, "not-a-folder");
    fs.writeFileSync(blocker, "x");
    fs.mkdirSync(desktop.dataDir, { recursive: true });
    fs.writeFileSync(
      path.join(desktop.dataDir, "settings.json"),
      JSON.stringify({ settings: { saveFolder: path.join(blocker, "Pictavo") } }),
    );
    const since = logMark(desktop);
    launch(desktop);
    await waitForLog(desktop, STARTING, { since });
  });

  after(async () => {
    await desktop?.close();
  });

  test("Ctrl+S on the area overlay logs the error and shows it as a toast, and writes nothing", async () => {
    const since = await openAreaOverlay(desktop);
    await selectArea(desktop);
    await key(desktop, "ctrl+s");

    const failed = await waitForLog(
      desktop,
      logLineRegex("pictavo_lib", "ERROR", "capture failed: Not a directory"),
      { since },
    );
    await waitForLog(
      desktop,
      logLineRegex("pictavo_lib::overlay", "INFO", "toast: Capture failed: Not a directory"),
      { since },
    );
    await waitForLog(desktop, /page toast ready, label=toast-/, { since });
    assert.equal(findLogLines(desktop, /\[ERROR\]/, { since }).join("\n"), failed);
    assert.equal(fs.readFileSync(blocker, "utf8"), "x");
    const historyFile = path.join(desktop.dataDir, "history.json");
    const items = fs.existsSync(historyFile) ? JSON.parse(fs.readFileSync(historyFile, "utf8")) : [];
    assert.deepEqual(items, []);
  });
});
