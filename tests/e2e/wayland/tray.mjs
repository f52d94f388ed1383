// The tray under a headless sway session: a StatusNotifierItem only (an XEmbed icon has no
// place on Wayland), found by the test host on the session's bus.
// Run on its own: node --test tests/e2e/wayland/tray.mjs
import assert from "node:assert/strict";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import {
  HOTKEYS_READY,
  TRAY_MENU,
  findLogLines,
  launch,
  logLineRegex,
  logMark,
  savedFiles,
  startItemHost,
  waitFor,
  waitForLog,
} from "../harness.mjs";
import { grabOutput, samePixels, startSway, swaySkip } from "./sway.mjs";

const missing = await swaySkip();

const NO_TRAY_HOST = logLineRegex("pictavo_lib", "WARN", "no tray host: the tray icon cannot be shown");

const labels = (entries) => entries.filter((entry) => entry.type !== "separator").map((entry) => entry.label);

describe("the tray under Wayland (headless sway)", { skip: missing }, () => {
  let desktop;

  before(async () => {
    desktop = await startSway();
  });

  after(async () => {
    await desktop?.close();
  });

  afterEach(async () => {
    for (const app of [...desktop.apps]) await app.kill();
  });

  test("with no host the program warns once and tries no XEmbed icon", async () => {
    const since = logMark(desktop);
    const app = launch(desktop);
    await waitForLog(desktop, HOTKEYS_READY, { since, timeout: 30000 });
    assert.equal(findLogLines(desktop, NO_TRAY_HOST, { since }).length, 1);
    assert.ok(app.running(), app.stderr());
    // GTK complains on Wayland when asked for a system-tray icon.
    assert.doesNotMatch(app.stderr(), /Gtk-CRITICAL/);
  });

  test('the host gets the item and its menu, and "Capture full screen" saves the focused output', async () => {
    const output = desktop.outputs[1].name;
    const focus = await desktop.run("swaymsg", ["focus", "output", output]);
    assert.equal(focus.code, 0, focus.stderr);
    const reference = await grabOutput(desktop, output, path.join(desktop.home, `${output}.png`));

    const host = await startItemHost(desktop, ["Capture full screen"]);
    try {
      const since = logMark(desktop);
      launch(desktop);
      const properties = await host.step("properties");
      assert.deepEqual(
        [properties.Title, properties.IconName, properties.ItemIsMenu],
        ["Pictavo", "pictavo-tray-main", true],
      );
      assert.deepEqual(labels(await host.step("menu")), TRAY_MENU);
      await host.step("clicked");
      const [file] = await waitFor(() => savedFiles(desktop).length && savedFiles(desktop), 20000, {
        what: "a PNG in the save folder",
      });
      assert.ok(await samePixels(desktop, file, reference), `${file} differs from ${output}`);
      assert.deepEqual(findLogLines(desktop, NO_TRAY_HOST, { since }), []);
    } finally {
      await host.end();
    }
  });
});
