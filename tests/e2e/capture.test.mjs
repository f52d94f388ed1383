// Full-screen captures from the hotkey to the file, the clipboard and the history, and the
// hotkeys' start-up rules, driven through the real binary.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  findLogLines,
  findWindowsTitled,
  focusedWindow,
  history,
  HOTKEYS_READY,
  key,
  launch,
  logLineRegex,
  logMark,
  matchesScreen,
  movePointer,
  openOtherWindow,
  pngSize,
  readClipboard,
  sleep,
  startDesktop,
  waitFor,
  waitForLog,
  windowGeometry,
} from "./harness.mjs";

const STARTING = /\] Pictavo starting, session=/;
const DEFAULT_NAME = /^Pictavo \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d( \(\d+\))?\.png$/;

function saveFolder(desktop) {
  return path.join(desktop.home, "Pictures", "Pictavo");
}

function savedFiles(desktop) {
  const folder = saveFolder(desktop);
  return fs.existsSync(folder) ? fs.readdirSync(folder).sort() : [];
}

async function startPictavo(desktop) {
  const since = logMark(desktop);
  const app = launch(desktop);
  await waitForLog(desktop, STARTING, { since });
  await waitForLog(desktop, HOTKEYS_READY, { since });
  return app;
}

describe("full-screen capture", () => {
  let desktop;
  let app;

  before(async () => {
    desktop = await startDesktop({
      monitors: [
        { name: "LEFT", width: 1280, height: 720, x: 0, y: 0, primary: true },
        { name: "RIGHT", width: 1920, height: 1080, x: 1280, y: 0 },
      ],
    });
    // Something to see on each monitor.
    await desktop.run("xsetroot", ["-solid", "#336699"]);
    app = await startPictavo(desktop);
  });

  after(async () => {
    await desktop?.close();
  });

  test("Ctrl+Shift+1 saves, copies and records the monitor under the pointer", async () => {
    await movePointer(desktop, 1500, 500);
    const since = logMark(desktop);
    await key(desktop, "ctrl+shift+1");
    await waitForLog(
      desktop,
      logLineRegex("pictavo_lib::overlay", "INFO", "toast: Full screen copied and saved"),
      { since },
    );
    assert.equal(
      findLogLines(desktop, /\[pictavo_lib::capture\]\[INFO\] capture_ms=\d+ monitors=2$/, { since }).length,
      1,
    );
    assert.equal(
      findLogLines(desktop, /\[pictavo_lib::output\]\[INFO\] encode_ms=\d+ format=png$/, { since }).length,
      1,
    );

    const files = savedFiles(desktop);
    assert.equal(files.length, 1, files.join(", "));
    assert.match(files[0], DEFAULT_NAME);
    const file = path.join(saveFolder(desktop), files[0]);
    const bytes = fs.readFileSync(file);
    assert.deepEqual(pngSize(bytes), { width: 1920, height: 1080 });
    assert.ok(
      await matchesScreen(desktop, file, { width: 1920, height: 1080, x: 1280, y: 0 }),
      "the file differs from the right monitor",
    );

    const clipboard = await readClipboard(desktop);
    assert.ok(clipboard, "no image/png on the clipboard");
    assert.ok(clipboard.equals(bytes), "the clipboard holds another image than the file");

    const items = history(desktop);
    assert.equal(items.length, 1);
    assert.equal(items[0].path, file);
    assert.deepEqual([items[0].width, items[0].height], [1920, 1080]);
    assert.ok(app.running());
  });

  test("a second capture in the same second is numbered, and the primary is the left one", async () => {
    await movePointer(desktop, 100, 100);
    const since = logMark(desktop);
    await key(desktop, "ctrl+shift+1");
    await waitFor(() => findLogLines(desktop, /toast: Full screen copied and saved/, { since }).length === 1);
    const newest = history(desktop)[0];
    assert.deepEqual(pngSize(fs.readFileSync(newest.path)), { width: 1280, height: 720 });
    assert.equal(history(desktop).length, 2);
    assert.equal(savedFiles(desktop).length, 2);
  });

  test("the toast shows on the primary monitor without taking the focus, and goes", async () => {
    // Toasts of the earlier captures close first: every one asked for has its page by then,
    // so that none can appear after the wait.
    await waitFor(
      () =>
        findLogLines(desktop, /\] toast: /).length ===
        findLogLines(desktop, /page toast ready, label=toast-/).length,
      10000,
      { what: "the earlier toasts to load" },
    );
    await waitFor(async () => (await findWindowsTitled(desktop, "Pictavo")).length === 0, 5000);
    const other = await openOtherWindow(desktop, "Working here");
    await desktop.run("xdotool", ["windowfocus", "--sync", String(other)]);
    const since = logMark(desktop);
    await key(desktop, "ctrl+shift+1");
    await waitForLog(desktop, /toast: Full screen copied and saved/, { since });
    const [toast] = await waitFor(async () => {
      const ids = await findWindowsTitled(desktop, "Pictavo");
      return ids.length && ids;
    });
    // Centred on the 1280-wide primary, 48 pixels below its top.
    assert.deepEqual(await windowGeometry(desktop, toast), { x: 470, y: 48, width: 340, height: 52 });
    assert.equal(await focusedWindow(desktop), other);
    await sleep(1000);
    assert.deepEqual(await findWindowsTitled(desktop, "Pictavo"), [toast], "the toast went too early");
    await waitFor(async () => (await findWindowsTitled(desktop, "Pictavo")).length === 0, 5000, {
      what: "the toast to close itself",
    });
    assert.equal(await focusedWindow(desktop), other);
  });

  test("a release alone does nothing", async () => {
    const since = logMark(desktop);
    await desktop.run("xdotool", ["keyup", "ctrl+shift+1"]);
    await sleep(1000);
    assert.deepEqual(findLogLines(desktop, /capture requested/, { since }), []);
  });
});

describe("hotkeys at start-up under a window manager that holds PrintScreen", () => {
  let desktop;

  before(async () => {
    desktop = await startDesktop({ windowManager: true });
  });

  after(async () => {
    await desktop?.close();
  });

  test("PrintScreen falls back to Ctrl+Shift+2 for this run, with a toast", async () => {
    const since = logMark(desktop);
    const app = launch(desktop);
    await waitForLog(desktop, /\[pictavo_lib\]\[WARN\] Shortcut "PrintScreen" is unavailable: /, { since });
    await waitForLog(
      desktop,
      logLineRegex(
        "pictavo_lib::overlay",
        "INFO",
        "toast: PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)",
      ),
      { since },
    );
    const pressed = logMark(desktop);
    await key(desktop, "ctrl+shift+2");
    await waitForLog(desktop, logLineRegex("pictavo_lib", "INFO", "capture requested: mode=area delay_s=0"), {
      since: pressed,
    });
    // The fallback lives in memory only.
    assert.equal(fs.existsSync(path.join(desktop.dataDir, "settings.json")), false);
    await app.kill();
  });

  test("another taken hotkey is reported and nothing falls back", async () => {
    fs.mkdirSync(desktop.dataDir, { recursive: true });
    fs.writeFileSync(
      path.join(desktop.dataDir, "settings.json"),
      JSON.stringify({ settings: { hotkeyArea: "Print" } }),
    );
    const since = logMark(desktop);
    const app = launch(desktop);
    await waitForLog(
      desktop,
      logLineRegex(
        "pictavo_lib::overlay",
        "INFO",
        'toast: Shortcut "Print" is unavailable: another program holds this key combination',
      ),
      { since },
    );
    assert.deepEqual(findLogLines(desktop, /PrintScreen is taken/, { since }), []);
    await app.kill();
  });
});
