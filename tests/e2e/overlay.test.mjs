// Area and window captures through the overlays, driven with the real hotkeys, pointer and
// keyboard on two monitors of different sizes, down to the clipboard, the files, the history
// and pin windows.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import {
  click,
  findLogLines,
  findWindowsTitled,
  focusedWindow,
  history,
  key,
  launch,
  logLineRegex,
  logLines,
  logMark,
  matchesScreen,
  movePointer,
  openOtherWindow,
  paintPattern,
  pngSize,
  readClipboard,
  setClipboardText,
  sleep,
  startDesktop,
  waitFor,
  waitForExit,
  waitForHotkeys,
  waitForLog,
  windowGeometry,
  windowPixels,
} from "./harness.mjs";

const LEFT = { name: "LEFT", width: 1280, height: 720, x: 0, y: 0, primary: true };
const RIGHT = { name: "RIGHT", width: 1920, height: 1080, x: 1280, y: 0 };
const MONITORS = [LEFT, RIGHT];
const LABELS = ["overlay-0", "overlay-1"];

const STARTING = /\] Pictavo starting, session=/;
const DEFAULT_NAME = /^Pictavo \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d( \(\d+\))?\.png$/;
const overlayLog = (message) => logLineRegex("pictavo_lib::overlay", "INFO", message);
const requested = (mode) => logLineRegex("pictavo_lib", "INFO", `capture requested: mode=${mode} delay_s=0`);

const saveFolder = (desktop) => path.join(desktop.home, "Pictures", "Pictavo");
const historyFolder = (desktop) => path.join(desktop.dataDir, "history");

function filesIn(folder) {
  return fs.existsSync(folder) ? fs.readdirSync(folder).sort() : [];
}

/** The overlay windows: toasts share their title but are not override-redirect. */
async function overlays(desktop) {
  const ids = [];
  for (const id of await findWindowsTitled(desktop, "Pictavo")) {
    const { stdout } = await desktop.run("xwininfo", ["-id", String(id)]);
    if (/Override Redirect State: yes/.test(stdout)) ids.push(id);
  }
  return ids;
}

const pins = (desktop) => findWindowsTitled(desktop, "Pictavo Pin");

/** The screen rectangle of a selection dragged from (x0, y0) to (x1, y1). */
const rectOf = (x0, y0, x1, y1) => ({
  x: Math.min(x0, x1),
  y: Math.min(y0, y1),
  width: Math.abs(x1 - x0),
  height: Math.abs(y1 - y0),
});

async function startPictavo(desktop) {
  const since = logMark(desktop);
  const app = launch(desktop);
  await waitForLog(desktop, STARTING, { since });
  return app;
}

/**
 * Presses a capture hotkey and waits until every overlay has loaded its frame and is on its
 * monitor. The hotkeys are grabbed a moment after the start line, and a press before that is
 * lost without trace, so an unanswered press is repeated.
 */
async function openOverlays(desktop, keys, mode) {
  const since = logMark(desktop);
  await waitForHotkeys(desktop);
  await key(desktop, keys);
  await waitForLog(desktop, requested(mode), { since });
  await waitFor(
    () => {
      const lines = logLines(desktop).slice(since);
      // The page asks to be shown once its frame is drawn, also after the watchdog showed it.
      return LABELS.every((label) => {
        const loaded = lines.findIndex((line) =>
          line.includes(`[pictavo_lib::page][INFO] overlay ${label}: view=`),
        );
        return loaded >= 0 && lines.slice(loaded).some((line) => line.includes(`] overlay shown: ${label} `));
      });
    },
    20000,
    { what: "both overlays loaded and shown" },
  );
  return since;
}

/**
 * Centre of the action bar's Pin button for a selection on screen whose bars fit right of and
 * below it: the bar is right-aligned 10 px under the selection; after its 4 px padding come
 * Copy (28), the divider (9) and 28 px buttons 2 px apart, Pin being the third of those.
 */
function pinButton(selection) {
  const bar = { x: selection.x + selection.width - 166, y: selection.y + selection.height + 10 };
  return { x: bar.x + 4 + 28 + 2 + 9 + 2 + 2 * (28 + 2) + 14, y: bar.y + 18 };
}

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
 * Drags out a selection from (x0, y0) to (x1, y1), right and down, which the page clamps to
 * `selection`. The button goes up only once the page shows the selection's far corner
 * undimmed: the page takes no position from the release, and under load a release right after
 * the last motion has ended a selection one motion short.
 */
async function dragSelection(desktop, colour, [x0, y0, x1, y1], selection = rectOf(x0, y0, x1, y1)) {
  await movePointer(desktop, x0, y0);
  await desktop.run("xdotool", ["mousedown", "1"]);
  const steps = 8;
  for (let i = 1; i <= steps; i++) {
    await movePointer(
      desktop,
      Math.round(x0 + ((x1 - x0) * i) / steps),
      Math.round(y0 + ((y1 - y0) * i) / steps),
    );
  }
  const corner = { x: selection.x + selection.width - 2, y: selection.y + selection.height - 2 };
  const plain = colour(corner.x, corner.y);
  await waitFor(
    async () => {
      const seen = await screenPixel(desktop, corner.x, corner.y);
      return seen.every((v, c) => Math.abs(v - plain[c]) <= 2);
    },
    10000,
    { what: "the selection to reach its far corner" },
  );
  await desktop.run("xdotool", ["mouseup", "1"]);
  return selection;
}

async function waitForOverlaysGone(desktop) {
  await waitFor(async () => (await overlays(desktop)).length === 0, 10000, { what: "the overlays to go" });
}

/** Writes the clipboard's PNG to a file and returns its path and size. */
async function clipboardImage(desktop, name) {
  const bytes = await readClipboard(desktop);
  assert.ok(bytes, "no image/png on the clipboard");
  const file = path.join(desktop.home, name);
  fs.writeFileSync(file, bytes);
  return { file, size: pngSize(bytes) };
}

/**
 * Whether the window shows `expected(x, y)` (an [r, g, b] in window pixels) on a grid over
 * `region`, every channel within `tolerance`.
 */
async function windowShows(desktop, id, region, expected, { tolerance = 0, step = 7 } = {}) {
  const { width, rgb } = await windowPixels(desktop, id);
  for (let y = region.y; y < region.y + region.height; y += step) {
    for (let x = region.x; x < region.x + region.width; x += step) {
      const want = expected(x, y);
      for (let c = 0; c < 3; c++) {
        if (Math.abs(rgb[(y * width + x) * 3 + c] - want[c]) > tolerance) return false;
      }
    }
  }
  return true;
}

/** The overlay whose left edge is at `x`. */
async function overlayAt(desktop, x) {
  for (const id of await overlays(desktop)) if ((await windowGeometry(desktop, id)).x === x) return id;
  throw new Error(`no overlay at x=${x}`);
}

describe("area and window captures on two monitors", () => {
  let desktop;
  let colour;

  before(async () => {
    desktop = await startDesktop({ monitors: MONITORS });
    colour = await paintPattern(desktop);
    await startPictavo(desktop);
  });

  after(async () => {
    await desktop?.close();
  });

  // A test that failed with the overlays up must not fail the next ones: Escape drops a
  // selection, a second one cancels.
  afterEach(async () => {
    if ((await overlays(desktop)).length === 0) return;
    await key(desktop, "Escape");
    await key(desktop, "Escape");
    await waitForOverlaysGone(desktop).catch(() => {});
  });

  test("the area hotkey covers each monitor exactly, each showing its own monitor dimmed", async () => {
    const since = await openOverlays(desktop, "Print", "area");
    assert.equal(
      findLogLines(desktop, /\[pictavo_lib::capture\]\[INFO\] capture_ms=\d+ monitors=2$/, { since }).length,
      1,
    );
    for (const [i, m] of MONITORS.entries()) {
      const placed = new RegExp(
        `\\[pictavo_lib::overlay\\]\\[INFO\\] overlay overlay-${i}: monitor=\\(${m.x},${m.y} ${m.width}x${m.height}\\) window=`,
      );
      assert.equal(findLogLines(desktop, placed, { since }).length, 1, `placement line of overlay-${i}`);
      const shown = overlayLog(`overlay shown: overlay-${i} (${m.x}, ${m.y}) ${m.width}x${m.height}`);
      assert.ok(findLogLines(desktop, shown, { since }).length >= 1, `shown line of overlay-${i}`);
    }

    const ids = await overlays(desktop);
    assert.equal(ids.length, 2);
    const rects = [];
    for (const id of ids) rects.push(await windowGeometry(desktop, id));
    rects.sort((a, b) => a.x - b.x);
    assert.deepEqual(
      rects,
      MONITORS.map(({ x, y, width, height }) => ({ x, y, width, height })),
    );

    // Below the instruction pill each overlay shows its own monitor's pattern under the 35% dimmer.
    for (const m of MONITORS) {
      const id = await overlayAt(desktop, m.x);
      const dimmed = (x, y) => colour(m.x + x, m.y + y).map((v) => v * 0.65);
      await waitFor(
        () => windowShows(desktop, id, { x: 100, y: 150, width: 600, height: 500 }, dimmed, { tolerance: 2 }),
        10000,
        {
          what: `the overlay at x=${m.x} to show its monitor dimmed`,
        },
      );
    }

    await key(desktop, "Escape");
    await waitForOverlaysGone(desktop);
  });

  test("a drag on the second monitor and Enter copy exactly the selection, also into the history", async () => {
    const saved = filesIn(saveFolder(desktop));
    const kept = filesIn(historyFolder(desktop));
    const since = await openOverlays(desktop, "Print", "area");
    const selection = await dragSelection(desktop, colour, [1400, 200, 1700, 420]);
    await key(desktop, "Return");
    await waitForLog(desktop, overlayLog("toast: Copied to clipboard"), { since });
    await waitForOverlaysGone(desktop);

    const copied = await clipboardImage(desktop, "copied.png");
    assert.deepEqual(copied.size, { width: 300, height: 220 });
    assert.ok(
      await matchesScreen(desktop, copied.file, selection),
      "the clipboard differs from the selected screen area",
    );

    // autoSaveCopies is on by default: a PNG in the history folder and a history item.
    const added = filesIn(historyFolder(desktop)).filter((name) => !kept.includes(name));
    assert.equal(added.length, 1, added.join(", "));
    assert.match(added[0], DEFAULT_NAME);
    const file = path.join(historyFolder(desktop), added[0]);
    assert.deepEqual(pngSize(fs.readFileSync(file)), { width: 300, height: 220 });
    assert.ok(
      await matchesScreen(desktop, file, selection),
      "the history copy differs from the selected screen area",
    );
    const [newest] = history(desktop);
    assert.deepEqual([newest.path, newest.width, newest.height], [file, 300, 220]);
    assert.deepEqual(filesIn(saveFolder(desktop)), saved, "a copy wrote into the save folder");
  });

  test("Ctrl+S saves a drag that runs off its monitor, clamped to that monitor", async () => {
    const saved = filesIn(saveFolder(desktop));
    const items = history(desktop).length;
    const since = await openOverlays(desktop, "Print", "area");
    // Pressed on the left monitor, released over the right one, below the left one's bottom.
    const selection = await dragSelection(desktop, colour, [1000, 500, 1400, 900], {
      x: 1000,
      y: 500,
      width: 280,
      height: 220,
    });
    await key(desktop, "ctrl+s");
    const toast = await waitForLog(desktop, /\[pictavo_lib::overlay\]\[INFO\] toast: Saved .+$/, { since });
    await waitForOverlaysGone(desktop);

    const added = filesIn(saveFolder(desktop)).filter((name) => !saved.includes(name));
    assert.equal(added.length, 1, added.join(", "));
    assert.match(added[0], DEFAULT_NAME);
    assert.ok(toast.endsWith(`] toast: Saved ${added[0]}`), toast);
    const file = path.join(saveFolder(desktop), added[0]);
    assert.deepEqual(pngSize(fs.readFileSync(file)), { width: 280, height: 220 });
    assert.ok(
      await matchesScreen(desktop, file, selection),
      "the file differs from the selected screen area",
    );
    assert.equal(history(desktop).length, items + 1);
    assert.equal(history(desktop)[0].path, file);
  });

  describe("cancelling and repeated requests", () => {
    test("Escape without a selection closes the overlays and leaves files and clipboard alone", async () => {
      await setClipboardText(desktop, "kept on the clipboard");
      const saved = filesIn(saveFolder(desktop));
      const kept = filesIn(historyFolder(desktop));
      const items = history(desktop).length;
      const since = await openOverlays(desktop, "Print", "area");
      await key(desktop, "Escape");
      await waitForOverlaysGone(desktop);
      // A finish would act right after closing the overlays: give it the time to show.
      await sleep(1500);
      assert.equal((await readClipboard(desktop, "UTF8_STRING"))?.toString(), "kept on the clipboard");
      assert.deepEqual(filesIn(saveFolder(desktop)), saved);
      assert.deepEqual(filesIn(historyFolder(desktop)), kept);
      assert.equal(history(desktop).length, items);
      assert.deepEqual(findLogLines(desktop, /toast: |encode_ms=/, { since }), []);
    });

    test("Escape first drops a selection, and only a second Escape cancels", async () => {
      await openOverlays(desktop, "Print", "area");
      const left = await overlayAt(desktop, 0);
      const inside = { x: 250, y: 350, width: 200, height: 100 };
      const plain = (x, y) => colour(x, y);
      const dimmed = (x, y) => colour(x, y).map((v) => v * 0.65);
      await dragSelection(desktop, colour, [200, 300, 500, 500]);
      await waitFor(() => windowShows(desktop, left, inside, plain, { tolerance: 2 }), 10000, {
        what: "the selection to show undimmed",
      });
      await key(desktop, "Escape");
      await waitFor(() => windowShows(desktop, left, inside, dimmed, { tolerance: 2 }), 10000, {
        what: "the selection to go",
      });
      assert.equal((await overlays(desktop)).length, 2);
      await key(desktop, "Escape");
      await waitForOverlaysGone(desktop);
    });

    test("a request while the overlays are up only logs that a capture is in progress", async () => {
      await openOverlays(desktop, "Print", "area");
      const ids = (await overlays(desktop)).sort();
      const since = logMark(desktop);
      // A second launch hands its --capture to the running instance.
      await waitForExit(launch(desktop, ["--capture", "area"]));
      await waitForLog(
        desktop,
        logLineRegex("pictavo_lib", "INFO", "capture already in progress, ignoring hotkey"),
        { since },
      );
      assert.deepEqual(
        findLogLines(desktop, /capture_ms=|\] overlay overlay-|resetting stale|overlay_ms=/, { since }),
        [],
      );
      assert.deepEqual((await overlays(desktop)).sort(), ids);
      await key(desktop, "Escape");
      await waitForOverlaysGone(desktop);
    });

    test("a second area hotkey press while the overlays are up only logs that a capture is in progress", async () => {
      await openOverlays(desktop, "Print", "area");
      const ids = (await overlays(desktop)).sort();
      const since = logMark(desktop);
      await key(desktop, "Print");
      await waitForLog(
        desktop,
        logLineRegex("pictavo_lib", "INFO", "capture already in progress, ignoring hotkey"),
        { since },
      );
      assert.deepEqual(
        findLogLines(desktop, /capture_ms=|\] overlay overlay-|resetting stale|overlay_ms=/, { since }),
        [],
      );
      assert.deepEqual((await overlays(desktop)).sort(), ids);
      await key(desktop, "Escape");
      await waitForOverlaysGone(desktop);
    });
  });

  test("window mode selects the clicked window, clipped to its monitor, and Ctrl+C copies it", async () => {
    // Half on each monitor: the right half starts at the right monitor's left edge.
    const target = await openOtherWindow(desktop, "Target window", { geometry: "400x200+1080+300" });
    try {
      assert.deepEqual(await windowGeometry(desktop, target), { x: 1080, y: 300, width: 400, height: 200 });
      const since = await openOverlays(desktop, "ctrl+shift+7", "window");
      await click(desktop, 1380, 400);
      await key(desktop, "ctrl+c");
      await waitForLog(desktop, overlayLog("toast: Copied to clipboard"), { since });
      await waitForOverlaysGone(desktop);
      const copied = await clipboardImage(desktop, "window.png");
      assert.deepEqual(copied.size, { width: 200, height: 200 });
      assert.ok(
        await matchesScreen(desktop, copied.file, { x: 1280, y: 300, width: 200, height: 200 }),
        "the clipboard differs from the window",
      );
    } finally {
      await desktop.run("xdotool", ["windowkill", String(target)]);
    }
  });
});

// Pins are managed windows: here a window manager places and focuses them, as on a desktop.
describe("pins under a window manager", () => {
  let desktop;
  let colour;

  before(async () => {
    desktop = await startDesktop({ monitors: MONITORS, windowManager: true });
    colour = await paintPattern(desktop);
    const since = logMark(desktop);
    launch(desktop);
    // openbox holds PrintScreen: the area capture falls back to Ctrl+Shift+2.
    await waitForLog(desktop, overlayLog("toast: PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)"), {
      since,
    });
  });

  after(async () => {
    await desktop?.close();
  });

  /** Pins a dragged selection; resolves once the pin page listens for its keys. */
  async function pinSelection(corners, selection) {
    const since = await openOverlays(desktop, "ctrl+shift+2", "area");
    await dragSelection(desktop, colour, corners, selection);
    const button = pinButton(selection);
    await click(desktop, button.x, button.y);
    const [pin] = await waitFor(
      async () => {
        const ids = await pins(desktop);
        return ids.length && ids;
      },
      15000,
      { what: "the pin window" },
    );
    await waitForOverlaysGone(desktop);
    await waitForLog(desktop, /\[pictavo_lib::page\]\[INFO\] page pin ready, label=pin-[0-9a-f]{32}$/, {
      since,
    });
    return pin;
  }

  async function closeWithEscape(pin) {
    await waitFor(async () => (await focusedWindow(desktop)) === pin, 10000, {
      what: "the pin to have the focus",
    });
    await key(desktop, "Escape");
    await waitFor(async () => (await pins(desktop)).length === 0, 10000, { what: "the pin to close" });
  }

  test("the Pin button pins the selection in place; the wheel zooms it and Escape closes it", async () => {
    const since = logMark(desktop);
    const items = history(desktop).length;
    const selection = rectOf(1500, 300, 1800, 500);
    const pin = await pinSelection([1500, 300, 1800, 500], selection);
    assert.deepEqual(await windowGeometry(desktop, pin), selection);
    const image = (x, y) => colour(selection.x + x, selection.y + y);
    await waitFor(
      () => windowShows(desktop, pin, { x: 0, y: 0, width: 300, height: 200 }, image, { step: 3 }),
      10000,
      {
        what: "the pin to show the selected pixels",
      },
    );

    // One step in is 1.1 times the size; one step out returns to it.
    await movePointer(desktop, selection.x + 150, selection.y + 100);
    await desktop.run("xdotool", ["click", "4"]);
    await waitFor(
      async () => {
        const { width, height } = await windowGeometry(desktop, pin);
        return width === 330 && height === 220;
      },
      10000,
      { what: "the pin to grow by one wheel step" },
    );
    await desktop.run("xdotool", ["click", "5"]);
    await waitFor(
      async () => {
        const { width, height } = await windowGeometry(desktop, pin);
        return width === 300 && height === 200;
      },
      10000,
      { what: "the pin to shrink back" },
    );

    await closeWithEscape(pin);
    assert.equal(history(desktop).length, items, "pinning recorded a history item");
    assert.deepEqual(findLogLines(desktop, /toast: /, { since }), []);
  });

  test("a pin of a tiny selection is 40 × 40 at the selection's corner", async () => {
    const pin = await pinSelection([600, 200, 610, 208], rectOf(600, 200, 610, 208));
    assert.deepEqual(await windowGeometry(desktop, pin), { x: 600, y: 200, width: 40, height: 40 });
    await closeWithEscape(pin);
  });
});
