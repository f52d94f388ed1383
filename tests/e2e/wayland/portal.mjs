// Full-screen capture through the Screenshot portal under a headless sway session. sway also
// offers screen copy, so PICTAVO_CAPTURE=portal picks the portal route, and a fake portal on
// the session's bus answers a picture of the whole two-output desktop, written to a fixed
// path as a real portal backend does.
// Run on its own: node --test tests/e2e/wayland/portal.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  BINARY,
  HOTKEYS_READY,
  REPO_ROOT,
  findLogLines,
  history,
  launch,
  logLineRegex,
  logMark,
  savedFiles,
  waitFor,
  waitForLog,
} from "../harness.mjs";
import { samePixels, startSway, swaySkip } from "./sway.mjs";

const missing = await swaySkip();

const FULLSCREEN_DONE = logLineRegex("pictavo_lib::overlay", "INFO", "toast: Full screen copied and saved");

/** The fake portal on the session's bus; set(mode) changes how it answers the next call. */
async function startPortal(desktop, picture, answerPath) {
  const portal = spawn(
    "/usr/bin/python3",
    [path.join(REPO_ROOT, "tests/e2e/fake_screenshot_portal.py"), picture, answerPath],
    { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] },
  );
  desktop._track(portal.pid);
  let out = "";
  portal.stdout.on("data", (chunk) => (out += chunk));
  await waitFor(() => out.includes("ready\n"), 15000, { what: "the fake portal to own its name" });
  return {
    answers: (how) => out.split(`answered ${how}\n`).length - 1,
    async set(mode) {
      const mark = `mode ${mode}\n`;
      const seen = out.split(mark).length;
      portal.stdin.write(`${mode}\n`);
      await waitFor(() => out.split(mark).length > seen, 15000, { what: `the portal to take ${mode}` });
    },
  };
}

describe("full screen through the Screenshot portal (headless sway)", { skip: missing }, () => {
  let desktop;
  let portal;
  let picture;
  let answerPath;

  before(async () => {
    desktop = await startSway();
    // Noise: a part cut one pixel off, or from the wrong place, differs everywhere.
    const width = Math.max(...desktop.outputs.map((o) => o.x + o.width));
    const height = Math.max(...desktop.outputs.map((o) => o.y + o.height));
    picture = path.join(desktop.home, "desktop.png");
    const drawn = await desktop.run("convert", [
      "-size",
      `${width}x${height}`,
      "xc:gray",
      "+noise",
      "Random",
      "-depth",
      "8",
      picture,
    ]);
    assert.equal(drawn.code, 0, drawn.stderr);
    answerPath = path.join(desktop.home, "portal-answer.png");
    portal = await startPortal(desktop, picture, answerPath);
    launch(desktop, [], { env: { PICTAVO_CAPTURE: "portal" } });
    await waitForLog(desktop, HOTKEYS_READY, { timeout: 30000 });
  });

  after(async () => {
    await desktop?.close();
  });

  // Runs the capture command as a compositor binding would and waits for `line` after it.
  async function capture(line) {
    const since = logMark(desktop);
    const run = await desktop.run(BINARY, ["--capture", "fullscreen"]);
    assert.equal(run.code, 0, run.stderr);
    return waitForLog(desktop, line, { since, timeout: 30000 });
  }

  test("the focused output's part of the portal's picture is saved, and the answered file removed", async () => {
    for (const [index, output] of desktop.outputs.entries()) {
      const focus = await desktop.run("swaymsg", ["focus", "output", output.name]);
      assert.equal(focus.code, 0, focus.stderr);
      const before = new Set(savedFiles(desktop));
      await capture(FULLSCREEN_DONE);
      const added = savedFiles(desktop).filter((name) => !before.has(name));
      assert.equal(added.length, 1, added.join(", "));
      const expected = path.join(desktop.home, `expected-${output.name}.png`);
      const crop = `${output.width}x${output.height}+${output.x}+${output.y}`;
      const cut = await desktop.run("convert", [picture, "-crop", crop, "+repage", expected]);
      assert.equal(cut.code, 0, cut.stderr);
      assert.ok(await samePixels(desktop, added[0], expected), `${added[0]} is not ${crop} of the desktop`);
      assert.ok(!fs.existsSync(answerPath), "the portal's file was left behind");
      await waitFor(() => history(desktop).length === index + 1, 10000, { what: "a history item" });
    }
    assert.equal(portal.answers("ok"), desktop.outputs.length, "one portal call per capture");
    assert.equal(findLogLines(desktop, "screen capture through the Screenshot portal").length, 1);
  });

  const refused = [
    { mode: "cancel", error: "Screenshot portal: the screenshot was cancelled" },
    {
      mode: "link",
      error: () => `Screenshot portal: cannot take ${answerPath}: it is a symbolic link`,
    },
  ];
  for (const { mode, error } of refused) {
    test(`a ${mode} answer fails the capture with its reason and writes nothing`, async () => {
      const files = savedFiles(desktop).length;
      const items = history(desktop).length;
      await portal.set(mode);
      const reason = typeof error === "function" ? error() : error;
      await capture(logLineRegex("pictavo_lib", "ERROR", `capture failed: ${reason}`));
      await waitForLog(desktop, `toast: Capture failed: ${reason}`);
      assert.equal(savedFiles(desktop).length, files);
      assert.equal(history(desktop).length, items);
      if (mode === "link") {
        assert.ok(fs.lstatSync(answerPath).isSymbolicLink(), "the link was removed");
        assert.ok(fs.existsSync(picture), "the link's target was removed");
      }
    });
  }
});
