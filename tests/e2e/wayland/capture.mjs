// Full-screen capture under a headless sway session, driven through the real binary. The
// capture command is run directly with the session's environment, as a compositor binding
// would run it (sway runs its bindings as its own user, which here is not the test's).
// Run on its own: node --test tests/e2e/wayland/capture.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  BINARY,
  HOTKEYS_READY,
  findLogLines,
  history,
  launch,
  savedFiles,
  waitFor,
  waitForExit,
  waitForLog,
} from "../harness.mjs";
import { grabOutput, pasteClipboard, samePixels, startSway, swaySkip } from "./sway.mjs";

const missing = await swaySkip();

// Runs the capture command and answers the file it wrote and how long that took.
async function captureFullscreen(desktop) {
  const before = new Set(savedFiles(desktop));
  const started = performance.now();
  const run = await desktop.run(BINARY, ["--capture", "fullscreen"]);
  assert.equal(run.code, 0, run.stderr);
  const file = await waitFor(() => savedFiles(desktop).find((name) => !before.has(name)), 20000, {
    what: "a new file in the save folder",
  });
  return { file, ms: performance.now() - started };
}

describe("full screen under Wayland (headless sway)", { skip: missing }, () => {
  let desktop;
  let app;

  before(async () => {
    desktop = await startSway();
    app = launch(desktop);
    await waitForLog(desktop, HOTKEYS_READY, { timeout: 30000 });
  });

  after(async () => {
    await desktop?.close();
  });

  test("the Wayland backend is chosen and the hotkeys are left to the desktop's bindings", () => {
    assert.equal(findLogLines(desktop, "display backend: wayland").length, 1);
    assert.equal(findLogLines(desktop, "Wayland has no global hotkeys: bind pictavo --capture").length, 1);
  });

  test("the focused output goes to a file, the clipboard and the history, and the clipboard outlives the program", async () => {
    for (const [index, output] of desktop.outputs.entries()) {
      const focus = await desktop.run("swaymsg", ["focus", "output", output.name]);
      assert.equal(focus.code, 0, focus.stderr);
      const reference = await grabOutput(desktop, output.name, path.join(desktop.home, `${output.name}.png`));
      const { file } = await captureFullscreen(desktop);
      const dims = await desktop.run("identify", [file]);
      assert.ok(
        await samePixels(desktop, file, reference),
        `${file} differs from ${output.name}: ${dims.stdout}`,
      );

      const pasted = path.join(desktop.home, `pasted-${index}.png`);
      fs.writeFileSync(pasted, (await pasteClipboard(desktop)) ?? Buffer.alloc(0));
      assert.ok(await samePixels(desktop, pasted, reference), `the clipboard differs from ${output.name}`);
      await waitFor(() => history(desktop).length === index + 1, 10000, {
        what: "a history item",
      });
    }

    // Read in process, not through a grim per output.
    assert.equal(
      findLogLines(desktop, "screen capture through the wlroots screen copy, in process").length,
      1,
    );

    const last = path.join(desktop.home, `${desktop.outputs.at(-1).name}.png`);
    app.signal("SIGTERM");
    await waitForExit(app, 20000);
    const kept = path.join(desktop.home, "kept.png");
    fs.writeFileSync(kept, (await pasteClipboard(desktop)) ?? Buffer.alloc(0));
    assert.ok(await samePixels(desktop, kept, last), "the clipboard lost the image when Pictavo quit");
  });
});
