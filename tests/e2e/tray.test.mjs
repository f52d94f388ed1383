// The tray icon and its menu, driven through a real system tray (trayer) under Xvfb, and
// through a StatusNotifierItem host on the session bus.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import {
  findLogLines,
  findWindowsTitled,
  focusRoot,
  focusedWindow,
  key,
  launch,
  logLineRegex,
  logMark,
  openTrayMenu,
  popupMenus,
  rootWindow,
  sleep,
  startDesktop,
  startItemHost,
  startTrayHost,
  TRAY_MENU,
  trayIcons,
  waitFor,
  waitForExit,
  waitForLog,
  windowPixels,
} from "./harness.mjs";

const STARTING = /\] Pictavo starting, session=/;
const NO_TRAY_HOST = logLineRegex("pictavo_lib", "WARN", "no tray host: the tray icon cannot be shown");
const SETTINGS_TITLE = "Pictavo Settings";
const SETTINGS_READY = logLineRegex("pictavo_lib::page", "INFO", "page settings ready, label=settings");
const CAPTURED = /\]\[pictavo_lib::capture\]\[INFO\] capture_ms=\d+ monitors=\d+$/;

// How long "nothing happens" is watched for before concluding it did not happen.
const QUIET_MS = 1500;

const requested = (mode, delay) =>
  logLineRegex("pictavo_lib", "INFO", `capture requested: mode=${mode} delay_s=${delay}`);

// The menu as the keyboard walks it (separators are skipped); a submenu opens with Right.
const MENU = TRAY_MENU;
const DELAYED = ["In 3 seconds", "In 5 seconds", "In 10 seconds"];

/** Opens the tray menu with a left click and activates `item` (of DELAYED: in the submenu). */
async function choose(desktop, app, item) {
  await openTrayMenu(desktop, app);
  const inSubmenu = DELAYED.indexOf(item);
  const index = inSubmenu >= 0 ? MENU.indexOf("Delayed capture") : MENU.indexOf(item);
  assert.ok(index >= 0, `no menu item ${item}`);
  const keys = Array(index + 1).fill("Down");
  if (inSubmenu >= 0) keys.push("Right", ...Array(inSubmenu).fill("Down"));
  await key(desktop, ...keys, "Return");
  await waitFor(async () => (await popupMenus(desktop, app)).length === 0, 10000, {
    what: "the tray menu to close",
  });
}

async function startPrimary(desktop) {
  const since = logMark(desktop);
  const app = launch(desktop);
  await waitForLog(desktop, STARTING, { since });
  return app;
}

async function waitForSettingsWindow(desktop) {
  const [id] = await waitFor(
    async () => {
      const ids = await findWindowsTitled(desktop, SETTINGS_TITLE);
      return ids.length && ids;
    },
    20000,
    { what: `a visible "${SETTINGS_TITLE}" window` },
  );
  return id;
}

/** The labels of dbusmenu entries as the keyboard walks them: separators left out. */
const labels = (entries) => entries.filter((entry) => entry.type !== "separator").map((entry) => entry.label);

/** Whether the pixel at (x, y) is dark (the icon's black) or light (the tray's white). */
function shade({ width, rgb }, x, y) {
  const at = (Math.round(y) * width + Math.round(x)) * 3;
  const level = (rgb[at] + rgb[at + 1] + rgb[at + 2]) / 3;
  if (level < 96) return "dark";
  return level > 160 ? "light" : "grey";
}

describe("with a system tray", () => {
  let desktop;
  let app;

  before(async () => {
    desktop = await startDesktop();
    await startTrayHost(desktop);
  });

  after(async () => {
    await desktop?.close();
  });

  afterEach(async () => {
    for (const running of [...desktop.apps]) await running.kill();
  });

  test("the icon appears in the tray: corner brackets around a bolt, in black", async () => {
    const since = logMark(desktop);
    app = await startPrimary(desktop);
    const [icon] = await waitFor(
      async () => {
        const ids = await trayIcons(desktop, app);
        return ids.length && ids;
      },
      20000,
      { what: "the icon in the tray" },
    );

    // The tray maps the icon before it is painted: wait for the drawing, not the window.
    const pixels = await waitFor(
      async () => {
        const now = await windowPixels(desktop, icon);
        for (let y = 0; y < now.height; y++)
          for (let x = 0; x < now.width; x++) if (shade(now, x, y) === "dark") return now;
        return false;
      },
      10000,
      { what: "the icon to show something dark" },
    );
    let left = pixels.width;
    let top = pixels.height;
    let right = -1;
    let bottom = -1;
    for (let y = 0; y < pixels.height; y++) {
      for (let x = 0; x < pixels.width; x++) {
        if (shade(pixels, x, y) !== "dark") continue;
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
    const middleX = (left + right) / 2;
    const middleY = (top + bottom) / 2;
    const expected = [
      { where: "top-left corner", x: left, y: top, shade: "dark" },
      { where: "top-right corner", x: right, y: top, shade: "dark" },
      { where: "bottom-left corner", x: left, y: bottom, shade: "dark" },
      { where: "bottom-right corner", x: right, y: bottom, shade: "dark" },
      {
        where: "gap between the top brackets",
        x: middleX,
        y: top,
        shade: "light",
      },
      {
        where: "gap between the left brackets",
        x: left,
        y: middleY,
        shade: "light",
      },
      { where: "bolt in the middle", x: middleX, y: middleY, shade: "dark" },
    ];
    for (const point of expected) {
      assert.equal(shade(pixels, point.x, point.y), point.shade, `${point.where} at ${point.x},${point.y}`);
    }
    assert.deepEqual(findLogLines(desktop, NO_TRAY_HOST, { since }), []);
  });

  for (const { name, button } of [
    { name: "left", button: 1 },
    { name: "right", button: 3 },
  ]) {
    test(`a ${name} click opens the menu, and Escape closes it without an action`, async () => {
      app = await startPrimary(desktop);
      const since = logMark(desktop);
      const menu = await openTrayMenu(desktop, app, button);
      assert.deepEqual(await popupMenus(desktop, app), [menu]);
      await key(desktop, "Escape");
      await waitFor(async () => (await popupMenus(desktop, app)).length === 0, 10000, {
        what: "the menu to close",
      });
      await sleep(QUIET_MS);
      assert.deepEqual(findLogLines(desktop, /capture|ERROR/, { since }), []);
      assert.deepEqual(await findWindowsTitled(desktop, SETTINGS_TITLE), []);
      assert.ok(app.running());
    });
  }

  test('"Capture full screen" requests a full-screen capture at once', async () => {
    app = await startPrimary(desktop);
    const since = logMark(desktop);
    await choose(desktop, app, "Capture full screen");
    await waitForLog(desktop, requested("fullscreen", 0), { since });
    await waitForLog(desktop, CAPTURED, { since });
    assert.equal(findLogLines(desktop, /capture requested:/, { since }).length, 1);
  });

  test('"In 3 seconds" captures an area 3 seconds later, and the menu stays usable meanwhile', async () => {
    app = await startPrimary(desktop);
    const since = logMark(desktop);
    // Timed from before the click: the request cannot come earlier, however late the log
    // is read under load.
    const clicked = Date.now();
    await choose(desktop, app, "In 3 seconds");
    await waitForLog(desktop, requested("area", 3), { since });

    // While the capture waits, the menu still opens and its items still work.
    await choose(desktop, app, "Settings…");
    assert.deepEqual(findLogLines(desktop, CAPTURED, { since }), [], "the capture ran before its delay");
    await waitForSettingsWindow(desktop);

    await waitForLog(desktop, CAPTURED, { since, timeout: 20000 });
    const waited = Date.now() - clicked;
    assert.ok(waited >= 2800, `the capture ran ${waited} ms after it was requested`);
    assert.equal(findLogLines(desktop, /capture requested:/, { since }).length, 1);
  });

  test('"Settings…" twice keeps one Settings window and gives it the focus back', async () => {
    app = await startPrimary(desktop);
    const since = logMark(desktop);
    await choose(desktop, app, "Settings…");
    const id = await waitForSettingsWindow(desktop);
    await waitForLog(desktop, SETTINGS_READY, { since });
    await focusRoot(desktop);
    assert.equal(await focusedWindow(desktop), await rootWindow(desktop), "could not move the focus away");

    await choose(desktop, app, "Settings…");
    await waitFor(async () => (await focusedWindow(desktop)) === id, 15000, {
      what: "the Settings window to get the focus",
    });
    await sleep(QUIET_MS);
    assert.deepEqual(await findWindowsTitled(desktop, SETTINGS_TITLE), [id]);
    assert.equal(
      findLogLines(desktop, SETTINGS_READY, { since }).length,
      1,
      "the Settings page loaded again",
    );
  });

  test('"Quit Pictavo" ends the program with status 0 while Settings is open', async () => {
    app = await startPrimary(desktop);
    const since = logMark(desktop);
    await choose(desktop, app, "Settings…");
    await waitForSettingsWindow(desktop);
    await waitForLog(desktop, SETTINGS_READY, { since });

    await choose(desktop, app, "Quit Pictavo");
    assert.deepEqual({ ...(await waitForExit(app)) }, { code: 0, signal: null });
    assert.deepEqual(await findWindowsTitled(desktop, SETTINGS_TITLE), []);
  });
});

describe("with no tray host at all", () => {
  let desktop;

  before(async () => {
    desktop = await startDesktop();
  });

  after(async () => {
    await desktop?.close();
  });

  test("the program warns once, keeps running and still answers a second launch", async () => {
    const primary = await startPrimary(desktop);
    await waitForLog(desktop, NO_TRAY_HOST);
    await sleep(QUIET_MS);
    assert.ok(primary.running(), `the program ended: ${primary.stderr()}`);
    assert.equal(findLogLines(desktop, NO_TRAY_HOST).length, 1);

    const second = launch(desktop);
    assert.deepEqual({ ...(await waitForExit(second)) }, { code: 0, signal: null });
    await waitForSettingsWindow(desktop);
    assert.ok(primary.running());
  });
});

describe("with a StatusNotifierItem host", () => {
  let desktop;
  let host;

  before(async () => {
    desktop = await startDesktop();
  });

  after(async () => {
    await desktop?.close();
  });

  afterEach(async () => {
    for (const running of [...desktop.apps]) await running.kill();
    await host?.end();
  });

  test('a left click fetches the menu the item exports, and its "Capture full screen" saves a PNG', async () => {
    host = await startItemHost(desktop, ["Capture full screen"]);
    const since = logMark(desktop);
    await startPrimary(desktop);
    const properties = await host.step("properties");
    assert.equal(properties.ItemIsMenu, true, "a left click would call Activate");
    assert.deepEqual([properties.Title, properties.IconName], ["Pictavo", "pictavo-tray-main"]);
    const menu = await host.step("menu");
    assert.deepEqual(labels(menu), MENU);
    assert.deepEqual(labels(menu.find((entry) => entry.label === "Delayed capture").children), DELAYED);

    await host.step("clicked");
    await waitForLog(desktop, requested("fullscreen", 0), { since });
    await waitForLog(desktop, CAPTURED, { since });
    const folder = path.join(desktop.home, "Pictures", "Pictavo");
    await waitFor(
      () => fs.existsSync(folder) && fs.readdirSync(folder).some((name) => name.endsWith(".png")),
      15000,
      {
        what: "a PNG in the save folder",
      },
    );
    assert.deepEqual(findLogLines(desktop, NO_TRAY_HOST, { since }), []);
  });

  test("a host that calls Activate on a left click gets the menu too", async () => {
    host = await startItemHost(desktop, ["--ignore-item-is-menu"]);
    const app = await startPrimary(desktop);
    await host.step("activated");
    await waitFor(async () => (await popupMenus(desktop, app)).length === 1, 10000, {
      what: "the tray menu",
    });
    await key(desktop, "Escape");
    await waitFor(async () => (await popupMenus(desktop, app)).length === 0, 10000, {
      what: "the menu to close",
    });
  });
});
