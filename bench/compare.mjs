// Pictavo side by side with other screenshot tools (scrot, maim, flameshot) in one run, each
// on a private Xvfb that shows a desktop picture from tests/fixtures, at 1920×1080 and
// 3840×2160 (and, for Pictavo's memory with overlays up, two 1920×1080 monitors). Prints the
// medians of each measurement and how they stand against Pictavo's targets; asserts nothing.
// Started through bench/compare, which installs missing peers first.
//
//   bench/compare [--runs 5] [--layouts 1080p,4k,dual] [--tools pictavo,flameshot,scrot,maim]
//                 [--picture desktop|web] [--launcher PATH]
//
// Rows:
// - forwarding launch: a second "pictavo --capture fullscreen" that hands its arguments to the
//   running instance, from start to exit (bash's `time`) and its peak resident set
//   (/usr/bin/time, which forks it from a small process); "flameshot --version" beside it.
// - command → overlay on screen: overlay_probe starts the command and samples each monitor's
//   centre until it shows the desktop picture dimmed (flameshot's dimmer is set to a
//   comparable strength and its help text turned off); Escape closes it.
// - full screen → PNG file: from starting the command until it has exited and the new file is
//   complete (ends with its IEND chunk); CPU is the command's own plus what the running
//   instance (Pictavo's process tree, flameshot's daemon) used meanwhile, in clock ticks.
//   Pictavo also copies the image to the clipboard and records it in its history.
// - PSS of the whole process tree, idle before any capture and idle after the captures, each
//   once its anonymous memory has held still for 12 s (WebKit drops a hidden view's backing
//   store about ten seconds after it last drew; the free heap goes back 2 s after the last
//   capture), and once more after the captures when the program has let its spare overlays
//   go (two minutes unused): the idle figure the target is for.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { findProbe, parkedWindows, runProbe } from "./probe.mjs";
import {
  treeMemory,
  treeTicks,
  TICKS_PER_SECOND,
  waitIdle,
  waitNoWebProcess,
  waitSteady,
} from "./process_tree.mjs";
import {
  BINARY,
  REPO_ROOT,
  findWindowsTitled,
  launch,
  logMark,
  startDesktop,
  waitFor,
  waitForLog,
} from "../tests/e2e/harness.mjs";

const LAYOUTS = {
  "1080p": { title: "1920×1080", monitors: [{ name: "MAIN", width: 1920, height: 1080, x: 0, y: 0 }] },
  "4k": { title: "3840×2160", monitors: [{ name: "MAIN", width: 3840, height: 2160, x: 0, y: 0 }] },
  dual: {
    title: "two 1920×1080",
    pictavoOnly: true,
    monitors: [
      { name: "LEFT", width: 1920, height: 1080, x: 0, y: 0, primary: true },
      { name: "RIGHT", width: 1920, height: 1080, x: 1920, y: 0 },
    ],
  },
};
const TOOLS = ["pictavo", "flameshot", "scrot", "maim"];
const STARTING = /\] Pictavo starting, session=/;
const IDLE = { windowMs: 1000, cpuShare: 0.03, maxMs: 20000 };
// Pictavo builds its spare overlays a few seconds after it starts.
const START_SETTLE_MS = 6000;
const IEND = Buffer.from("0000000049454e44ae426082", "hex");

// flameshot's dimmer at its default (190 of 255) darkens to a quarter, which the probe does not
// take for a dimmed picture; 100 darkens to 0.61, near Pictavo's. The help text would cover the
// sampled centre.
const FLAMESHOT_INI = `[General]
contrastOpacity=100
showHelp=false
showSidePanelButton=false
showStartupLaunchMessage=false
showDesktopNotification=false
checkForUpdates=false
disabledTrayIcon=true
autoCloseIdleDaemon=false
startupLaunch=false
`;

function parseArgs(argv) {
  const options = {
    runs: 5,
    layouts: Object.keys(LAYOUTS),
    tools: TOOLS,
    picture: "desktop",
    launcher: BINARY,
  };
  const usage = `usage: bench/compare [--runs N] [--layouts ${Object.keys(LAYOUTS).join(",")}] [--tools ${TOOLS.join(",")}] [--picture desktop|web] [--launcher PATH]`;
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${name} needs a value; ${usage}`);
    if (name === "--runs") options.runs = Math.max(1, Number(value));
    else if (name === "--layouts") options.layouts = value.split(",").filter(Boolean);
    else if (name === "--tools") options.tools = value.split(",").filter(Boolean);
    else if (name === "--picture") options.picture = value;
    else if (name === "--launcher") options.launcher = path.resolve(value);
    else throw new Error(`unknown argument ${name}; ${usage}`);
  }
  for (const layout of options.layouts)
    if (!LAYOUTS[layout]) throw new Error(`unknown layout ${layout}; ${usage}`);
  for (const tool of options.tools)
    if (!TOOLS.includes(tool)) throw new Error(`unknown tool ${tool}; ${usage}`);
  if (!["desktop", "web"].includes(options.picture))
    throw new Error(`unknown picture ${options.picture}; ${usage}`);
  return options;
}

const have = (program) => process.env.PATH.split(":").some((dir) => fs.existsSync(path.join(dir, program)));

// ---------------------------------------------------------------------------------------
// Figures

const median = (values) => {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
};
const round = (x) => (x == null ? "—" : String(Math.round(x)));
const mb = (kb) => (kb == null ? "—" : (kb / 1024).toFixed(0));

// ---------------------------------------------------------------------------------------
// The desktop picture on the root window

async function showPicture(desktop, picture, monitors) {
  const { width, height } = desktop;
  const file = path.join(desktop.home, "root.ppm");
  let source;
  let geometry;
  if (picture === "web") {
    source = path.join(
      REPO_ROOT,
      "tests",
      "fixtures",
      width > 1920 || height > 1080 ? "web_3840x2160.png" : "web_1920x1080.png",
    );
    geometry = `${width}x${height}+0+0`;
  } else {
    source = path.join(REPO_ROOT, "tests", "fixtures", "desktop_3840x2160.jpg");
    // The same 1920×1080 area as the encoding benchmark's desktop.
    geometry =
      width === 1920 && height === 1080
        ? "1920x1080+1280+540"
        : `${width}x${height}+0+${Math.max(0, Math.floor((2160 - height) / 2))}`;
  }
  // The probe needs something other than a flat colour at each monitor's centre, where the
  // picture may show a terminal's background: a small square of seeded noise goes there.
  const squares = monitors.flatMap((m) => [
    "(",
    "-seed",
    "7",
    "-size",
    "40x40",
    "plasma:fractal",
    ")",
    "-geometry",
    `+${m.x + m.width / 2 - 20}+${m.y + m.height / 2 - 20}`,
    "-composite",
  ]);
  const made = await desktop.run("convert", [
    source,
    "-crop",
    geometry,
    "+repage",
    "-extent",
    `${width}x${height}`,
    ...squares,
    file,
  ]);
  if (made.code !== 0) throw new Error(`convert ${source}: ${made.stderr}`);
  await desktop.run("display", ["-window", "root", file]);
  const { stdout } = await desktop.run(
    "import",
    [
      "-window",
      "root",
      "-crop",
      `8x8+${Math.floor(width / 2)}+${Math.floor(height / 2)}`,
      "+repage",
      "-depth",
      "8",
      "rgb:-",
    ],
    { encoding: "buffer" },
  );
  if (!stdout.length || stdout.every((b) => b === stdout[0]))
    throw new Error("the root window did not take the desktop picture");
}

// ---------------------------------------------------------------------------------------
// Running commands

/**
 * Runs a command to its end: wall time by bash's `time` (milliseconds), peak resident set and
 * CPU by /usr/bin/time, which forks it from a small process so that no parent's resident set
 * counts. `startedAt` is taken before bash starts.
 */
function timed(env, command, args) {
  const base = path.join(os.tmpdir(), `compare-${process.pid}-${Math.random().toString(16).slice(2)}`);
  const script =
    'TIMEFORMAT=%3R; out=$1; shift; { time /usr/bin/time -f "%M %U %S" -o "$out.rusage" "$@" >/dev/null 2>&1 ; } 2>"$out.wall"';
  const startedAt = process.hrtime.bigint();
  const child = spawn("bash", ["-c", script, "timed", base, command, ...args], { env, stdio: "ignore" });
  const done = new Promise((resolve) => {
    child.on("exit", (code) => {
      const endedAt = process.hrtime.bigint();
      const read = (suffix) => {
        try {
          return fs
            .readFileSync(base + suffix, "utf8")
            .trim()
            .split("\n")
            .pop();
        } catch {
          return "";
        }
      };
      const [rssKb, user, system] = read(".rusage").split(" ").map(Number);
      const wallMs = Number(read(".wall")) * 1000;
      fs.rmSync(`${base}.rusage`, { force: true });
      fs.rmSync(`${base}.wall`, { force: true });
      resolve({ code, startedAt, endedAt, wallMs, rssKb, cpuMs: (user + system) * 1000 });
    });
  });
  return { startedAt, done };
}

function pngComplete(file) {
  let fd;
  try {
    fd = fs.openSync(file, "r");
    const { size } = fs.fstatSync(fd);
    if (size < 57) return false;
    const tail = Buffer.alloc(12);
    fs.readSync(fd, tail, 0, 12, size - 12);
    return tail.equals(IEND);
  } catch {
    return false;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

/** Resolves when a PNG file not in `known` is complete in `folder`: {file, at}. */
function newPng(folder, known, timeoutMs = 20000) {
  fs.mkdirSync(folder, { recursive: true });
  return new Promise((resolve, reject) => {
    let watcher;
    let poll;
    let timer;
    const finish = (fn) => {
      watcher?.close();
      clearInterval(poll);
      clearTimeout(timer);
      fn();
    };
    const check = () => {
      const at = process.hrtime.bigint();
      for (const name of fs.readdirSync(folder)) {
        if (known.has(name) || name.startsWith(".") || !name.endsWith(".png")) continue;
        const file = path.join(folder, name);
        if (pngComplete(file)) return finish(() => resolve({ file, at }));
      }
    };
    watcher = fs.watch(folder, check);
    poll = setInterval(check, 20);
    timer = setTimeout(
      () => finish(() => reject(new Error(`no new PNG file in ${folder} after ${timeoutMs} ms`))),
      timeoutMs,
    );
    check();
  });
}

/**
 * One full-screen capture into `folder`: wall from start until the command has exited and the
 * file is complete; CPU of the command plus the instance tree's ticks meanwhile.
 */
async function fullScreenToFile(env, command, args, folder, instancePid) {
  const known = new Set(fs.existsSync(folder) ? fs.readdirSync(folder) : []);
  const ticksBefore = instancePid ? treeTicks(instancePid) : 0;
  const file = newPng(folder, known);
  const run = timed(env, command, args);
  const [written, ended] = await Promise.all([file, run.done]);
  const instanceTicks = instancePid ? treeTicks(instancePid) - ticksBefore : 0;
  const endedAt = written.at > ended.endedAt ? written.at : ended.endedAt;
  return {
    wallMs: Number(endedAt - run.startedAt) / 1e6,
    cpuMs: ended.cpuMs + (instanceTicks * 1000) / TICKS_PER_SECOND,
    launcher: ended,
    file: written.file,
  };
}

// ---------------------------------------------------------------------------------------
// Pictavo

async function pictavoReady(desktop, app, probe, monitors, minMs) {
  await waitIdle(app.pid, minMs, IDLE);
  const deadline = Date.now() + IDLE.maxMs;
  while ((await parkedWindows(probe, desktop.env)).length < monitors && Date.now() < deadline)
    await waitIdle(app.pid, 250, IDLE);
}

async function toastsGone(desktop) {
  await waitFor(async () => (await findWindowsTitled(desktop, "Pictavo")).length === 0, 20000, {
    what: "the toasts to close",
  });
}

async function benchPictavo(desktop, layout, options, probe, results) {
  const since = logMark(desktop);
  const app = launch(desktop);
  const monitors = layout.monitors.length;
  try {
    await waitForLog(desktop, STARTING, { since, timeout: 30000 });
    await pictavoReady(desktop, app, probe, monitors, START_SETTLE_MS);
    await waitSteady(app.pid);
    results.pssIdle = treeMemory(app.pid);

    const overlay = [];
    const overlayPss = [];
    for (let run = 0; run < options.runs; run++) {
      const shown = await runProbe(probe, desktop.env, [
        "--until",
        "dimmed",
        "--timeout-ms",
        "10000",
        "--exec",
        options.launcher,
        "--capture",
        "area",
      ]);
      if (shown.error || shown.all_ms == null)
        console.log(`  pictavo overlay run ${run + 1}: ${shown.error ?? "the dimmed picture never showed"}`);
      overlay.push(shown.all_ms ?? NaN);
      // The page asks to be shown once its frame is painted: the tree holds the overlay phase.
      overlayPss.push(treeMemory(app.pid).total.pss);
      await runProbe(probe, desktop.env, ["--key", "Escape", "--until", "reference", "--timeout-ms", "5000"]);
      await pictavoReady(desktop, app, probe, monitors, 1500);
    }
    results.overlay = overlay;
    results.overlayPss = overlayPss;
    console.log(
      `  pictavo: command → overlay ${overlay.map(round).join(" ")} ms; PSS with overlays up ${overlayPss.map(mb).join(" ")} MB`,
    );

    if (!layout.pictavoOnly) {
      const folder = path.join(desktop.home, "Pictures", "Pictavo");
      const full = [];
      for (let run = 0; run < options.runs; run++) {
        await toastsGone(desktop);
        await waitIdle(app.pid, 300, IDLE);
        full.push(
          await fullScreenToFile(desktop.env, options.launcher, ["--capture", "fullscreen"], folder, app.pid),
        );
      }
      results.full = full;
      console.log(
        `  pictavo: full screen → file ${full.map((r) => `${round(r.wallMs)}/${round(r.cpuMs)}`).join(" ")} ms (wall/CPU)`,
      );
      console.log(
        `  pictavo: forwarding launch ${full.map((r) => `${round(r.launcher.wallMs)} ms ${mb(r.launcher.rssKb)} MB`).join(", ")}`,
      );
      await toastsGone(desktop);
    }
    await waitIdle(app.pid, 1000, IDLE);
    await waitSteady(app.pid);
    results.pssAfter = treeMemory(app.pid);
    // And once the program has let its spare overlays go, two minutes unused.
    if (await waitNoWebProcess(app.pid)) {
      await waitSteady(app.pid);
      results.pssGone = treeMemory(app.pid);
    }
  } finally {
    await app.kill();
  }
}

// ---------------------------------------------------------------------------------------
// flameshot

async function busNames(desktop) {
  const { stdout } = await desktop.run("dbus-send", [
    "--session",
    "--print-reply",
    "--dest=org.freedesktop.DBus",
    "/org/freedesktop/DBus",
    "org.freedesktop.DBus.ListNames",
  ]);
  return stdout;
}

async function benchFlameshot(desktop, options, probe, results) {
  const config = path.join(desktop.dirs.config, "flameshot");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, "flameshot.ini"), FLAMESHOT_INI);
  const daemon = spawn("flameshot", [], { env: desktop.env, stdio: "ignore" });
  desktop._track(daemon.pid, "flameshot");
  try {
    await waitFor(async () => (await busNames(desktop)).includes("org.flameshot.Flameshot"), 20000, {
      what: "the flameshot daemon on the bus",
    });
    await waitIdle(daemon.pid, 2000, IDLE);
    await waitSteady(daemon.pid);
    results.pssIdle = treeMemory(daemon.pid);

    const version = [];
    for (let run = 0; run < options.runs; run++)
      version.push(await timed(desktop.env, "flameshot", ["--version"]).done);
    results.version = version;

    const overlay = [];
    for (let run = 0; run < options.runs; run++) {
      const shown = await runProbe(probe, desktop.env, [
        "--until",
        "dimmed",
        "--timeout-ms",
        "10000",
        "--exec",
        "flameshot",
        "gui",
      ]);
      if (shown.error || shown.all_ms == null)
        console.log(`  flameshot gui run ${run + 1}: ${shown.error ?? "the dimmed picture never showed"}`);
      overlay.push(shown.all_ms ?? NaN);
      await runProbe(probe, desktop.env, ["--key", "Escape", "--until", "reference", "--timeout-ms", "5000"]);
      await waitIdle(daemon.pid, 500, IDLE);
    }
    results.overlay = overlay;
    console.log(`  flameshot: gui → overlay ${overlay.map(round).join(" ")} ms`);

    const folder = path.join(desktop.home, "flameshot-shots");
    const full = [];
    for (let run = 0; run < options.runs; run++) {
      full.push(await fullScreenToFile(desktop.env, "flameshot", ["full", "-p", folder], folder, daemon.pid));
      await waitIdle(daemon.pid, 300, IDLE);
    }
    results.full = full;
    console.log(
      `  flameshot: full → file ${full.map((r) => `${round(r.wallMs)}/${round(r.cpuMs)}`).join(" ")} ms (wall/CPU)`,
    );
    await waitIdle(daemon.pid, 1000, IDLE);
    await waitSteady(daemon.pid);
    results.pssAfter = treeMemory(daemon.pid);
  } finally {
    await desktop._end(daemon.pid);
  }
}

async function benchStandalone(desktop, tool, options, results) {
  const folder = path.join(desktop.home, `${tool}-shots`);
  fs.mkdirSync(folder, { recursive: true });
  const full = [];
  for (let run = 0; run < options.runs; run++) {
    const file = path.join(folder, `shot-${run}.png`);
    full.push(await fullScreenToFile(desktop.env, tool, [file], folder, null));
  }
  results.full = full;
  console.log(
    `  ${tool}: full screen → file ${full.map((r) => `${round(r.wallMs)}/${round(r.cpuMs)}`).join(" ")} ms (wall/CPU)`,
  );
}

// ---------------------------------------------------------------------------------------
// One layout, then the tables

async function benchLayout(key, options, probe) {
  const layout = LAYOUTS[key];
  console.log(
    `\n## ${layout.title} (load average ${os
      .loadavg()
      .map((x) => x.toFixed(2))
      .join(" ")})`,
  );
  const desktop = await startDesktop({ monitors: layout.monitors });
  const results = {};
  try {
    await showPicture(desktop, options.picture, layout.monitors);
    for (const tool of options.tools) {
      if (layout.pictavoOnly && tool !== "pictavo") continue;
      if (tool !== "pictavo" && !have(tool)) {
        console.log(`  ${tool}: not installed, skipped`);
        continue;
      }
      results[tool] = {};
      if (tool === "pictavo") await benchPictavo(desktop, layout, options, probe, results[tool]);
      else if (tool === "flameshot") await benchFlameshot(desktop, options, probe, results[tool]);
      else await benchStandalone(desktop, tool, options, results[tool]);
    }
  } finally {
    await desktop.close();
  }
  return results;
}

const cell = (values, unit = " ms") => {
  const m = median(values);
  return m == null ? "—" : `${round(m)}${unit}`;
};
const wallCpu = (r) =>
  r?.full
    ? `${cell(
        r.full.map((x) => x.wallMs),
        "",
      )} / ${cell(r.full.map((x) => x.cpuMs))}`
    : "—";
const pssCell = (r) => {
  if (!r?.pssIdle) return "—";
  const kinds = Object.entries(r.pssIdle.kinds)
    .sort(([, a], [, b]) => b.pss - a.pss)
    .map(([kind, m]) => `${kind} ${mb(m.pss)}`)
    .join(", ");
  // File-backed PSS moves with whatever else on the machine maps the same libraries.
  const anon = `anonymous ${mb(r.pssIdle.total.anon)} / ${mb(r.pssAfter?.total.anon)}`;
  const gone = r.pssGone
    ? `; spares gone ${mb(r.pssGone.total.pss)} MB (anonymous ${mb(r.pssGone.total.anon)})`
    : "";
  return `${mb(r.pssIdle.total.pss)} / ${mb(r.pssAfter?.total.pss)} MB (${kinds}; ${anon}${gone})`;
};

function printTables(all, options) {
  const layouts = options.layouts.filter((k) => !LAYOUTS[k].pictavoOnly && all[k]);
  console.log(`\n# Side by side: medians of ${options.runs} runs\n`);
  console.log("| What | Pictavo | scrot | maim | flameshot (daemon running) |");
  console.log("|---|---|---|---|---|");
  const fwd = layouts.flatMap((k) => all[k].pictavo?.full?.map((r) => r.launcher) ?? []);
  const ver = layouts.flatMap((k) => all[k].flameshot?.version ?? []);
  console.log(
    `| second launch that only forwards (wall, peak RSS) | ${cell(fwd.map((r) => r.wallMs))}, ${mb(median(fwd.map((r) => r.rssKb)))} MB | — | — | \`--version\`: ${cell(ver.map((r) => r.wallMs))}, ${mb(median(ver.map((r) => r.rssKb)))} MB |`,
  );
  for (const k of layouts) {
    const r = all[k];
    console.log(
      `| \`--capture area\` → overlay on screen, ${LAYOUTS[k].title} | ${cell(r.pictavo?.overlay ?? [])} | — | — | \`gui\`: ${cell(r.flameshot?.overlay ?? [])} |`,
    );
  }
  for (const k of layouts) {
    const r = all[k];
    console.log(
      `| \`--capture fullscreen\` → PNG file, ${LAYOUTS[k].title} (wall / CPU) | ${wallCpu(r.pictavo)} | ${wallCpu(r.scrot)} | ${wallCpu(r.maim)} | \`full -p\`: ${wallCpu(r.flameshot)} |`,
    );
  }
  for (const k of layouts) {
    const r = all[k];
    console.log(
      `| PSS of the process tree, idle / after captures, ${LAYOUTS[k].title} | ${pssCell(r.pictavo)} | — | — | ${pssCell(r.flameshot)} |`,
    );
  }
  if (all.dual?.pictavo) {
    const r = all.dual.pictavo;
    console.log(
      `| PSS with overlays up, two 1920×1080 (idle / overlays up / after) | ${mb(r.pssIdle?.total.pss)} / ${mb(median(r.overlayPss))} / ${mb(r.pssAfter?.total.pss)} MB | — | — | — |`,
    );
    console.log(
      `| \`--capture area\` → overlays on screen, two 1920×1080 | ${cell(r.overlay)} | — | — | — |`,
    );
  }
  for (const k of layouts) {
    const r = all[k].pictavo;
    if (r?.overlayPss)
      console.log(
        `| PSS with the overlay up, ${LAYOUTS[k].title} | ${mb(median(r.overlayPss))} MB | — | — | — |`,
      );
  }

  console.log("\n# Against the targets\n");
  console.log("| Target | Measured | Limit | Ratio to the limit |");
  console.log("|---|---|---|---|");
  const line = (what, measured, limit, unit) => {
    if (measured == null || limit == null)
      return console.log(`| ${what} | — | ${limit == null ? "—" : `${round(limit)} ${unit}`} | — |`);
    const ratio = measured / limit;
    console.log(
      `| ${what} | ${round(measured)} ${unit} | ${round(limit)} ${unit} | ${ratio.toFixed(2)}${ratio <= 1 ? " (met)" : ""} |`,
    );
  };
  line("forwarding launch, wall", median(fwd.map((r) => r.wallMs)), 10, "ms");
  const fwdRss = median(fwd.map((r) => r.rssKb));
  line("forwarding launch, peak RSS", fwdRss == null ? null : fwdRss / 1024, 8, "MB");
  for (const k of layouts) {
    const r = all[k];
    const scrot = median(r.scrot?.full?.map((x) => x.wallMs) ?? []);
    line(
      `full screen → file ≤ 0.5× scrot, ${LAYOUTS[k].title}`,
      median(r.pictavo?.full?.map((x) => x.wallMs) ?? []),
      scrot == null ? null : scrot * 0.5,
      "ms",
    );
  }
  for (const k of layouts) {
    const r = all[k];
    const gui = median(r.flameshot?.overlay ?? []);
    line(
      `command → overlay ≤ 0.7× flameshot gui, ${LAYOUTS[k].title}`,
      median(r.pictavo?.overlay ?? []),
      gui == null ? null : gui * 0.7,
      "ms",
    );
  }
  // Idle: after the captures, once the spares have gone unused.
  const idle = all["1080p"]?.pictavo?.pssGone;
  if (idle) line("idle PSS of the whole tree, 1920×1080", idle.total.pss / 1024, 120, "MB");
  if (all.dual?.pictavo?.overlayPss)
    line("PSS with overlays up, two 1920×1080", median(all.dual.pictavo.overlayPss) / 1024, 300, "MB");
  console.log("\nDrift over 100 captures: bench/soak_bench.mjs.");
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (options.tools.includes("pictavo") && !fs.existsSync(BINARY))
    throw new Error(`${BINARY} not found: run ./scripts/build first`);
  const probe = findProbe();
  console.log(
    `# Pictavo and its peers, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? "?"}), Xvfb, software rendering`,
  );
  console.log(
    `${options.runs} runs each; the ${options.picture} picture on the root window; forwarding launcher ${options.launcher}`,
  );
  const all = {};
  for (const key of options.layouts) all[key] = await benchLayout(key, options, probe);
  printTables(all, options);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
