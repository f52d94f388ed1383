// The installed program works from its prefix alone: started from PICTAVO_BINARY (set by
// tests/install/run to the installed `pictavo`), an area overlay loads its page and frozen
// frame, and a second launch with --capture fullscreen saves the screen.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  BINARY,
  launch,
  logMark,
  openAreaOverlay,
  pngSize,
  startDesktop,
  waitFor,
  waitForLog,
} from "../e2e/harness.mjs";

let desktop;
before(async () => {
  assert.ok(process.env.PICTAVO_BINARY, "PICTAVO_BINARY names the installed program");
  desktop = await startDesktop({ width: 1280, height: 800 });
});
after(async () => desktop?.close());

test(`${BINARY} captures with nothing from the build tree`, async () => {
  const since = logMark(desktop);
  const app = launch(desktop);
  await waitForLog(desktop, /\] Pictavo starting, session=/, { since });
  // Whatever the launcher hands over to, it comes from the same prefix.
  const prefix = path.dirname(path.dirname(BINARY));
  const running = fs.readlinkSync(`/proc/${app.pid}/exe`);
  assert.ok(running.startsWith(prefix + path.sep), `${running} is not under ${prefix}`);

  // A second launch hands its arguments over; the first instance saves the screen.
  const folder = path.join(desktop.home, "Pictures", "Pictavo");
  const second = launch(desktop, ["--capture", "fullscreen"]);
  assert.equal((await second.exited).code, 0);
  const saved = await waitFor(
    () => fs.existsSync(folder) && fs.readdirSync(folder).find((name) => name.endsWith(".png")),
    20000,
    { what: "the full-screen capture saved" },
  );
  assert.deepEqual(pngSize(fs.readFileSync(path.join(folder, saved))), {
    width: 1280,
    height: 800,
  });

  // The overlay shows only once its page has loaded and drawn the frame that the web-process
  // extension handed over.
  await openAreaOverlay(desktop);
});
