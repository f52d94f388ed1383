// What Pictavo takes from the desktop it runs on: the pictures folder that xdg-user-dirs
// names, and the light or dark preference of the settings portal, followed live.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  REPO_ROOT,
  findWindowsTitled,
  launch,
  logLineRegex,
  logMark,
  startDesktop,
  waitFor,
  waitForExit,
  waitForLog,
  windowPixels,
} from "./harness.mjs";

const STARTING = /\] Pictavo starting, session=/;
const FULLSCREEN_DONE = logLineRegex("pictavo_lib::overlay", "INFO", "toast: Full screen copied and saved");

describe("save folder", () => {
  let desktop;

  before(async () => {
    desktop = await startDesktop({ width: 800, height: 600 });
  });

  after(async () => {
    await desktop?.close();
  });

  test("a capture lands in Pictavo inside the pictures folder of user-dirs.dirs", async () => {
    fs.writeFileSync(
      path.join(desktop.dirs.config, "user-dirs.dirs"),
      '# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/Schreibtisch"\nXDG_PICTURES_DIR="$HOME/Bilder"\n',
    );
    const since = logMark(desktop);
    launch(desktop, ["--capture", "fullscreen"]);
    await waitForLog(desktop, FULLSCREEN_DONE, { since, timeout: 30000 });
    const folder = path.join(desktop.home, "Bilder", "Pictavo");
    const files = fs.existsSync(folder) ? fs.readdirSync(folder) : [];
    assert.equal(files.length, 1, `${folder}: ${files.join(", ")}`);
    assert.match(files[0], /^Pictavo .*\.png$/);
    assert.ok(!fs.existsSync(path.join(desktop.home, "Pictures")), "~/Pictures was written to");
  });
});

/** The fake settings portal on the desktop's bus, started with `scheme` (0, 1 or 2). */
async function startPortal(desktop, scheme) {
  const portal = spawn(
    "/usr/bin/python3",
    [path.join(REPO_ROOT, "tests/e2e/fake_settings_portal.py"), String(scheme)],
    {
      env: desktop.env,
      stdio: ["pipe", "pipe", "inherit"],
    },
  );
  desktop._track(portal.pid, "fake settings portal");
  let out = "";
  portal.stdout.on("data", (chunk) => (out += chunk));
  await waitFor(() => out.includes("ready\n"), 15000, {
    what: "the fake portal to own its name",
  });
  return {
    async set(value) {
      const mark = `set ${value}\n`;
      const seen = out.split(mark).length;
      portal.stdin.write(`${value}\n`);
      await waitFor(() => out.split(mark).length > seen, 15000, {
        what: `the portal to announce ${value}`,
      });
    },
  };
}

// Body colours of the Settings page (shell styles: body.app).
const LIGHT = [0xf6, 0xf6, 0xf8];
const DARK = [0x16, 0x16, 0x1b];

/** The Settings page's background, read in its top-left corner, which only the body covers. */
async function background(desktop, id) {
  const { width, rgb } = await windowPixels(desktop, id);
  const at = 3 * (8 * width + 8);
  return [...rgb.subarray(at, at + 3)];
}

describe("colour scheme", () => {
  let desktop;
  let portal;

  before(async () => {
    desktop = await startDesktop({ width: 1024, height: 768 });
    portal = await startPortal(desktop, 1);
  });

  after(async () => {
    await desktop?.close();
  });

  test("the Settings page follows the portal's preference, live, and the GTK theme without one", async () => {
    const since = logMark(desktop);
    launch(desktop);
    await waitForLog(desktop, STARTING, { since });
    await waitForLog(
      desktop,
      logLineRegex("pictavo_lib", "INFO", "colour scheme: dark (desktop appearance setting)"),
      {
        since,
      },
    );
    // A second launch opens the Settings window.
    await waitForExit(launch(desktop));
    const [id] = await waitFor(
      async () => {
        const ids = await findWindowsTitled(desktop, "Pictavo Settings");
        return ids.length && ids;
      },
      30000,
      { what: "the Settings window" },
    );

    const shows = async (colour, what) => {
      await waitFor(
        async () => {
          const seen = await background(desktop, id);
          return seen.every((v, i) => Math.abs(v - colour[i]) <= 2);
        },
        15000,
        { what },
      );
    };
    await shows(DARK, "the dark background");
    for (const [value, colour, what] of [
      [2, LIGHT, "light after the portal's light"],
      [1, DARK, "dark again after the portal's dark"],
      // No preference: GTK's own settings decide, and this desktop's theme is light.
      [0, LIGHT, "light with no preference"],
    ]) {
      await portal.set(value);
      await shows(colour, what);
    }
  });
});
