// The Settings and History windows opened from the tray and driven like a user would: keys
// and clicks through xdotool, effects read from the log, the files, the clipboard and the
// pixels on screen.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chooseTrayItem,
  click,
  findLogLines,
  findWindowsTitled,
  focusRoot,
  key,
  launch,
  logLineRegex,
  logMark,
  pixelBox,
  readClipboard,
  samePixels,
  startDesktop,
  startTrayHost,
  trayIcons,
  waitFor,
  waitForLog,
  windowGeometry,
  windowPixels,
} from "./harness.mjs";

const STARTING = /\] Pictavo starting, session=/;
const FULLSCREEN_DONE = logLineRegex("pictavo_lib::overlay", "INFO", "toast: Full screen copied and saved");
const REQUESTED = /\] capture requested: /;
const requested = (mode) => logLineRegex("pictavo_lib", "INFO", `capture requested: mode=${mode} delay_s=0`);

/**
 * Starts the program and waits for its tray icon. The start-up hook builds the tray and
 * registers the hotkeys in one go on the main thread, so an embedded icon means live hotkeys.
 */
async function startPictavo(desktop, options) {
  const since = logMark(desktop);
  const app = launch(desktop, [], options);
  await waitForLog(desktop, STARTING, { since });
  await waitFor(async () => (await trayIcons(desktop, app)).length, 20000, { what: "the tray icon" });
  return app;
}

async function waitForWindow(desktop, title) {
  const [id] = await waitFor(
    async () => {
      const ids = await findWindowsTitled(desktop, title);
      return ids.length && ids;
    },
    20000,
    { what: `a visible "${title}" window` },
  );
  return id;
}

function readJson(file) {
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : undefined;
}

const near = (a, b, tolerance = 6) => Math.abs(a - b) <= tolerance;

describe("Settings window", () => {
  let desktop;
  let app;
  let settingsFile;

  before(async () => {
    desktop = await startDesktop();
    await startTrayHost(desktop);
    settingsFile = path.join(desktop.dataDir, "settings.json");
    app = await startPictavo(desktop);
  });

  after(async () => {
    await desktop?.close();
  });

  // Footer buttons in the light scheme: Save is filled with neutral-900 once it is enabled,
  // a mid grey while disabled. The strip stays below the scrolling main area's text.
  const footer = (pixels) => ({ x: 0, y: pixels.height - 60, width: pixels.width, height: 60 });
  const enabledSave = (pixels) => pixelBox(pixels, (r, g, b) => r < 40 && g < 40 && b < 40, footer(pixels));
  const disabledSave = (pixels) =>
    pixelBox(pixels, (r, g, b) => near(r, 156, 12) && near(g, 156, 12) && near(b, 157, 12), footer(pixels));

  test("a hotkey recorded and saved on the page is live at once, and the old one is released", async () => {
    await chooseTrayItem(desktop, app, "Settings…");
    const id = await waitForWindow(desktop, "Pictavo Settings");
    // The footer is drawn once the settings have loaded; before that the page only says "Loading…".
    await waitFor(async () => disabledSave(await windowPixels(desktop, id)), 20000, {
      what: "the loaded Settings page",
    });

    // From the top of the page: "Capture area", its "Clear", then "Capture full screen".
    await key(desktop, "Tab", "Tab", "Tab", "Return");
    await key(desktop, "ctrl+alt+9");
    const save = await waitFor(async () => enabledSave(await windowPixels(desktop, id)), 10000, {
      what: "Save to be enabled",
    });
    const g = await windowGeometry(desktop, id);
    // Save is the rightmost of the dark things down there; Revert's text is dark too.
    await click(desktop, g.x + save.x + save.width - 16, g.y + save.y + Math.floor(save.height / 2));

    const stored = await waitFor(() => readJson(settingsFile)?.settings, 10000, { what: "settings.json" });
    assert.equal(stored.hotkeyFullscreen, "CmdOrCtrl+Alt+9");
    assert.equal(stored.hotkeyArea, "PrintScreen");
    assert.equal(stored.hotkeyWindow, "CmdOrCtrl+Shift+7");
    await waitFor(async () => disabledSave(await windowPixels(desktop, id)), 10000, {
      what: "Save to be disabled after saving",
    });

    // Key events are handled in order: had the old combination still started a capture, its
    // request would be logged before the one of the new combination.
    const pressed = logMark(desktop);
    await key(desktop, "ctrl+shift+1");
    await key(desktop, "ctrl+alt+9");
    await waitForLog(desktop, requested("fullscreen"), { since: pressed });
    await waitForLog(desktop, FULLSCREEN_DONE, { since: pressed });
    assert.equal(findLogLines(desktop, REQUESTED, { since: pressed }).length, 1);
  });

  test("after a restart the recorded hotkey is still the one in effect", async () => {
    await app.kill();
    assert.equal(readJson(settingsFile).settings.hotkeyFullscreen, "CmdOrCtrl+Alt+9");
    app = await startPictavo(desktop);

    const pressed = logMark(desktop);
    await key(desktop, "ctrl+shift+1");
    await key(desktop, "ctrl+alt+9");
    await waitForLog(desktop, requested("fullscreen"), { since: pressed });
    await waitForLog(desktop, FULLSCREEN_DONE, { since: pressed });
    assert.equal(findLogLines(desktop, REQUESTED, { since: pressed }).length, 1);
  });
});

describe("History window", () => {
  // One solid screen colour per capture, so each thumbnail can be found by its colour.
  const COLORS = [
    { name: "red", hex: "#d03030", rgb: [0xd0, 0x30, 0x30] },
    { name: "green", hex: "#30a050", rgb: [0x30, 0xa0, 0x50] },
    { name: "blue", hex: "#3060d0", rgb: [0x30, 0x60, 0xd0] },
  ];
  const LATE = { name: "amber", hex: "#d0a020", rgb: [0xd0, 0xa0, 0x20] };

  let desktop;
  let app;
  let historyFile;
  let window;

  const history = () => readJson(historyFile) ?? [];

  async function captureScreenIn(color) {
    await desktop.run("xsetroot", ["-solid", color.hex]);
    const since = logMark(desktop);
    await key(desktop, "ctrl+shift+1");
    await waitForLog(desktop, FULLSCREEN_DONE, { since });
  }

  /** Thumbnails on screen by colour name: their boxes in the window, left to right. */
  async function thumbnails() {
    const pixels = await windowPixels(desktop, window);
    const found = [];
    for (const color of [...COLORS, LATE]) {
      const [r0, g0, b0] = color.rgb;
      const box = pixelBox(pixels, (r, g, b) => near(r, r0) && near(g, g0) && near(b, b0));
      // A thumbnail is a filled box; stray pixels of antialiased text are none.
      if (box && box.count > 2000 && box.count > 0.9 * box.width * box.height)
        found.push({ name: color.name, ...box });
    }
    return found.sort((a, b) => a.x - b.x);
  }

  const names = (tiles) => tiles.map((tile) => tile.name).join(" ");

  /**
   * Presses the `n`-th control of the page in tab order. Clicking the title first puts the
   * focus navigation at the top of the page: then "Open save folder" is control 1 and each
   * tile follows with five (its thumbnail, "Open", "Copy", "Show in folder", "Delete file").
   */
  async function pressControl(n) {
    const g = await windowGeometry(desktop, window);
    await click(desktop, g.x + 40, g.y + 33);
    await key(desktop, ...Array(n).fill("Tab"), "Return");
  }
  const tileControl = (tile, control) =>
    1 + 5 * tile + ["thumbnail", "Open", "Copy", "Show in folder", "Delete file"].indexOf(control) + 1;

  before(async () => {
    desktop = await startDesktop();
    await startTrayHost(desktop);
    historyFile = path.join(desktop.dataDir, "history.json");
    app = await startPictavo(desktop);
    for (const color of COLORS) await captureScreenIn(color);
  });

  after(async () => {
    await desktop?.close();
  });

  test('"History…" shows the earlier captures as thumbnails, newest first', async () => {
    assert.equal(history().length, 3);
    await chooseTrayItem(desktop, app, "History…");
    window = await waitForWindow(desktop, "Pictavo History");
    const tiles = await waitFor(
      async () => {
        const found = await thumbnails();
        return found.length === 3 && found;
      },
      20000,
      { what: "three thumbnails" },
    );
    assert.equal(names(tiles), "blue green red");
    for (const tile of tiles) {
      // The whole 16:9 screen, fitted into the tile without cropping.
      assert.ok(
        Math.abs(tile.width / tile.height - 16 / 9) < 0.05,
        `${tile.name} thumbnail is ${tile.width}x${tile.height}`,
      );
      assert.ok(tile.width >= 190, `${tile.name} thumbnail is ${tile.width} px wide`);
      assert.equal(tile.y, tiles[0].y);
    }
  });

  test('"Copy" puts the image of its tile on the clipboard', async () => {
    const clip = path.join(desktop.home, "clipboard.png");
    const writeClipboard = async () => {
      const bytes = await readClipboard(desktop);
      if (!bytes) return false;
      fs.writeFileSync(clip, bytes);
      return true;
    };
    const [, middle] = history();
    assert.ok(await writeClipboard(), "the last capture left no image on the clipboard");
    assert.equal(
      await samePixels(desktop, clip, middle.path),
      false,
      "the clipboard holds the image already",
    );

    await pressControl(tileControl(1, "Copy"));
    await waitFor(async () => (await writeClipboard()) && samePixels(desktop, clip, middle.path), 15000, {
      what: "the second tile's image on the clipboard",
    });
    assert.equal(history().length, 3, "copying changed the history");
  });

  test('"Delete file" removes the tile, its record and its file', async () => {
    const [newest, middle, oldest] = history();
    await pressControl(tileControl(1, "Delete file"));
    await waitFor(async () => names(await thumbnails()) === "blue red", 15000, {
      what: "the green tile to go",
    });
    assert.deepEqual(
      history().map((item) => item.id),
      [newest.id, oldest.id],
    );
    assert.equal(fs.existsSync(middle.path), false, "the file is still there");
    assert.ok(fs.existsSync(newest.path) && fs.existsSync(oldest.path));
  });

  test("a capture taken meanwhile shows up when the window comes to the front again", async () => {
    // Out of the way, so that the capture shows the screen's colour alone.
    const g = await windowGeometry(desktop, window);
    await desktop.run("xdotool", ["windowmove", "--sync", String(window), String(desktop.width), "0"]);
    await focusRoot(desktop);
    await captureScreenIn(LATE);
    await desktop.run("xdotool", ["windowmove", "--sync", String(window), String(g.x), String(g.y)]);
    await chooseTrayItem(desktop, app, "History…");
    await waitFor(async () => names(await thumbnails()) === "amber blue red", 15000, {
      what: "the new thumbnail first",
    });
    assert.equal(history().length, 3);
  });
});
