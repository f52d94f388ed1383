// Saving settings while the window manager holds PrintScreen: whatever the save's outcome, the
// fallback area hotkey Ctrl+Shift+2 goes on capturing.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chooseTrayItem,
  findWindowsTitled,
  key,
  launch,
  logLineRegex,
  logMark,
  pixelBox,
  startDesktop,
  startTrayHost,
  trayIcons,
  typeText,
  waitFor,
  waitForLog,
  windowPixels,
} from "./harness.mjs";

const FALLBACK_TOAST = logLineRegex(
  "pictavo_lib::overlay",
  "INFO",
  "toast: PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)",
);
const AREA_REQUESTED = logLineRegex("pictavo_lib", "INFO", "capture requested: mode=area delay_s=0");

function readJson(file) {
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : undefined;
}

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;
// The footer: Save filled near-black once enabled; the status text red after a failure.
const footer = (pixels) => ({ x: 0, y: pixels.height - 60, width: pixels.width, height: 60 });
const enabledSave = (pixels) => pixelBox(pixels, (r, g, b) => r < 40 && g < 40 && b < 40, footer(pixels));
const disabledSave = (pixels) =>
  pixelBox(pixels, (r, g, b) => near(r, 156, 12) && near(g, 156, 12) && near(b, 157, 12), footer(pixels));
const errorShown = (pixels) => {
  const box = pixelBox(pixels, (r, g, b) => r > 200 && g < 110 && b < 110, footer(pixels));
  return box && box.count > 20;
};

/** Starts the program under openbox, which holds PrintScreen, and opens its Settings page. */
async function startWithFallback() {
  const desktop = await startDesktop({ windowManager: true });
  await startTrayHost(desktop);
  const since = logMark(desktop);
  const app = launch(desktop);
  await waitForLog(desktop, FALLBACK_TOAST, { since, timeout: 20000 });
  await waitFor(async () => (await trayIcons(desktop, app)).length, 20000, { what: "the tray icon" });
  await chooseTrayItem(desktop, app, "Settings…");
  const [window] = await waitFor(
    async () => {
      const ids = await findWindowsTitled(desktop, "Pictavo Settings");
      return ids.length && ids;
    },
    20000,
    { what: "the Settings window" },
  );
  await waitFor(async () => disabledSave(await windowPixels(desktop, window)), 20000, {
    what: "the loaded Settings page",
  });
  return { desktop, window };
}

/** The overlay is the program's one override-redirect window. */
async function overlays(desktop) {
  const ids = [];
  for (const id of await findWindowsTitled(desktop, "Pictavo")) {
    const { stdout } = await desktop.run("xwininfo", ["-id", String(id)]);
    if (/Override Redirect State: yes/.test(stdout)) ids.push(id);
  }
  return ids;
}

// Under openbox an overlay cannot be cancelled by a key here, so each save gets a desktop
// of its own and ends with the overlay up.
const SAVES = [
  {
    name: "a save that leaves the hotkeys alone succeeds",
    // Area, its Clear, full screen, its Clear, window, its Clear, save folder, Choose…, file name.
    edit: { tabs: 9, keys: ["End"], text: " kept" },
    async saved(page, settingsFile) {
      const stored = await waitFor(() => readJson(settingsFile)?.settings, 10000, { what: "settings.json" });
      assert.equal(stored.fileNamePattern, "Pictavo {YYYY-MM-DD} at {HH.mm.ss} kept");
      assert.equal(stored.hotkeyArea, "PrintScreen");
    },
  },
  {
    name: "a save that asks for the taken PrintScreen with a new full-screen hotkey fails",
    edit: { tabs: 3, keys: ["Return", "ctrl+alt+9"] },
    async saved(page, settingsFile) {
      await waitFor(async () => errorShown(await page()), 10000, { what: "the save's error on the page" });
      assert.equal(readJson(settingsFile), undefined, "the failed save wrote settings.json");
    },
  },
];

for (const c of SAVES) {
  describe(`after the PrintScreen fallback, ${c.name}`, () => {
    let desktop;
    let window;

    before(async () => {
      ({ desktop, window } = await startWithFallback());
    });

    after(async () => {
      await desktop?.close();
    });

    // Relative to the window itself: under openbox the geometry xdotool reports for a
    // framed window is not where its pixels are.
    const clickInWindow = (x, y) =>
      desktop.run("xdotool", [
        "mousemove",
        "--window",
        String(window),
        "--sync",
        String(x),
        String(y),
        "click",
        "1",
      ]);

    test("and Ctrl+Shift+2 still starts an area capture", async () => {
      // A click on the title puts the focus navigation at the top of the page.
      await clickInWindow(40, 33);
      await key(desktop, ...Array(c.edit.tabs).fill("Tab"), ...c.edit.keys);
      if (c.edit.text) await typeText(desktop, c.edit.text);
      const save = await waitFor(async () => enabledSave(await windowPixels(desktop, window)), 10000, {
        what: "Save to be enabled",
      });
      await clickInWindow(save.x + save.width - 16, save.y + Math.floor(save.height / 2));
      await c.saved(() => windowPixels(desktop, window), path.join(desktop.dataDir, "settings.json"));

      const since = logMark(desktop);
      await key(desktop, "ctrl+shift+2");
      await waitForLog(desktop, AREA_REQUESTED, { since });
      await waitFor(async () => (await overlays(desktop)).length === 1, 20000, { what: "the area overlay" });
    });
  });
}
