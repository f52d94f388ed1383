// The web process behind a page can die (a crash, the OOM killer, a kill -9). A blank overlay
// must not stay on screen holding the keyboard and the session, and a prepared overlay whose
// process died must be replaced before a capture takes it.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";

import {
  findLogLines,
  findWindowsTitled,
  key,
  launch,
  logLineRegex,
  logMark,
  openAreaOverlay,
  startDesktop,
  waitFor,
  waitForLog,
  windowGeometry,
} from "./harness.mjs";

const STARTING = /\] Pictavo starting, session=/;

/** Web processes started by `pid`, oldest first (by start time, then pid). */
function webProcesses(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // The kernel cuts names at 15 characters: "WebKitWebProces".
      if (Number(fields[1]) !== pid || !"WebKitWebProcess".startsWith(name)) continue;
      found.push({ pid: Number(entry), started: Number(fields[19]) });
    } catch {
      // Ended while we looked.
    }
  }
  return found.sort((a, b) => a.started - b.started || a.pid - b.pid).map((p) => p.pid);
}

/**
 * True once the web process has loaded the program's web extension, past its launch
 * handshake: WebKit aborts the whole program when a web process dies during that handshake.
 */
function started(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/maps`, "utf8").includes("libpictavo-frame-reader.so");
  } catch {
    return false;
  }
}

/** Overlay windows (override-redirect, titled "Pictavo") with a part on the screen. */
async function overlaysOnScreen(desktop) {
  const shown = [];
  for (const id of await findWindowsTitled(desktop, "Pictavo")) {
    const { stdout } = await desktop.run("xwininfo", ["-id", String(id)]);
    if (!/Override Redirect State: yes/.test(stdout)) continue;
    const g = await windowGeometry(desktop, id);
    if (g.x + g.width > 0 && g.y + g.height > 0 && g.x < desktop.width && g.y < desktop.height)
      shown.push(id);
  }
  return shown;
}

describe("a page whose web process is killed", () => {
  let desktop;
  let app;

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 720 });
    const since = logMark(desktop);
    app = launch(desktop);
    await waitForLog(desktop, STARTING, { since });
  });

  after(async () => {
    await desktop?.close();
  });

  test("the prepared overlay is replaced", async () => {
    // Before any capture the one web process is the prepared overlay's.
    const [spare] = await waitFor(
      () => {
        const pids = webProcesses(app.pid);
        return pids.length === 1 && started(pids[0]) && pids;
      },
      20000,
      { what: "the prepared overlay web process" },
    );
    const since = logMark(desktop);
    process.kill(spare, "SIGKILL");

    await waitForLog(
      desktop,
      logLineRegex("pictavo_lib", "WARN", "spare overlay page ended: crashed, building another"),
      { since },
    );
    await waitFor(() => webProcesses(app.pid).some((pid) => pid !== spare), 20000, {
      what: "a new prepared overlay",
    });
  });

  test("the overlays close, the capture fails with a toast, and the next capture works", async () => {
    const since = await openAreaOverlay(desktop);
    assert.equal((await overlaysOnScreen(desktop)).length, 1);
    // The overlay's page is the newest: spares are not rebuilt while an overlay is up.
    const overlayProcess = webProcesses(app.pid).at(-1);
    process.kill(overlayProcess, "SIGKILL");

    const error = "overlay page of overlay-0 ended: crashed";
    const failed = await waitForLog(
      desktop,
      logLineRegex("pictavo_lib", "ERROR", `capture failed: ${error}`),
      { since },
    );
    await waitForLog(
      desktop,
      logLineRegex("pictavo_lib::overlay", "INFO", `toast: Capture failed: ${error}`),
      { since },
    );
    await waitFor(async () => (await overlaysOnScreen(desktop)).length === 0, 15000, {
      what: "the overlay to close",
    });
    assert.equal(findLogLines(desktop, /\[ERROR\]/, { since }).join("\n"), failed);

    // The keyboard is free again (the hotkey reaches the program) and the session is idle.
    const next = await openAreaOverlay(desktop);
    assert.equal((await overlaysOnScreen(desktop)).length, 1);
    assert.deepEqual(findLogLines(desktop, "capture already in progress", { since: next }), []);
    await key(desktop, "Escape");
    await waitFor(async () => (await overlaysOnScreen(desktop)).length === 0, 15000, {
      what: "Escape to end the capture",
    });
  });
});
