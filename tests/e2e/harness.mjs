// End-to-end harness: runs the real Pictavo binary on a private Xvfb display with its own
// session bus and a throw-away HOME, and drives it with the usual X11 command-line tools
// (xdotool, wmctrl, xclip, xrandr, xprop, ImageMagick's import), with trayer as the system
// tray when a test asks for one. Every process it starts is tracked and ended by PID.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import fsp from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const here = path.dirname(fileURLToPath(import.meta.url));

export const REPO_ROOT = path.resolve(here, "../..");
export const BINARY = process.env.PICTAVO_BINARY ?? path.join(REPO_ROOT, "build", "pictavo");
export const APP_ID = "com.norvane.pictavo";

// Grace period between SIGTERM and SIGKILL when cleaning up.
const KILL_GRACE_MS = 3000;

export { sleep };

// ---------------------------------------------------------------------------------------
// Generic helpers

/** Polls `fn` until it returns a truthy value, which is returned; throws after `timeout`. */
export async function waitFor(fn, timeout = 15000, { interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= deadline) {
      const reason = lastError ? ` (last error: ${lastError.message})` : "";
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${reason}`);
    }
    await sleep(interval);
  }
}

function execFileP(cmd, args, options) {
  return new Promise((resolve) => {
    execFile(cmd, args, { maxBuffer: 256 * 1024 * 1024, ...options }, (error, stdout, stderr) => {
      let code = 0;
      if (error) code = typeof error.code === "number" ? error.code : -1;
      resolve({
        code,
        stdout,
        stderr,
        error: code === -1 ? error : undefined,
      });
    });
  });
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === "EPERM";
  }
}

// Zombie children count as ended.
function isRunning(pid) {
  if (!isAlive(pid)) return false;
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// All descendants of `pid`, read from /proc, so that helpers a program spawned (web
// processes, bus-activated services) are ended with it.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // Already gone.
  }
}

/** Ends `pid` and its descendants: SIGTERM, then SIGKILL for whatever outlives the grace. */
export async function endProcessTree(pid, graceMs = KILL_GRACE_MS) {
  const pids = [pid, ...descendants(pid)];
  for (const p of pids) signal(p, "SIGTERM");
  const deadline = Date.now() + graceMs;
  while (Date.now() < deadline && pids.some(isRunning)) await sleep(50);
  for (const p of pids) if (isRunning(p)) signal(p, "SIGKILL");
  const killDeadline = Date.now() + graceMs;
  while (Date.now() < killDeadline && pids.some(isRunning)) await sleep(50);
}

// ---------------------------------------------------------------------------------------
// Desktop: Xvfb + session bus + private HOME (+ optional openbox)

// The display and its bus come from scripts/xvfb-session, which scripts/run and scripts/test
// use too. PICTAVO_DISPLAYS=FIRST-LAST keeps the display within a range, for runs side by side.
async function startXvfbSession(desktop, width, height) {
  const script = path.join(REPO_ROOT, "scripts", "xvfb-session");
  const result = await execFileP(script, ["start", "--size", `${width}x${height}`], { env: desktop.env });
  const values = Object.fromEntries(
    result.stdout
      .trim()
      .split("\n")
      .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
  );
  if (result.code !== 0 || !values.DISPLAY || !values.XVFB_PID || !values.DBUS_PID) {
    throw new Error(`xvfb-session failed (${result.code}): ${result.stderr.trim()}`);
  }
  // Tracked in start order, so close() ends the bus before its display.
  desktop._track(Number(values.XVFB_PID), "Xvfb");
  desktop._track(Number(values.DBUS_PID), "dbus-daemon");
  desktop.display = values.DISPLAY;
  desktop.xvfbPid = Number(values.XVFB_PID);
  desktop.env.DISPLAY = values.DISPLAY;
  desktop.env.DBUS_SESSION_BUS_ADDRESS = values.DBUS_SESSION_BUS_ADDRESS;
}

async function startOpenbox(desktop) {
  const openbox = spawn("openbox", ["--sm-disable"], {
    env: desktop.env,
    stdio: "ignore",
  });
  desktop._track(openbox.pid, "openbox");
  await waitFor(async () => (await desktop.run("wmctrl", ["-m"])).code === 0, 20000, {
    what: "openbox to manage the screen",
  });
  desktop.windowManager = true;
}

/** A fresh HOME with its XDG folders (the runtime folder private), for one test program. */
export function makeHome(prefix) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dirs = {
    config: path.join(home, ".config"),
    data: path.join(home, ".local", "share"),
    state: path.join(home, ".local", "state"),
    cache: path.join(home, ".cache"),
    runtime: path.join(home, "run"),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  fs.chmodSync(dirs.runtime, 0o700);
  return { home, dirs };
}

/**
 * Starts a private desktop. `monitors` (see setMonitors) defines monitors right away; the
 * screen then defaults to their bounding box. `windowManager: true` starts openbox.
 */
export async function startDesktop({ width, height, monitors, windowManager = false } = {}) {
  if (monitors?.length) {
    width ??= Math.max(...monitors.map((m) => (m.x ?? 0) + m.width));
    height ??= Math.max(...monitors.map((m) => (m.y ?? 0) + m.height));
  }
  width ??= 1920;
  height ??= 1080;

  const { home, dirs } = makeHome("pv-");

  const env = { ...process.env };
  // Whatever session the test runner lives in must not leak into the program.
  for (const name of [
    "XDG_SESSION_TYPE",
    "WAYLAND_DISPLAY",
    "DBUS_SESSION_BUS_ADDRESS",
    "XDG_CURRENT_DESKTOP",
    "XAUTHORITY",
    "DESKTOP_SESSION",
    "GDK_BACKEND",
  ]) {
    delete env[name];
  }
  Object.assign(env, {
    HOME: home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    NO_AT_BRIDGE: "1",
  });

  const tracked = new Map(); // pid -> name
  const desktop = {
    env,
    home,
    display: undefined,
    width,
    height,
    windowManager: false,
    dirs,
    logFile: path.join(dirs.state, APP_ID, "Pictavo.log"),
    dataDir: path.join(dirs.data, APP_ID),
    apps: new Set(),
    _track(pid, name) {
      tracked.set(pid, name);
    },
    _untrack(pid) {
      tracked.delete(pid);
    },
    async _end(pid) {
      await endProcessTree(pid);
      tracked.delete(pid);
    },
    /** Runs a command with the desktop's environment: {code, stdout, stderr}. */
    run(cmd, args = [], { env: extraEnv, ...options } = {}) {
      return execFileP(cmd, args, {
        ...options,
        env: { ...desktop.env, ...extraEnv },
      });
    },
    /** Ends every process this desktop started (newest first) and removes its HOME. */
    async close() {
      for (const app of [...desktop.apps]) await app.kill();
      for (const pid of [...tracked.keys()].reverse()) await desktop._end(pid);
      await fsp.rm(home, { recursive: true, force: true });
    },
  };

  try {
    await startXvfbSession(desktop, width, height);
    if (monitors?.length) await setMonitors(desktop, monitors);
    if (windowManager) await startOpenbox(desktop);
  } catch (error) {
    await desktop.close();
    throw error;
  }
  return desktop;
}

// ---------------------------------------------------------------------------------------
// Monitors

/**
 * Defines monitors on the screen with `xrandr --setmonitor`. `layout`: [{name, width, height,
 * x, y, primary}]; the primary one (default: the first) takes over the whole-screen monitor.
 * Example, two side by side on a 3840x1080 screen:
 *   setMonitors(d, [{name:'LEFT', width:1920, height:1080, x:0, y:0},
 *                   {name:'RIGHT', width:1920, height:1080, x:1920, y:0}])
 */
export async function setMonitors(desktop, layout) {
  const primaryIndex = Math.max(
    0,
    layout.findIndex((m) => m.primary),
  );
  const ordered = [layout[primaryIndex], ...layout.filter((_, i) => i !== primaryIndex)];
  for (const [i, monitor] of ordered.entries()) {
    // Physical size at 96 dpi; xrandr wants millimetres.
    const mmW = Math.round((monitor.width * 25.4) / 96);
    const mmH = Math.round((monitor.height * 25.4) / 96);
    const geometry = `${monitor.width}/${mmW}x${monitor.height}/${mmH}+${monitor.x ?? 0}+${monitor.y ?? 0}`;
    const name = i === 0 ? `*${monitor.name}` : monitor.name;
    const result = await desktop.run("xrandr", ["--setmonitor", name, geometry, i === 0 ? "screen" : "none"]);
    if (result.code !== 0) throw new Error(`xrandr --setmonitor ${name}: ${result.stderr}`);
  }
  return listMonitors(desktop);
}

/** Monitors as X reports them: [{name, primary, width, height, x, y}]. */
export async function listMonitors(desktop) {
  const { stdout } = await desktop.run("xrandr", ["--listmonitors"]);
  const monitors = [];
  for (const line of stdout.split("\n")) {
    const m = line.match(/^\s*\d+:\s+\+?(\*?)(\S+)\s+(\d+)\/\d+x(\d+)\/\d+\+(\d+)\+(\d+)/);
    if (m)
      monitors.push({
        name: m[2],
        primary: m[1] === "*",
        width: +m[3],
        height: +m[4],
        x: +m[5],
        y: +m[6],
      });
  }
  return monitors;
}

// ---------------------------------------------------------------------------------------
// The program

/**
 * Starts build/pictavo on the desktop. Returns {proc, pid, exited, stdout(), stderr(),
 * running(), kill()}; `exited` resolves to {code, signal}. `env` adds or, with undefined
 * values, removes variables.
 */
export function launch(desktop, args = [], { env: extraEnv = {}, cwd = desktop.home, wrapper = [] } = {}) {
  const env = { ...desktop.env };
  for (const [name, value] of Object.entries(extraEnv)) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }
  // `wrapper` ([cmd, ...args]) runs the binary through a command that execs it, e.g.
  // ['bash', '-c', 'X=$(printf "\\377") exec "$0" "$@"'] for environment values that are not
  // valid UTF-8 (node cannot pass those itself); the PID stays the program's.
  const [command, ...commandArgs] = wrapper.length ? [...wrapper, BINARY, ...args] : [BINARY, ...args];
  const proc = spawn(command, commandArgs, {
    env,
    cwd,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  proc.stdout.on("data", (chunk) => (out += chunk));
  proc.stderr.on("data", (chunk) => (err += chunk));
  let result;
  const exited = new Promise((resolve) => {
    proc.on("exit", (code, sig) => {
      result = { code, signal: sig };
      resolve(result);
    });
    proc.on("error", (error) => {
      result = { code: null, signal: null, error };
      resolve(result);
    });
  });
  const app = {
    proc,
    pid: proc.pid,
    exited,
    stdout: () => out,
    stderr: () => err,
    /** True while the process has not exited. */
    running: () => result === undefined,
    /** Sends a signal to the program itself (not its helpers). */
    signal: (sig) => signal(proc.pid, sig),
    /** Kills the program and its helpers with SIGKILL, as a crash would. */
    async crash() {
      const pids = [proc.pid, ...descendants(proc.pid)];
      for (const p of pids) signal(p, "SIGKILL");
      await exited;
    },
    /** Ends the program and its helper processes. */
    async kill() {
      if (result === undefined) await endProcessTree(proc.pid);
      await exited;
      desktop.apps.delete(app);
    },
  };
  desktop.apps.add(app);
  return app;
}

/** Waits for the program to exit; throws if it is still running after `timeout`. */
export async function waitForExit(app, timeout = 15000) {
  let timer;
  const timedOut = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`pid ${app.pid} still running after ${timeout} ms`)), timeout);
  });
  try {
    return await Promise.race([app.exited, timedOut]);
  } finally {
    clearTimeout(timer);
  }
}

// ---------------------------------------------------------------------------------------
// Log

/** Lines of the program's log file (rotated part first); [] while it does not exist. */
export function logLines(desktop) {
  const lines = [];
  const rotated = desktop.logFile.replace(/\.log$/, ".1.log");
  for (const file of [rotated, desktop.logFile]) {
    try {
      lines.push(...fs.readFileSync(file, "utf8").split("\n").filter(Boolean));
    } catch {
      // Not written yet.
    }
  }
  return lines;
}

/** A position in the log: pass it as `since` to only look at lines written after now. */
export function logMark(desktop) {
  return logLines(desktop).length;
}

function lineMatches(line, pattern) {
  return typeof pattern === "string" ? line.includes(pattern) : pattern.test(line);
}

/** Log lines after `since` that match `pattern` (substring or RegExp). */
export function findLogLines(desktop, pattern, { since = 0 } = {}) {
  return logLines(desktop)
    .slice(since)
    .filter((line) => lineMatches(line, pattern));
}

/** Waits for a log line after `since` that matches `pattern`; returns the line. */
export async function waitForLog(desktop, pattern, { timeout = 15000, since = 0 } = {}) {
  try {
    return await waitFor(() => findLogLines(desktop, pattern, { since })[0], timeout, {
      what: `log line ${pattern}`,
    });
  } catch (error) {
    const tail = logLines(desktop).slice(since).slice(-20).join("\n");
    error.message += `\nlog since mark:\n${tail}`;
    throw error;
  }
}

/** A RegExp for a whole log line with the given target, level and exact message. */
export function logLineRegex(target, level, message) {
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(
    `^\\[\\d{4}-\\d{2}-\\d{2}\\]\\[\\d{2}:\\d{2}:\\d{2}\\]\\[${escape(target)}\\]\\[${escape(level)}\\] ${escape(message)}$`,
  );
}

/** The line logged once the hotkeys are grabbed: key presses reach the program from then on. */
export const HOTKEYS_READY = /\[pictavo_lib\]\[INFO\] hotkeys registered: \d+$/;

/** Waits until the latest start of the program has grabbed its hotkeys. */
export async function waitForHotkeys(desktop, timeout = 20000) {
  await waitFor(
    () => {
      const lines = logLines(desktop);
      const started = lines.findLastIndex((line) => line.includes("] Pictavo starting, session="));
      return started >= 0 && lines.slice(started).some((line) => HOTKEYS_READY.test(line));
    },
    timeout,
    { what: "the hotkeys registered" },
  );
}

/**
 * Presses the area hotkey once the hotkeys are grabbed and waits for the first monitor's
 * overlay to load its frame and show. Answers the log mark taken before the press.
 */
export async function openAreaOverlay(desktop) {
  const since = logMark(desktop);
  await waitForHotkeys(desktop);
  await key(desktop, "Print");
  const requested = logLineRegex("pictavo_lib", "INFO", "capture requested: mode=area delay_s=0");
  await waitForLog(desktop, requested, { since });
  await waitFor(
    () => {
      const lines = logLines(desktop).slice(since);
      const loaded = lines.findIndex((line) =>
        line.includes("[pictavo_lib::page][INFO] overlay overlay-0: view="),
      );
      return loaded >= 0 && lines.slice(loaded).some((line) => line.includes("] overlay shown: overlay-0 "));
    },
    20000,
    { what: "the overlay loaded and shown" },
  );
  return since;
}

// ---------------------------------------------------------------------------------------
// Windows, focus, input

/** Ids of windows whose name matches the regex `name` (xdotool syntax); [] when none. */
export async function findWindows(desktop, name, { visible = true } = {}) {
  const args = ["search", ...(visible ? ["--onlyvisible"] : []), "--name", name];
  // A search walks every window: one that goes meanwhile ends it with an X error (BadWindow),
  // which is not "none found" (exit code 1 with nothing said). Searched again then.
  for (let attempt = 1; ; attempt++) {
    const { code, stdout, stderr } = await desktop.run("xdotool", args);
    if (code === 0) return stdout.split("\n").filter(Boolean).map(Number);
    if (!stderr.includes("X Error") || attempt === 10) return [];
  }
}

/** Ids of visible windows that belong to process `pid` (by _NET_WM_PID). */
export async function windowsOfPid(desktop, pid) {
  const { code, stdout } = await desktop.run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]);
  if (code !== 0) return [];
  return stdout.split("\n").filter(Boolean).map(Number);
}

/** Mapped windows of process `pid` with any part on the screen. */
export async function onScreenWindowsOfPid(desktop, pid) {
  const shown = [];
  for (const id of await windowsOfPid(desktop, pid)) {
    const g = await windowGeometry(desktop, id);
    if (g.x + g.width > 0 && g.y + g.height > 0 && g.x < desktop.width && g.y < desktop.height)
      shown.push(id);
  }
  return shown;
}

/** Visible windows whose name is exactly `title`. */
export async function findWindowsTitled(desktop, title, options) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const ids = await findWindows(desktop, `^${escaped}$`, options);
  const exact = [];
  for (const id of ids) if ((await windowName(desktop, id)) === title) exact.push(id);
  return exact;
}

export async function windowName(desktop, id) {
  const { stdout } = await desktop.run("xdotool", ["getwindowname", String(id)]);
  return stdout.replace(/\n$/, "");
}

/** {x, y, width, height} of a window (position of its client area on the screen). */
export async function windowGeometry(desktop, id) {
  const { stdout } = await desktop.run("xdotool", ["getwindowgeometry", "--shell", String(id)]);
  const value = (key) => Number(stdout.match(new RegExp(`^${key}=(-?\\d+)`, "m"))?.[1]);
  return {
    x: value("X"),
    y: value("Y"),
    width: value("WIDTH"),
    height: value("HEIGHT"),
  };
}

/** Id of the window that has the keyboard focus. */
export async function focusedWindow(desktop) {
  const { stdout } = await desktop.run("xdotool", ["getwindowfocus"]);
  return Number(stdout.trim());
}

/** Id of the root window. */
export async function rootWindow(desktop) {
  const { stdout } = await desktop.run("xwininfo", ["-root"]);
  return Number.parseInt(stdout.match(/Window id: (0x[0-9a-f]+)/i)[1], 16);
}

/** Gives the keyboard focus to the root window, away from every application window. */
export async function focusRoot(desktop) {
  await desktop.run("xdotool", ["windowfocus", String(await rootWindow(desktop))]);
}

/** Presses keys system-wide, e.g. key(d, 'ctrl+shift+1') or key(d, 'Down', 'Return'). */
export function key(desktop, ...keys) {
  return desktop.run("xdotool", ["key", "--clearmodifiers", ...keys]);
}

/** Types text into the focused window. */
export function typeText(desktop, text) {
  return desktop.run("xdotool", ["type", "--delay", "20", text]);
}

export async function movePointer(desktop, x, y) {
  // `mousemove --sync` waits for a motion; with the pointer there already, none comes and
  // xdotool gives up only after 15 s.
  const { stdout } = await desktop.run("xdotool", ["getmouselocation", "--shell"]);
  if (Number(stdout.match(/^X=(\d+)/m)?.[1]) === x && Number(stdout.match(/^Y=(\d+)/m)?.[1]) === y) return;
  await desktop.run("xdotool", ["mousemove", "--sync", String(x), String(y)]);
}

/** Drags with the left button from (x0, y0) to (x1, y1) in a few steps. */
export async function drag(desktop, x0, y0, x1, y1, steps = 8) {
  await movePointer(desktop, x0, y0);
  await desktop.run("xdotool", ["mousedown", "1"]);
  for (let i = 1; i <= steps; i++) {
    await movePointer(
      desktop,
      Math.round(x0 + ((x1 - x0) * i) / steps),
      Math.round(y0 + ((y1 - y0) * i) / steps),
    );
  }
  await desktop.run("xdotool", ["mouseup", "1"]);
}

export async function click(desktop, x, y, button = 1) {
  await movePointer(desktop, x, y);
  return desktop.run("xdotool", ["click", String(button)]);
}

/**
 * Opens a plain window of another program (xmessage) titled `title`, e.g. to take the
 * focus away; returns its window id. It ends with the desktop. `geometry` ('WxH+X+Y')
 * places it, without a border so that its rectangle is exactly that.
 */
export async function openOtherWindow(desktop, title, { geometry } = {}) {
  const placement = geometry ? ["-geometry", geometry, "-bw", "0"] : [];
  const other = spawn("xmessage", ["-title", title, ...placement, title], {
    env: desktop.env,
    stdio: "ignore",
  });
  desktop._track(other.pid, "xmessage");
  const [id] = await waitFor(
    async () => {
      const ids = await findWindowsTitled(desktop, title);
      return ids.length && ids;
    },
    15000,
    { what: `window ${title}` },
  );
  return id;
}

/** Asks the window manager to close the window titled `title` (needs openbox). */
export function closeWindowGracefully(desktop, title) {
  return desktop.run("wmctrl", ["-c", title]);
}

// ---------------------------------------------------------------------------------------
// Clipboard

/** Types the clipboard owner offers (TARGETS); [] when nobody owns it. */
export async function clipboardTargets(desktop) {
  const { code, stdout } = await desktop.run("xclip", ["-selection", "clipboard", "-t", "TARGETS", "-o"]);
  return code === 0 ? stdout.split("\n").filter(Boolean) : [];
}

/** The clipboard contents of `type` as a Buffer, or null when not offered. */
export async function readClipboard(desktop, type = "image/png") {
  const { code, stdout } = await desktop.run("xclip", ["-selection", "clipboard", "-t", type, "-o"], {
    encoding: "buffer",
  });
  return code === 0 ? stdout : null;
}

/**
 * Puts `text` on the clipboard, owned by an xclip that runs until another program takes the
 * clipboard (or the desktop ends). Resolves once the text can be read back.
 */
export async function setClipboardText(desktop, text) {
  const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i"], {
    env: desktop.env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  desktop._track(owner.pid, "xclip");
  owner.stdin.end(text);
  await waitFor(async () => (await readClipboard(desktop, "UTF8_STRING"))?.toString() === text, 10000, {
    what: "the clipboard to hold the text",
  });
}

/**
 * Starts the test StatusNotifierItem host (sni_host.py) with `args`; resolves once it owns the
 * watcher name. `step(name)` waits for the host's report of that step and returns its value.
 */
export async function startItemHost(desktop, args) {
  const host = spawn("/usr/bin/python3", [path.join(REPO_ROOT, "tests/e2e/sni_host.py"), ...args], {
    env: desktop.env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  desktop._track(host.pid, "StatusNotifierItem host");
  const steps = [];
  let partial = "";
  host.stdout.on("data", (chunk) => {
    const lines = (partial + chunk).split("\n");
    partial = lines.pop();
    for (const line of lines) if (line) steps.push(JSON.parse(line));
  });
  const step = async (name) =>
    (
      await waitFor(() => steps.find((reported) => name in reported), 20000, {
        what: `the host's ${name} step`,
      })
    )[name];
  await step("ready");
  return { step, end: () => desktop._end(host.pid) };
}

/** The files in the desktop's save folder, as full paths (dot files are partial writes). */
export function savedFiles(desktop) {
  const folder = path.join(desktop.home, "Pictures", "Pictavo");
  return fs.existsSync(folder)
    ? fs
        .readdirSync(folder)
        .filter((name) => !name.startsWith("."))
        .map((name) => path.join(folder, name))
    : [];
}

/** The items of the desktop's history file, or none before it is written. */
export function history(desktop) {
  const file = path.join(desktop.dataDir, "history.json");
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : [];
}

/** {width, height} read from a PNG header, or null when `buffer` is no PNG. */
export function pngSize(buffer) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!buffer || buffer.length < 24 || !buffer.subarray(0, 8).equals(signature)) return null;
  return { width: buffer.readUInt32BE(16), height: buffer.readUInt32BE(20) };
}

// ---------------------------------------------------------------------------------------
// Notification area

/**
 * Starts trayer as the desktop's XEmbed system tray: a white strip in the top-right corner
 * that grows with its icons. Resolves once its panel is shown; the panel's window id is
 * kept as `desktop.trayPanel`.
 */
export async function startTrayHost(desktop) {
  const args = [
    "--edge",
    "top",
    "--align",
    "right",
    "--widthtype",
    "request",
    "--height",
    "32",
    "--SetDockType",
    "false",
    "--SetPartialStrut",
    "false",
    "--transparent",
    "true",
    "--alpha",
    "0",
    "--tint",
    "0xffffff",
  ];
  const trayer = spawn("trayer", args, { env: desktop.env, stdio: "ignore" });
  desktop._track(trayer.pid, "trayer");
  const [panel] = await waitFor(
    async () => {
      const { code, stdout } = await desktop.run("xdotool", [
        "search",
        "--onlyvisible",
        "--class",
        "^trayer$",
      ]);
      return code === 0 && stdout.split("\n").filter(Boolean).map(Number);
    },
    20000,
    { what: "the trayer panel" },
  );
  desktop.trayPanel = panel;
  return panel;
}

/** Visible windows of `app` inside the tray panel: its icon, once the tray embedded it. */
export async function trayIcons(desktop, app) {
  const panel = await windowGeometry(desktop, desktop.trayPanel);
  const inside = [];
  for (const id of await windowsOfPid(desktop, app.pid)) {
    const g = await windowGeometry(desktop, id);
    if (
      g.x >= panel.x &&
      g.y >= panel.y &&
      g.x + g.width <= panel.x + panel.width &&
      g.y + g.height <= panel.y + panel.height
    ) {
      inside.push(id);
    }
  }
  return inside;
}

/** The _NET_WM_WINDOW_TYPE of a window without its prefix, e.g. 'POPUP_MENU'; '' when unset. */
export async function windowType(desktop, id) {
  const { stdout } = await desktop.run("xprop", ["-id", String(id), "_NET_WM_WINDOW_TYPE"]);
  return stdout.match(/_NET_WM_WINDOW_TYPE_(\w+)/)?.[1] ?? "";
}

/** Visible popup menus of `app` (a menu and its open submenus). */
export async function popupMenus(desktop, app) {
  const menus = [];
  for (const id of await windowsOfPid(desktop, app.pid)) {
    if ((await windowType(desktop, id)) === "POPUP_MENU") menus.push(id);
  }
  return menus;
}

/**
 * Clicks the middle of the tray icon of `app` with `button` (1 left, 3 right) and waits for
 * the menu it opens; returns the menu's window id. The menu holds the keyboard, so `key`
 * then moves through it.
 */
export async function openTrayMenu(desktop, app, button = 1) {
  const [icon] = await waitFor(
    async () => {
      const ids = await trayIcons(desktop, app);
      return ids.length && ids;
    },
    20000,
    { what: "the tray icon" },
  );
  const g = await windowGeometry(desktop, icon);
  await click(desktop, g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2), button);
  const [menu] = await waitFor(
    async () => {
      const ids = await popupMenus(desktop, app);
      return ids.length && ids;
    },
    10000,
    { what: "the tray menu" },
  );
  return menu;
}

/** {width, height, rgb} of what a window shows, 3 bytes a pixel, rows top to bottom. */
export async function windowPixels(desktop, id) {
  const { width, height } = await windowGeometry(desktop, id);
  const { code, stdout, stderr } = await desktop.run(
    "import",
    ["-window", String(id), "-depth", "8", "rgb:-"],
    { encoding: "buffer" },
  );
  if (code !== 0 || stdout.length !== width * height * 3) {
    throw new Error(`import -window ${id} failed (${code}): ${stderr}`);
  }
  return { width, height, rgb: stdout };
}

// ---------------------------------------------------------------------------------------
// Screen contents

/**
 * Paints the root window with a pattern in which every pixel of a 256×256 block differs
 * (red follows x, green follows y) and every block has its own blue, so a crop that is one
 * pixel off, or taken from the wrong monitor, does not match. Returns the colour function.
 */
export async function paintPattern(desktop) {
  const { width, height } = desktop;
  const colour = (x, y) => [x & 255, y & 255, ((x >> 8) * 37 + (y >> 8) * 91 + 20) & 255];
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) pixels.set(colour(x, y), (y * width + x) * 3);
  }
  const file = path.join(desktop.home, "pattern.ppm");
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]));
  // display's exit status says nothing useful here: check a pixel instead.
  await desktop.run("display", ["-window", "root", file]);
  const probe = { x: width - 3, y: height - 5 };
  const { stdout } = await desktop.run(
    "import",
    ["-window", "root", "-crop", `1x1+${probe.x}+${probe.y}`, "+repage", "-depth", "8", "rgb:-"],
    { encoding: "buffer" },
  );
  if (!stdout.equals(Buffer.from(colour(probe.x, probe.y))))
    throw new Error("the root window did not take the pattern");
  return colour;
}

/** Whether the image file shows exactly the screen's pixels in the rectangle {x, y, width, height}. */
export async function matchesScreen(desktop, file, { x, y, width, height }) {
  const shot = path.join(desktop.home, `screen-${process.pid}-${Date.now()}.png`);
  const grab = await desktop.run("import", [
    "-window",
    "root",
    "-crop",
    `${width}x${height}+${x}+${y}`,
    "+repage",
    shot,
  ]);
  if (grab.code !== 0) throw new Error(`import failed: ${grab.stderr}`);
  const { code, stderr } = await desktop.run("compare", ["-metric", "AE", file, shot, "null:"]);
  fs.rmSync(shot, { force: true });
  return code === 0 && stderr.trim() === "0";
}

/** Saves what a window shows as a PNG file. */
export async function saveWindowPng(desktop, id, file) {
  const { code, stderr } = await desktop.run("import", ["-window", String(id), file]);
  if (code !== 0) throw new Error(`import -window ${id} failed (${code}): ${stderr}`);
}

/**
 * Bounding box {x, y, width, height, count} of the pixels for which match(r, g, b) holds,
 * within `region` ({x, y, width, height}, default the whole image); null when none does.
 */
export function pixelBox({ width, height, rgb }, match, region = { x: 0, y: 0, width, height }) {
  let left = Infinity;
  let top = Infinity;
  let right = -1;
  let bottom = -1;
  let count = 0;
  for (let y = region.y; y < region.y + region.height; y++) {
    for (let x = region.x; x < region.x + region.width; x++) {
      const at = (y * width + x) * 3;
      if (!match(rgb[at], rgb[at + 1], rgb[at + 2])) continue;
      count++;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  return count
    ? {
        x: left,
        y: top,
        width: right - left + 1,
        height: bottom - top + 1,
        count,
      }
    : null;
}

/** Whether two image files hold the same pixels, by ImageMagick's count of differences. */
export async function samePixels(desktop, fileA, fileB) {
  const { code, stderr } = await desktop.run("compare", ["-metric", "AE", fileA, fileB, "null:"]);
  return code === 0 && stderr.trim() === "0";
}

// The tray menu as the keyboard walks it: separators are skipped.
export const TRAY_MENU = [
  "Capture area",
  "Capture full screen",
  "Capture window",
  "Delayed capture",
  "History…",
  "Open save folder",
  "Settings…",
  "Quit Pictavo",
];

/** Opens the tray menu of `app` and activates one of its top-level items by its text. */
export async function chooseTrayItem(desktop, app, item) {
  const index = TRAY_MENU.indexOf(item);
  if (index < 0) throw new Error(`no tray menu item ${item}`);
  await openTrayMenu(desktop, app);
  await desktop.run("xdotool", ["key", "--clearmodifiers", ...Array(index + 1).fill("Down"), "Return"]);
  await waitFor(async () => (await popupMenus(desktop, app)).length === 0, 10000, {
    what: "the tray menu to close",
  });
}
