// A headless sway session for end-to-end tests: two outputs (HEADLESS-1 1920x1080 at 0,0 and
// HEADLESS-2 1280x720 to its right) with a picture on each, a private session bus and a
// throw-away HOME. sway refuses to run as root, so a root test runner starts it as `nobody`;
// the program then reaches it through the absolute socket path in WAYLAND_DISPLAY and keeps a
// runtime folder of its own. Every process is tracked and ended by PID.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import fsp from "node:fs/promises";
import path from "node:path";

import { APP_ID, endProcessTree, makeHome, waitFor } from "../harness.mjs";

export const OUTPUTS = [
  { name: "HEADLESS-1", width: 1920, height: 1080, x: 0, y: 0 },
  { name: "HEADLESS-2", width: 1280, height: 720, x: 1920, y: 0 },
];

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
    /** Runs a command in the session: {code, stdout (a Buffer), stderr}. */
    run(cmd, args = [], options = {}) {
      return execFileP(cmd, args, { ...options, env: desktop.env });
    },
    async close() {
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
