// Bytes that are not UTF-8, from other programs and from the environment: windows whose class
// and title are Latin-1, a window whose process id property holds four million bytes, and a
// HOME whose name is Latin-1. The program keeps running, captures, saves into that HOME and
// opens its Settings.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  click,
  findLogLines,
  findWindowsTitled,
  key,
  launch,
  logLineRegex,
  logLines,
  logMark,
  pngSize,
  startDesktop,
  waitFor,
  waitForExit,
  waitForHotkeys,
  waitForLog,
} from "./harness.mjs";

// Two windows of another program, made with plain Xlib calls so that their properties hold
// exactly the bytes given: no toolkit would write these.
const HOSTILE_WINDOWS = `
import ctypes, signal
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
atom = lambda name: x.XInternAtom(d, name, 0)
STRING, CARDINAL = 31, 6
def window(px, white):
    w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), px, 200, 300, 200, 0, 0, 0xffffff if white else 0x203040)
    return w
def put(w, name, kind, fmt, data):
    x.XChangeProperty(d, w, atom(name), kind, fmt, 0, data, len(data))
latin1 = window(200, True)
put(latin1, b'WM_CLASS', STRING, 8, b'caf\\xe9\\0Caf\\xe9\\0')
put(latin1, b'_NET_WM_NAME', atom(b'UTF8_STRING'), 8, b'Caf\\xe9 menu')
huge_pid = window(700, False)
put(huge_pid, b'WM_NAME', STRING, 8, b'Huge pid')
put(huge_pid, b'_NET_WM_PID', CARDINAL, 8, b'\\x7f' * 4000000)
x.XMapWindow(d, latin1)
x.XMapWindow(d, huge_pid)
x.XSync(d, 0)
print('mapped', flush=True)
signal.pause()
`;

const STARTING = /\] Pictavo starting, session=/;
const SETTINGS_READY = logLineRegex("pictavo_lib::page", "INFO", "page settings ready, label=settings");
const WINDOW_REQUESTED = logLineRegex("pictavo_lib", "INFO", "capture requested: mode=window delay_s=0");
const OVERLAY_READY = /\[pictavo_lib::page\]\[INFO\] overlay overlay-0: view=/;

describe("text that is not UTF-8", () => {
  let desktop;
  let app;
  let saveFolder; // a Buffer: the path is not UTF-8

  before(async () => {
    desktop = await startDesktop();
    const windows = spawn("python3", ["-c", HOSTILE_WINDOWS], {
      env: desktop.env,
      stdio: ["ignore", "pipe", "inherit"],
    });
    desktop._track(windows.pid, "hostile windows");
    let out = "";
    windows.stdout.on("data", (chunk) => (out += chunk));
    await waitFor(() => out.includes("mapped") || windows.exitCode !== null, 15000, {
      what: "the hostile windows",
    });
    assert.ok(out.includes("mapped"), "the hostile windows could not be made");

    const home = Buffer.concat([Buffer.from(path.join(desktop.home, "caf")), Buffer.from([0xe9])]);
    fs.mkdirSync(home);
    saveFolder = Buffer.concat([home, Buffer.from("/Pictures/Pictavo")]);
    const since = logMark(desktop);
    // node passes only UTF-8 environment values: the shell makes the Latin-1 one.
    app = launch(desktop, [], {
      wrapper: ["bash", "-c", `HOME="${desktop.home}/caf$(printf '\\351')" exec "$0" "$@"`],
    });
    await waitForLog(desktop, STARTING, { since });
  });

  after(async () => {
    await desktop?.close();
  });

  test("a window capture lists the hostile windows and saves the clicked one under the Latin-1 HOME", async () => {
    const since = logMark(desktop);
    await waitForHotkeys(desktop);
    await key(desktop, "ctrl+shift+7");
    await waitForLog(desktop, WINDOW_REQUESTED, { since });
    await waitFor(
      () => {
        const lines = logLines(desktop).slice(since);
        const loaded = lines.findIndex((line) => OVERLAY_READY.test(line));
        return (
          loaded >= 0 && lines.slice(loaded).some((line) => line.includes("] overlay shown: overlay-0 "))
        );
      },
      20000,
      { what: "the overlay loaded and shown" },
    );
    assert.ok(app.running(), "the program ended");

    // The window whose process id is four million bytes is listed like any other.
    await click(desktop, 850, 300);
    await key(desktop, "ctrl+s");
    await waitForLog(desktop, /\[pictavo_lib::overlay\]\[INFO\] toast: Saved .+$/, { since });
    const saved = fs.readdirSync(saveFolder);
    assert.equal(saved.length, 1, saved.join(", "));
    assert.deepEqual(pngSize(fs.readFileSync(Buffer.concat([saveFolder, Buffer.from(`/${saved[0]}`)]))), {
      width: 300,
      height: 200,
    });
    assert.deepEqual(findLogLines(desktop, /\]\[ERROR\] /, { since }), []);
    assert.ok(app.running(), "the program ended");
  });

  test("a second launch opens Settings, which loads the settings", async () => {
    const since = logMark(desktop);
    const second = launch(desktop, []);
    const { code } = await waitForExit(second);
    assert.equal(code, 0, second.stderr());
    await waitForLog(desktop, SETTINGS_READY, { since });
    await waitFor(async () => (await findWindowsTitled(desktop, "Pictavo Settings")).length, 20000, {
      what: "the Settings window",
    });
    assert.deepEqual(findLogLines(desktop, /\]\[ERROR\] /, { since }), []);
    assert.ok(app.running(), "the program ended");
  });
});
