// Start-up, single instance, the command line and the end of the process, driven through
// the real binary.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import {
  REPO_ROOT,
  findLogLines,
  findWindowsTitled,
  focusRoot,
  focusedWindow,
  launch,
  logLineRegex,
  logLines,
  logMark,
  openOtherWindow,
  rootWindow,
  sleep,
  startDesktop,
  waitFor,
  waitForExit,
  waitForLog,
  onScreenWindowsOfPid,
  key,
  closeWindowGracefully,
  drag,
  openAreaOverlay,
} from "./harness.mjs";

const SETTINGS_TITLE = "Pictavo Settings";

// A clipboard manager that never answers: it owns CLIPBOARD_MANAGER and reads no events.
const SILENT_CLIPBOARD_MANAGER = `
import ctypes, signal, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
manager = x.XInternAtom(d, b'CLIPBOARD_MANAGER', 0)
x.XSetSelectionOwner(d, manager, w, 0)
x.XSync(d, 0)
if x.XGetSelectionOwner(d, manager) != w:
    sys.exit(1)
print('owner', flush=True)
signal.pause()
`;

/** Starts the silent clipboard manager; resolves once it owns CLIPBOARD_MANAGER. */
async function startSilentClipboardManager(desktop) {
  const manager = spawn("python3", ["-c", SILENT_CLIPBOARD_MANAGER], {
    env: desktop.env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  manager.stdout.on("data", (chunk) => (out += chunk));
  await waitFor(() => out.includes("owner") || manager.exitCode !== null, 15000, {
    what: "the clipboard manager to start",
  });
  assert.ok(out.includes("owner"), "the stand-in clipboard manager could not own CLIPBOARD_MANAGER");
  return manager;
}
const STARTING = /\] Pictavo starting, session=/;
const SECOND_LAUNCH = /\]\[pictavo_lib\]\[INFO\] second launch with \d+ arguments$/;
const SETTINGS_READY = logLineRegex("pictavo_lib::page", "INFO", "page settings ready, label=settings");
// A full-screen capture ends with its file; an area or window capture with its overlay on screen.
const CAPTURE_ENDED =
  /^\[[^\]]+\]\[[^\]]+\]\[pictavo_lib(::output|::overlay)?\]\[(ERROR|INFO)\] (capture failed|encode_ms=|overlay shown: overlay-)/;

// The page's line once it has its frame, and so its keyboard.
const OVERLAY_PAGE_READY = /\[pictavo_lib::page\]\[INFO\] overlay overlay-\d+: view=/;

/**
 * Ends an overlay phase the way a user would, so the next request starts a new one. A window
 * built cold can be shown by the watchdog before its page runs: Escape waits for the page.
 */
async function cancelOverlays(desktop, since, mode) {
  if ((await findWindowsTitled(desktop, "Pictavo")).length === 0) return;
  // a full-screen capture leaves only its toast, which goes by itself
  if (mode !== "fullscreen") await waitForLog(desktop, OVERLAY_PAGE_READY, { since });
  await key(desktop, "Escape");
  await waitFor(async () => (await findWindowsTitled(desktop, "Pictavo")).length === 0, 10000, {
    what: "the overlays to close",
  });
}

// How long "nothing happens" is watched for before concluding it did not happen.
const QUIET_MS = 1500;

const capturedLine = (mode) =>
  logLineRegex("pictavo_lib", "INFO", `capture requested: mode=${mode} delay_s=0`);

/** Starts the first instance and waits until it is ready. */
async function startPrimary(desktop, args = [], options) {
  const since = logMark(desktop);
  const app = launch(desktop, args, options);
  await waitForLog(desktop, STARTING, { since });
  return app;
}

/**
 * A later launch while `primary` runs: it must end by itself with status 0 without becoming
 * an instance of its own. Returns the log mark taken before it started.
 */
async function forward(desktop, primary, args) {
  const since = logMark(desktop);
  const second = launch(desktop, args);
  const { code, signal } = await waitForExit(second);
  assert.deepEqual(
    { code, signal },
    { code: 0, signal: null },
    `second launch ${JSON.stringify(args)} ended with ${code}/${signal}; stderr: ${second.stderr()}`,
  );
  assert.doesNotMatch(second.stdout(), STARTING);
  assert.ok(primary.running(), "the running instance ended");
  return since;
}

async function settingsWindows(desktop) {
  return findWindowsTitled(desktop, SETTINGS_TITLE);
}

async function waitForSettingsWindow(desktop) {
  const [id] = await waitFor(
    async () => {
      const ids = await settingsWindows(desktop);
      return ids.length && ids;
    },
    20000,
    { what: `a visible "${SETTINGS_TITLE}" window` },
  );
  return id;
}

/** Asserts that the primary is alive and no second instance started since `since`. */
function assertSingleInstance(desktop, primary, since) {
  assert.ok(primary.running(), "the running instance ended");
  assert.deepEqual(findLogLines(desktop, STARTING, { since }), [], "a second instance started");
}

// A fixed offset from UTC that no machine running these tests is likely to use, so that a
// local-time stamp cannot pass for UTC.
const FAR_TIME_ZONE = "XYZ-5:45";

describe("without a window manager", () => {
  let desktop;

  before(async () => {
    desktop = await startDesktop();
  });

  after(async () => {
    await desktop?.close();
  });

  describe("first launch", () => {
    afterEach(async () => {
      for (const app of [...desktop.apps]) await app.kill();
    });

    test("logs the starting line in UTC to the log file and stdout, and shows no window", async () => {
      const before = Math.floor(Date.now() / 1000);
      const app = launch(desktop, [], { env: { TZ: FAR_TIME_ZONE } });
      const line = await waitForLog(desktop, STARTING);
      const afterSeen = Math.ceil(Date.now() / 1000);

      const whole =
        /^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[pictavo_lib\]\[INFO\] Pictavo starting, session=n\/a$/;
      assert.match(line, whole);
      assert.equal(logLines(desktop)[0], line, "the starting line is the first line of a fresh log");
      const [, y, mo, d, h, mi, s] = line.match(whole).map(Number);
      const stamp = Date.UTC(y, mo - 1, d, h, mi, s) / 1000;
      assert.ok(stamp >= before && stamp <= afterSeen, `stamp ${line} is not the current UTC time`);

      await waitFor(() => app.stdout().includes(line), 5000, { what: "the starting line on stdout" });
      assert.ok(app.stdout().split("\n").includes(line));

      await sleep(QUIET_MS);
      assert.ok(app.running());
      assert.deepEqual(await findWindowsTitled(desktop, "Pictavo"), [], "a window named Pictavo is visible");
      // Overlay windows are built ahead and kept mapped, but off the screen.
      assert.deepEqual(await onScreenWindowsOfPid(desktop, app.pid), [], "the program shows a window");
    });

    const sessionCases = [
      { name: "unset", env: { XDG_SESSION_TYPE: undefined }, expected: "n/a" },
      { name: "x11", env: { XDG_SESSION_TYPE: "x11" }, expected: "x11" },
      {
        name: "not valid UTF-8",
        wrapper: ["bash", "-c", 'XDG_SESSION_TYPE=$(printf "x\\377") exec "$0" "$@"'],
        expected: "n/a",
      },
    ];
    for (const { name, env, wrapper, expected } of sessionCases) {
      test(`session type ${name} is logged as "${expected}"`, async () => {
        const since = logMark(desktop);
        launch(desktop, [], { env, wrapper });
        const line = await waitForLog(desktop, STARTING, { since });
        assert.match(line, logLineRegex("pictavo_lib", "INFO", `Pictavo starting, session=${expected}`));
      });
    }

    const captureCases = [
      { args: ["--capture", "fullscreen"], mode: "fullscreen" },
      { args: ["--capture", "window"], mode: "window" },
      { args: ["--capture"], mode: "area" },
      { args: ["--capture", "area"], mode: "area" },
      { args: ["--capture", "bogus"], mode: "area" },
      { args: ["x", "--capture", "window"], mode: "window" },
      { args: ["--capture", "window", "--capture", "fullscreen"], mode: "window" },
    ];
    for (const { args, mode } of captureCases) {
      test(`${JSON.stringify(args)} requests one ${mode} capture after the start`, async () => {
        const since = logMark(desktop);
        const app = launch(desktop, args);
        await waitForLog(desktop, CAPTURE_ENDED, { since });
        const lines = logLines(desktop).slice(since);
        const starting = lines.findIndex((l) => STARTING.test(l));
        const requested = lines.filter((l) => /capture requested:/.test(l));
        assert.equal(requested.length, 1, lines.join("\n"));
        assert.match(requested[0], capturedLine(mode));
        assert.ok(
          starting >= 0 && starting < lines.indexOf(requested[0]),
          "capture requested before the starting line",
        );
        assert.ok(app.running(), "a failed capture ended the program");
      });
    }

    test("without a display it says why and ends with a failure status", async () => {
      const app = launch(desktop, [], { env: { DISPLAY: undefined } });
      const { code, signal } = await waitForExit(app);
      assert.equal(signal, null);
      assert.notEqual(code, 0, "a start that failed ended with status 0");
      // The exit can be reported before the last of its output arrives.
      await waitFor(() => app.stderr().endsWith("\n"), 5000, { what: "the reason on stderr" });
      assert.match(app.stderr(), /^Failed to start Pictavo: .+\n$/);
    });

    const noCaptureCases = [["--CAPTURE", "window"], ["--capture=window"], ["capture", "window"]];
    for (const args of noCaptureCases) {
      test(`${JSON.stringify(args)} requests no capture`, async () => {
        const since = logMark(desktop);
        const app = launch(desktop, args);
        await waitForLog(desktop, STARTING, { since });
        await sleep(QUIET_MS);
        assert.deepEqual(findLogLines(desktop, "capture", { since }), []);
        assert.ok(app.running());
      });
    }

    test("launches at the same moment leave exactly one instance running", async () => {
      const since = logMark(desktop);
      const apps = Array.from({ length: 4 }, () => launch(desktop));
      await waitForLog(desktop, STARTING, { since });
      // Every launch but one forwards and ends.
      await waitFor(() => apps.filter((a) => a.running()).length === 1, 20000, {
        what: "the extra launches to end",
      });
      await sleep(QUIET_MS);
      const running = apps.filter((a) => a.running());
      assert.equal(running.length, 1);
      for (const app of apps.filter((a) => !a.running())) {
        assert.deepEqual({ ...(await app.exited) }, { code: 0, signal: null });
      }
      assert.equal(findLogLines(desktop, STARTING, { since }).length, 1);
      // The three forwarded launches each asked the survivor for the Settings window.
      await waitForSettingsWindow(desktop);
      assert.equal((await settingsWindows(desktop)).length, 1);
    });
  });

  describe("second launch", () => {
    let primary;

    before(async () => {
      primary = await startPrimary(desktop);
    });

    after(async () => {
      await primary?.kill();
    });

    for (const { args, mode } of [
      { args: ["--capture", "fullscreen"], mode: "fullscreen" },
      { args: ["--capture", "window"], mode: "window" },
      { args: ["--capture"], mode: "area" },
      { args: ["--capture", "area"], mode: "area" },
      { args: ["--capture", "bogus"], mode: "area" },
      { args: ["x", "--capture", "window"], mode: "window" },
    ]) {
      test(`${JSON.stringify(args)} ends at once and makes the running instance capture (${mode})`, async () => {
        const since = await forward(desktop, primary, args);
        await waitForLog(desktop, CAPTURE_ENDED, { since });
        const requested = findLogLines(desktop, /capture requested:/, { since });
        assert.equal(requested.length, 1, requested.join("\n"));
        assert.match(requested[0], capturedLine(mode));
        assertSingleInstance(desktop, primary, since);
        assert.deepEqual(
          findLogLines(desktop, SETTINGS_READY, { since }),
          [],
          "a capture request opened Settings",
        );
        assert.deepEqual(await settingsWindows(desktop), []);
        await cancelOverlays(desktop, since, mode);
      });
    }

    test("without --capture the running instance opens the Settings window", async () => {
      const since = await forward(desktop, primary, []);
      const id = await waitForSettingsWindow(desktop);
      await waitForLog(desktop, SETTINGS_READY, { since });
      assert.deepEqual(await settingsWindows(desktop), [id]);
      assert.deepEqual(findLogLines(desktop, /capture/, { since }), []);
      assertSingleInstance(desktop, primary, since);
    });

    test("a third launch keeps one Settings window and gives it the keyboard focus back", async () => {
      if ((await settingsWindows(desktop)).length === 0) await forward(desktop, primary, []);
      const id = await waitForSettingsWindow(desktop);
      await focusRoot(desktop);
      assert.equal(await focusedWindow(desktop), await rootWindow(desktop), "could not move the focus away");

      const since = await forward(desktop, primary, []);
      await waitFor(async () => (await focusedWindow(desktop)) === id, 15000, {
        what: "the Settings window to get the focus",
      });
      await sleep(QUIET_MS);
      assert.deepEqual(await settingsWindows(desktop), [id]);
      assert.deepEqual(
        findLogLines(desktop, SETTINGS_READY, { since }),
        [],
        "the Settings page loaded again",
      );
      assertSingleInstance(desktop, primary, since);
    });

    test("--help and --version answer without a display and never reach the running instance", async () => {
      const version = fs
        .readFileSync(path.join(REPO_ROOT, "CMakeLists.txt"), "utf8")
        .match(/project\(pictavo VERSION (\S+)/)[1];
      const cases = [
        { args: ["--version"], answer: (out) => out === `Pictavo ${version}\n` },
        {
          args: ["--help"],
          answer: (out) =>
            out.includes("Usage: pictavo [--capture [area|fullscreen|window]]\n") &&
            out.includes(`${desktop.dataDir}/settings.json\n`) &&
            out.includes(`${desktop.logFile}\n`),
        },
        { args: ["--capture", "window", "--help"], answer: (out) => out.startsWith(`Pictavo ${version}: `) },
      ];
      const since = logMark(desktop);
      for (const { args, answer } of cases) {
        const app = launch(desktop, args, { env: { DISPLAY: undefined } });
        assert.deepEqual({ ...(await waitForExit(app)) }, { code: 0, signal: null }, app.stderr());
        await waitFor(() => answer(app.stdout()), 5000, { what: `the answer to ${JSON.stringify(args)}` });
        assert.equal(app.stderr(), "");
      }
      // Requests are handled in the order they arrive: once this one is in the log, any of the
      // launches above that had reached the instance would be too.
      await forward(desktop, primary, []);
      await waitForLog(desktop, SECOND_LAUNCH, { since });
      assert.equal(findLogLines(desktop, SECOND_LAUNCH, { since }).length, 1);
      assertSingleInstance(desktop, primary, since);
    });
  });

  describe("end of the process", () => {
    afterEach(async () => {
      for (const app of [...desktop.apps]) await app.kill();
    });

    const quitCases = [
      { name: "with no window", openSettings: false },
      { name: "with the Settings window open", openSettings: true },
    ];
    for (const { name, openSettings } of quitCases) {
      test(`SIGTERM ends the program ${name} with status 0`, async () => {
        const primary = await startPrimary(desktop);
        if (openSettings) {
          const since = await forward(desktop, primary, []);
          await waitForLog(desktop, SETTINGS_READY, { since });
        }
        primary.signal("SIGTERM");
        assert.deepEqual({ ...(await waitForExit(primary)) }, { code: 0, signal: null });
        assert.deepEqual(await settingsWindows(desktop), []);
      });
    }

    test("SIGTERM with the Save-as dialog open ends the program with status 0", async () => {
      const primary = await startPrimary(desktop);
      await openAreaOverlay(desktop);
      await drag(desktop, 200, 200, 500, 400);
      await key(desktop, "ctrl+shift+s");
      await waitFor(
        async () => {
          for (const id of await onScreenWindowsOfPid(desktop, primary.pid)) {
            const { stdout } = await desktop.run("xprop", ["-id", String(id), "WM_WINDOW_ROLE"]);
            if (stdout.includes('"GtkFileChooserDialog"')) return true;
          }
          return false;
        },
        20000,
        { what: "the save dialog" },
      );
      primary.signal("SIGTERM");
      // Generous: only there so that a hang fails the test instead of stalling the run.
      assert.deepEqual({ ...(await waitForExit(primary, 60000)) }, { code: 0, signal: null });
    });

    test("SIGTERM with a clipboard manager that never answers ends the program with status 0", async () => {
      const manager = await startSilentClipboardManager(desktop);
      try {
        const primary = await startPrimary(desktop);
        const since = logMark(desktop);
        await key(desktop, "ctrl+shift+1");
        await waitForLog(
          desktop,
          logLineRegex("pictavo_lib::overlay", "INFO", "toast: Full screen copied and saved"),
          { since },
        );
        primary.signal("SIGTERM");
        assert.deepEqual({ ...(await waitForExit(primary, 60000)) }, { code: 0, signal: null });
        assert.equal(
          findLogLines(
            desktop,
            logLineRegex(
              "pictavo_lib",
              "WARN",
              "the clipboard manager did not take the clipboard within 1000 ms",
            ),
            { since },
          ).length,
          1,
        );
      } finally {
        manager.kill();
      }
    });

    test("after a crash the next launch becomes the running instance", async () => {
      const crashed = await startPrimary(desktop);
      await crashed.crash();
      assert.equal((await crashed.exited).signal, "SIGKILL");

      const primary = await startPrimary(desktop);
      await sleep(QUIET_MS);
      assert.ok(primary.running(), `the new instance ended: ${primary.stderr()}`);

      // It answers later launches like any running instance.
      const since = await forward(desktop, primary, ["--capture", "window"]);
      await waitForLog(desktop, capturedLine("window"), { since });
      assertSingleInstance(desktop, primary, since);
    });
  });
});

describe("with a window manager", () => {
  let desktop;
  let primary;

  before(async () => {
    desktop = await startDesktop({ windowManager: true });
    primary = await startPrimary(desktop);
  });

  after(async () => {
    await desktop?.close();
  });

  async function closeSettings() {
    await closeWindowGracefully(desktop, SETTINGS_TITLE);
    await waitFor(
      async () => (await findWindowsTitled(desktop, SETTINGS_TITLE, { visible: false })).length === 0,
      15000,
      {
        what: "the Settings window to be gone",
      },
    );
  }

  const focusCases = [
    {
      name: "another window has the focus",
      takeFocus: async () => {
        const other = await openOtherWindow(desktop, "Some other program");
        await desktop.run("xdotool", ["windowactivate", "--sync", String(other)]);
        return other;
      },
    },
    {
      name: "Settings is minimised",
      takeFocus: async (settings) => {
        await desktop.run("xdotool", ["windowminimize", "--sync", String(settings)]);
        await waitFor(async () => (await settingsWindows(desktop)).length === 0, 15000, {
          what: "Settings to be minimised",
        });
      },
    },
  ];
  for (const { name, takeFocus } of focusCases) {
    test(`a later launch brings the one Settings window back to the front when ${name}`, async () => {
      if ((await settingsWindows(desktop)).length === 0) await forward(desktop, primary, []);
      const id = await waitForSettingsWindow(desktop);
      await takeFocus(id);
      assert.notEqual(await focusedWindow(desktop), id, "could not move the focus away");

      const since = await forward(desktop, primary, []);
      // A window manager may name a restored window active a moment before it is mapped again.
      await waitFor(
        async () => (await focusedWindow(desktop)) === id && (await settingsWindows(desktop)).length > 0,
        15000,
        { what: "the Settings window to get the focus and show" },
      );
      assert.deepEqual(await settingsWindows(desktop), [id]);
      await sleep(QUIET_MS);
      assert.deepEqual(await settingsWindows(desktop), [id]);
      assertSingleInstance(desktop, primary, since);
    });
  }

  const reopenCases = [[], ["--CAPTURE"], ["--capture=fullscreen"], ["window", "fullscreen"]];
  for (const args of reopenCases) {
    test(`closing Settings keeps the program running, and ${JSON.stringify(args)} opens it again`, async () => {
      if ((await settingsWindows(desktop)).length === 0) await forward(desktop, primary, []);
      await waitForSettingsWindow(desktop);
      await closeSettings();
      await sleep(QUIET_MS);
      assert.ok(primary.running(), "closing the last window ended the program");

      const since = await forward(desktop, primary, args);
      await waitForLog(desktop, SETTINGS_READY, { since });
      const id = await waitForSettingsWindow(desktop);
      assert.deepEqual(await settingsWindows(desktop), [id]);
      assert.deepEqual(findLogLines(desktop, /capture/, { since }), []);
      assertSingleInstance(desktop, primary, since);
    });
  }

  test("SIGTERM after the last window was closed ends the program with status 0", async () => {
    if ((await settingsWindows(desktop)).length === 0) await forward(desktop, primary, []);
    await waitForSettingsWindow(desktop);
    await closeSettings();
    primary.signal("SIGTERM");
    assert.deepEqual({ ...(await waitForExit(primary)) }, { code: 0, signal: null });
  });
});
