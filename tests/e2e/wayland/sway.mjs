// A headless sway session for end-to-end tests: two outputs (HEADLESS-1 1920x1080 at 0,0 and
// HEADLESS-2 1280x720 to its right) with a picture on each, a private session bus and a
// throw-away HOME. sway refuses to run as root, so a root test runner starts it as `nobody`;
// the program then reaches it through the absolute socket path in WAYLAND_DISPLAY and keeps a
// runtime folder of its own. A virtual pointer and keyboard stay in the seat for the whole
// session (desktop.input), and the capture key bindings are relayed to the test's environment
// (desktop.bindings). Every process is tracked and ended by PID.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import fsp from "node:fs/promises";
import net from "node:net";
import path from "node:path";

import { APP_ID, BINARY, REPO_ROOT, endProcessTree, logLines, makeHome, waitFor } from "../harness.mjs";

export const OUTPUTS = [
  { name: "HEADLESS-1", width: 1920, height: 1080, x: 0, y: 0 },
  { name: "HEADLESS-2", width: 1280, height: 720, x: 1920, y: 0 },
];

export const VIRTUAL_INPUT =
  process.env.PICTAVO_VIRTUAL_INPUT ??
  path.join(REPO_ROOT, "build", "tests", "e2e", "wayland", "virtual_input");

// The capture bindings in the session's config: the keys the virtual keyboard presses (see
// desktop.input.key) and the mode each asks for.
export const CAPTURE_BINDINGS = {
  area: "super+shift+a",
  fullscreen: "super+shift+f",
  window: "super+shift+w",
};

function execFileP(cmd, args, options) {
  return new Promise((resolve) => {
    execFile(
      cmd,
      args,
      { maxBuffer: 256 * 1024 * 1024, encoding: "buffer", ...options },
      (error, stdout, stderr) => {
        const code = error ? (typeof error.code === "number" ? error.code : -1) : 0;
        resolve({ code, stdout, stderr: stderr.toString(), error });
      },
    );
  });
}

async function idOf(flag, user) {
  const { code, stdout } = await execFileP("id", [flag, user]);
  return code === 0 ? stdout.toString().trim() : undefined;
}

// The reason a headless sway cannot run here, or undefined when it can.
export async function swayMissing() {
  for (const tool of ["sway", "swaymsg", "swaybg", "grim", "wl-copy", "wl-paste", "dbus-daemon"]) {
    const { code } = await execFileP("sh", ["-c", 'command -v "$0"', tool]);
    if (code !== 0) return `${tool} is not installed (scripts/setup installs it)`;
  }
  if (process.getuid() === 0 && !(await idOf("-u", "nobody"))) {
    return "sway refuses root and there is no user nobody to run it as";
  }
  return undefined;
}

/** swayMissing(), with the reason printed once so a skipped file says why. */
export async function swaySkip() {
  const missing = await swayMissing();
  if (missing) console.log(`# skipped: headless sway cannot run here: ${missing}`);
  return missing;
}

/** How many overlays the program has logged as shown since the log mark `since`. */
export const shownOverlays = (desktop, since) =>
  logLines(desktop)
    .slice(since)
    .filter((line) => line.includes("] overlay shown: overlay-")).length;

/** Starts sway and a session bus; the returned object has the shape launch() expects. */
export async function startSway() {
  const { home, dirs } = makeHome("pv-wl-");
  // sway, running as another user, reads its config and pictures from here.
  fs.chmodSync(home, 0o711);
  const swayDir = path.join(home, "sway");
  const swayRun = path.join(home, "sway-run");
  for (const dir of [swayDir, swayRun]) fs.mkdirSync(dir, { recursive: true });
  fs.chmodSync(swayDir, 0o755);
  fs.chmodSync(swayRun, 0o700);

  const tracked = [];
  const desktop = {
    home,
    env: {},
    dirs,
    outputs: OUTPUTS,
    logFile: path.join(dirs.state, APP_ID, "Pictavo.log"),
    dataDir: path.join(dirs.data, APP_ID),
    apps: new Set(),
    _track(pid) {
      tracked.push(pid);
    },
    async _end(pid) {
      await endProcessTree(pid);
      tracked.splice(tracked.indexOf(pid), 1);
    },
    /** Runs a command in the session: {code, stdout (a Buffer), stderr}. */
    run(cmd, args = [], options = {}) {
      return execFileP(cmd, args, { ...options, env: desktop.env });
    },
    async close() {
      desktop.bindings?.close();
      for (const app of [...desktop.apps]) await app.kill();
      for (const pid of tracked.reverse()) await endProcessTree(pid);
      await fsp.rm(home, { recursive: true, force: true });
    },
  };

  try {
    // A picture per output, so that a capture of the wrong output or with its channels
    // swapped shows.
    const config = [];
    for (const [i, output] of OUTPUTS.entries()) {
      const picture = path.join(swayDir, `${output.name}.png`);
      const corners = i === 0 ? "red yellow blue lime" : "magenta cyan orange navy";
      const [a, b, c, d] = corners.split(" ");
      const drawn = await execFileP("convert", [
        "-size",
        "64x36",
        "xc:",
        "-sparse-color",
        "bilinear",
        `0,0 ${a} 63,0 ${b} 0,35 ${c} 63,35 ${d}`,
        picture,
      ]);
      if (drawn.code !== 0) throw new Error(`convert: ${drawn.stderr}`);
      fs.chmodSync(picture, 0o644);
      config.push(
        `output ${output.name} mode ${output.width}x${output.height} position ${output.x} ${output.y}`,
        `output ${output.name} bg ${picture} stretch`,
      );
    }
    // sway runs bindings as its own user, whom the program's instance socket rightly refuses:
    // each binding writes its mode to a FIFO that the test relays (startBindingRelay).
    const fifo = path.join(swayDir, "bindings");
    const made = await execFileP("mkfifo", ["-m", "0622", fifo]);
    if (made.code !== 0) throw new Error(`mkfifo ${fifo}: ${made.stderr}`);
    fs.chmodSync(fifo, 0o622);
    for (const [mode, keys] of Object.entries(CAPTURE_BINDINGS)) {
      const swayKeys = keys.replace("super", "Mod4").replace("shift", "Shift");
      config.push(`bindsym ${swayKeys} exec echo ${mode} > ${fifo}`);
    }
    const configFile = path.join(swayDir, "config");
    fs.writeFileSync(configFile, config.join("\n") + "\n", { mode: 0o644 });

    const swayEnv = {
      PATH: process.env.PATH,
      HOME: swayDir,
      XDG_RUNTIME_DIR: swayRun,
      WLR_BACKENDS: "headless",
      WLR_RENDERER: "pixman",
      WLR_LIBINPUT_NO_DEVICES: "1",
      WLR_HEADLESS_OUTPUTS: String(OUTPUTS.length),
    };
    let command = ["sway", "-c", configFile];
    if (process.getuid() === 0) {
      const uid = await idOf("-u", "nobody");
      const gid = await idOf("-g", "nobody");
      fs.chownSync(swayRun, Number(uid), Number(gid));
      command = ["setpriv", `--reuid=${uid}`, `--regid=${gid}`, "--clear-groups", ...command];
    }
    const sway = spawn(command[0], command.slice(1), {
      env: swayEnv,
      stdio: ["ignore", "ignore", "pipe"],
    });
    let swayLog = "";
    sway.stderr.on("data", (chunk) => (swayLog = (swayLog + chunk).slice(-4000)));
    let ended = false;
    sway.on("exit", () => (ended = true));
    desktop._track(sway.pid);
    const sockets = await waitFor(
      () => {
        if (ended)
          throw new Error(`sway ended at start: ${swayLog.trim().split("\n").slice(-3).join(" / ")}`);
        const names = fs.readdirSync(swayRun);
        const wayland = names.find((name) => /^wayland-\d+$/.test(name));
        const ipc = names.find((name) => name.startsWith("sway-ipc."));
        return (
          wayland &&
          ipc && {
            wayland: path.join(swayRun, wayland),
            ipc: path.join(swayRun, ipc),
          }
        );
      },
      20000,
      { what: "sway's sockets" },
    );

    Object.assign(desktop.env, {
      PATH: process.env.PATH,
      LANG: process.env.LANG ?? "C.UTF-8",
      HOME: home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_STATE_HOME: dirs.state,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      XDG_SESSION_TYPE: "wayland",
      WAYLAND_DISPLAY: sockets.wayland,
      SWAYSOCK: sockets.ipc,
      NO_AT_BRIDGE: "1",
    });
    await waitFor(async () => (await desktop.run("swaymsg", ["-t", "get_outputs"])).code === 0, 20000, {
      what: "sway to answer",
    });

    const bus = await execFileP(
      "dbus-daemon",
      ["--session", "--fork", "--print-address=1", "--print-pid=1"],
      {
        env: desktop.env,
      },
    );
    const [address, pid] = bus.stdout.toString().trim().split("\n");
    if (bus.code !== 0 || !address || !pid) throw new Error(`dbus-daemon failed: ${bus.stderr}`);
    desktop._track(Number(pid));
    desktop.env.DBUS_SESSION_BUS_ADDRESS = address;

    const width = Math.max(...OUTPUTS.map((o) => o.x + o.width));
    const height = Math.max(...OUTPUTS.map((o) => o.y + o.height));
    desktop.input = await startVirtualInput(desktop, width, height);
    desktop.bindings = startBindingRelay(desktop, fifo);
  } catch (error) {
    await desktop.close();
    throw error;
  }
  return desktop;
}

/** The output's pixels as grim reads them, as a PNG file in the session's HOME. */
export async function grabOutput(desktop, name, file) {
  const { code, stderr } = await desktop.run("grim", ["-o", name, file]);
  if (code !== 0) throw new Error(`grim -o ${name}: ${stderr}`);
  return file;
}

/** The clipboard's content of `type`, or undefined when it holds none. */
export async function pasteClipboard(desktop, type = "image/png") {
  const { code, stdout } = await desktop.run("wl-paste", ["--no-newline", "--type", type]);
  return code === 0 ? stdout : undefined;
}

/** Whether two image files have the same pixels (ImageMagick's count of differences). */
export async function samePixels(desktop, a, b) {
  const { code, stderr } = await desktop.run("compare", ["-metric", "AE", a, b, "null:"]);
  return code === 0 && stderr.trim() === "0";
}

// The virtual pointer and keyboard (tests/e2e/wayland/virtual_input.c): every call resolves
// once the compositor has the event, and rejects with the tool's reason.
async function startVirtualInput(desktop, width, height) {
  if (!fs.existsSync(VIRTUAL_INPUT)) {
    throw new Error(`${VIRTUAL_INPUT} is missing: scripts/build builds it`);
  }
  const tool = spawn(VIRTUAL_INPUT, [String(width), String(height)], {
    env: desktop.env,
    stdio: ["pipe", "pipe", "pipe"],
  });
  desktop._track(tool.pid);
  let stderr = "";
  tool.stderr.on("data", (chunk) => (stderr = (stderr + chunk).slice(-2000)));
  const waiting = [];
  let buffered = "";
  let ended;
  const fail = (reason) => {
    ended = new Error(`virtual_input: ${reason}`);
    for (const { reject } of waiting.splice(0)) reject(ended);
  };
  tool.on("exit", (code) => fail(`ended (${code}) ${stderr.trim()}`));
  tool.on("error", (error) => fail(error.message));
  tool.stdin.on("error", () => {});
  tool.stdout.on("data", (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf("\n")) >= 0;) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      const next = waiting.shift();
      if (!next) continue;
      if (line === "ok" || line === "ready") next.resolve();
      else next.reject(new Error(`virtual_input ${next.command}: ${line.replace(/^error: /, "")}`));
    }
  });
  const answer = (command) =>
    new Promise((resolve, reject) => {
      if (ended) return reject(ended);
      waiting.push({ command, resolve, reject });
    });
  // Commands go one at a time, so answers pair with them in order.
  let queue = answer("start");
  await queue;
  const send = (command) => {
    const sent = queue
      .catch(() => {})
      .then(() => {
        const reply = answer(command);
        tool.stdin.write(command + "\n");
        return reply;
      });
    queue = sent;
    return sent;
  };
  return {
    move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
    down: (button = "left") => send(`down ${button}`),
    up: (button = "left") => send(`up ${button}`),
    scroll: (steps) => send(`scroll ${steps}`),
    /** An xkb keysym name with optional modifiers: "Return", "ctrl+c", "shift+Print". */
    key: (name) => send(`key ${name}`),
    // One command a line: line breaks in the text go as Return keys.
    async type(text) {
      for (const [i, part] of text.split("\n").entries()) {
        if (i > 0) await send("key Return");
        if (part) await send(`type ${part}`);
      }
    },
    async drag(x1, y1, x2, y2, steps = 10) {
      await send(`move ${Math.round(x1)} ${Math.round(y1)}`);
      await send("down left");
      for (let i = 1; i <= steps; i++) {
        await send(
          `move ${Math.round(x1 + ((x2 - x1) * i) / steps)} ${Math.round(y1 + ((y2 - y1) * i) / steps)}`,
        );
      }
      await send("up left");
    },
  };
}

// Reads the modes the bindings write to the FIFO and runs `pictavo --capture MODE` in the
// session's environment, as a desktop's binding would. Each run is kept in `runs`
// ({mode, received: performance.now() when the line came, then code and stderr}).
function startBindingRelay(desktop, fifo) {
  // Opened read-write, so the pipe never sees end-of-file between bindings.
  const fd = fs.openSync(fifo, fs.constants.O_RDWR | fs.constants.O_NONBLOCK);
  const pipe = new net.Socket({ fd, readable: true, writable: false });
  const runs = [];
  let buffered = "";
  pipe.on("data", (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf("\n")) >= 0;) {
      const mode = buffered.slice(0, end).trim();
      buffered = buffered.slice(end + 1);
      const run = { mode, received: performance.now() };
      runs.push(run);
      desktop
        .run(BINARY, ["--capture", mode])
        .then(({ code, stderr }) => Object.assign(run, { code, stderr }));
    }
  });
  return {
    runs,
    /** Resolves with the next run a binding starts, once it has finished: call it before the key. */
    async next(timeout = 20000) {
      const seen = runs.length;
      await waitFor(() => runs.length > seen, timeout, {
        what: "a key binding to reach the relay",
        interval: 5,
      });
      // A launch that hangs must fail the test, not stall it.
      return waitFor(() => runs[seen].code !== undefined && runs[seen], timeout, {
        what: `pictavo --capture ${runs[seen].mode} to finish`,
        interval: 5,
      });
    },
    close() {
      pipe.destroy();
    },
  };
}
