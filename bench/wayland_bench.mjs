#!/usr/bin/env node
// How long a compositor key binding takes, under a headless sway with two outputs (1920×1080
// and 1280×720), to put the area overlays on screen and to write a full-screen capture's
// file. Prints medians and 95th percentiles; asserts nothing.
//
//   node bench/wayland_bench.mjs [--runs 10]
//
// Needs build/pictavo and the virtual_input test tool (scripts/build builds both), and sway,
// grim and wl-clipboard. The key goes through the seat's virtual keyboard; sway's binding
// writes the mode to a FIFO and the harness runs `pictavo --capture MODE` in the session (a
// binding runs as sway's user, which the program's instance socket refuses). The overlay is
// read off the screen: grim samples one pixel on each output, in a loop, until both are dimmed;
// a grim call takes tens of milliseconds, so that figure is rounded up by one sample. The
// program's own "overlay shown" log line is stamped when it reaches its standard output.
import os from "node:os";
import fs from "node:fs";
import path from "node:path";

import { waitIdle } from "./process_tree.mjs";
import { HOTKEYS_READY, launch, waitFor, waitForLog } from "../tests/e2e/harness.mjs";
import { CAPTURE_BINDINGS, startSway, swayMissing } from "../tests/e2e/wayland/sway.mjs";

// Generous: on a loaded machine the first overlays take seconds.
const SHOW_TIMEOUT_MS = 15000;
const FILE_TIMEOUT_MS = 10000;
// One row across both outputs, below the overlay's hint and away from the pointer.
const ROW = { x: 300, y: 700, width: 2001 };
const SAMPLES = [0, 2000];
const IDLE = { windowMs: 1000, cpuShare: 0.05, maxMs: 20000 };

function parseArgs(argv) {
  const options = { runs: 10 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--runs" && Number(argv[i + 1]) > 0) options.runs = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]} (takes --runs N)`);
  }
  return options;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function summary(values, runs) {
  const v = values.filter(Number.isFinite);
  if (!v.length) return `not shown in ${runs} runs`;
  const f = (x) => x.toFixed(0).padStart(5);
  const missed = runs - v.length;
  return `median ${f(median(v))}  p95 ${f(percentile(v, 95))}  max ${f(Math.max(...v))}  (n=${v.length}${missed ? `, ${missed} not shown` : ""})`;
}

function stampLines(app) {
  const lines = [];
  let partial = "";
  app.proc.stdout.on("data", (chunk) => {
    const at = performance.now();
    const parts = (partial + chunk).split("\n");
    partial = parts.pop();
    for (const text of parts) lines.push({ at, text });
  });
  return lines;
}

// The brightness (r+g+b) of the sampled pixels, from one grim call.
async function sampleRow(desktop) {
  const { code, stdout, stderr } = await desktop.run("grim", [
    "-t",
    "ppm",
    "-g",
    `${ROW.x},${ROW.y} ${ROW.width}x1`,
    "-",
  ]);
  if (code !== 0) throw new Error(`grim: ${stderr.trim()}`);
  // P6 <width> <height> <max>, then RGB bytes.
  let offset = 0;
  for (let fields = 0; fields < 4; fields++) {
    while (/\s/.test(String.fromCharCode(stdout[offset]))) offset++;
    while (!/\s/.test(String.fromCharCode(stdout[offset]))) offset++;
  }
  offset++;
  return SAMPLES.map((x) => stdout[offset + 3 * x] + stdout[offset + 3 * x + 1] + stdout[offset + 3 * x + 2]);
}

const dimmed = (pixels, base) => pixels.every((v, i) => v < base[i] * 0.9);
const unchanged = (pixels, base) => pixels.every((v, i) => Math.abs(v - base[i]) <= 6);

// Samples until `done(pixels)`; answers when the first sample that showed it was taken (its
// start and its end), or undefined after `timeout`.
async function sampleUntil(desktop, done, timeout) {
  const deadline = performance.now() + timeout;
  while (performance.now() < deadline) {
    const start = performance.now();
    const pixels = await sampleRow(desktop);
    if (done(pixels)) return { start, end: performance.now() };
  }
  return undefined;
}

// What the relay and the program say about a run that showed nothing.
function why(run, app) {
  if (!app.running()) return " (the program has ended)";
  if (!run) return " (the binding never reached the relay)";
  const said = run.stderr?.trim().split("\n").at(-1);
  return run.code ? ` (pictavo --capture exited ${run.code}: ${said})` : "";
}

function savedFiles(desktop) {
  const folder = path.join(desktop.home, "Pictures", "Pictavo");
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => !name.startsWith(".")) : [];
}

async function benchArea(desktop, app, lines, runs, watchScreen) {
  const rows = {
    relay: [],
    logShown: [],
    screenFirst: [],
    screenLast: [],
    captureMs: [],
    loadMs: [],
    unready: 0,
    seen: 0,
  };
  const base = await sampleRow(desktop);
  for (let i = 0; i < runs; i++) {
    const mark = lines.length;
    const relayed = desktop.bindings.next(SHOW_TIMEOUT_MS).catch(() => undefined);
    const pressed = performance.now();
    await desktop.input.key(CAPTURE_BINDINGS.area);
    const logShown = (timeout) =>
      waitFor(
        () => {
          const found = lines.slice(mark).filter((l) => l.text.includes("] overlay shown: "));
          return found.length >= desktop.outputs.length && found;
        },
        timeout,
        { interval: watchScreen ? 20 : 2 },
      ).catch(() => undefined);
    let seen;
    let shown;
    if (watchScreen) {
      seen = await sampleUntil(desktop, (pixels) => dimmed(pixels, base), SHOW_TIMEOUT_MS);
      shown = await logShown(seen ? 2000 : 1);
    } else {
      // Only the log is watched while the overlays come up; the screen is checked after.
      shown = await logShown(SHOW_TIMEOUT_MS);
      if (await sampleUntil(desktop, (pixels) => dimmed(pixels, base), shown ? 3000 : 1)) seen = {};
    }
    const run = await relayed;
    rows.relay.push(run ? run.received - pressed : NaN);
    if (seen) rows.seen++;
    rows.screenFirst.push(seen?.start - pressed);
    rows.screenLast.push(seen?.end - pressed);
    rows.logShown.push(shown ? shown.at(-1).at - pressed : NaN);
    const text = lines.slice(mark).map((l) => l.text);
    const figure = (pattern) =>
      text
        .map((t) => t.match(pattern))
        .filter(Boolean)
        .map((m) => Number(m[1]));
    rows.captureMs.push(figure(/capture_ms=(\d+)/)[0] ?? NaN);
    const loads = figure(/load_ms=(\d+)/);
    rows.loadMs.push(loads.length ? Math.max(...loads) : NaN);
    rows.unready += text.filter((t) => t.includes("not ready after")).length;
    if (!seen)
      console.log(
        `  run ${i + 1}: the overlays were not seen dimming both outputs within ${SHOW_TIMEOUT_MS} ms${why(run, app)}`,
      );

    await desktop.input.key("Escape");
    if (!(await sampleUntil(desktop, (pixels) => unchanged(pixels, base), SHOW_TIMEOUT_MS))) {
      console.log(`  run ${i + 1}: Escape did not close the overlay; the area runs stop here`);
      break;
    }
    // The program rebuilds its spare overlays about a second after an overlay phase.
    await waitIdle(app.pid, 1500, IDLE);
  }
  return rows;
}

async function benchFullscreen(desktop, app, runs) {
  const rows = { relay: [], file: [] };
  for (let i = 0; i < runs; i++) {
    const before = new Set(savedFiles(desktop));
    const relayed = desktop.bindings.next(FILE_TIMEOUT_MS).catch(() => undefined);
    const pressed = performance.now();
    await desktop.input.key(CAPTURE_BINDINGS.fullscreen);
    const written = await waitFor(
      () => savedFiles(desktop).some((name) => !before.has(name)),
      FILE_TIMEOUT_MS,
      {
        interval: 2,
      },
    ).then(
      () => performance.now(),
      () => undefined,
    );
    const run = await relayed;
    rows.relay.push(run ? run.received - pressed : NaN);
    rows.file.push(written ? written - pressed : NaN);
    if (!written) console.log(`  run ${i + 1}: no file within ${FILE_TIMEOUT_MS} ms${why(run, app)}`);
    await waitIdle(app.pid, 300, IDLE);
  }
  return rows;
}

// A peer for the full-screen figure: grim writing the focused output as PNG on its own.
async function benchGrim(desktop, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    const { code } = await desktop.run("grim", [
      "-o",
      desktop.outputs[0].name,
      path.join(desktop.home, "grim.png"),
    ]);
    times.push(code === 0 ? performance.now() - started : NaN);
  }
  return times;
}

async function main() {
  const { runs } = parseArgs(process.argv.slice(2));
  const missing = await swayMissing();
  if (missing) {
    console.log(`headless sway cannot run here: ${missing}`);
    process.exitCode = 1;
    return;
  }
  console.log(`# Wayland (headless sway, pixman renderer), ${runs} runs; ${os.cpus().length} CPUs`);
  console.log(
    `load average at start: ${os
      .loadavg()
      .map((x) => x.toFixed(2))
      .join(" ")}`,
  );
  const desktop = await startSway();
  try {
    const app = launch(desktop);
    const lines = stampLines(app);
    await waitForLog(desktop, HOTKEYS_READY, { timeout: 30000 });
    // The pointer on the first output, clear of the sampled row.
    await desktop.input.move(500, 300);
    const settled = await waitIdle(app.pid, 3000, IDLE);
    if (!settled.quiet) console.log("(the program never went quiet before the runs: figures include that)");

    const sampled = await benchArea(desktop, app, lines, runs, true);
    const logged = await benchArea(desktop, app, lines, runs, false);
    const full = await benchFullscreen(desktop, app, runs);
    const grim = await benchGrim(desktop, runs);
    const n = (rows) => rows.length;
    console.log("\nms from the key press (the virtual keyboard's event acknowledged by sway)");
    for (const [title, area] of [
      ["area, grim sampling the screen meanwhile", sampled],
      ["area, only the log watched (grim checks after)", logged],
    ]) {
      console.log(title);
      console.log(`  binding reaches the relay             ${summary(area.relay, n(area.relay))}`);
      console.log(`  program logs both overlays shown      ${summary(area.logShown, n(area.logShown))}`);
      if (area === sampled) {
        console.log(
          `  grim sees both outputs dimmed         ${summary(area.screenLast, n(area.screenLast))}`,
        );
        console.log(
          `    (start of that grim sample)         ${summary(area.screenFirst, n(area.screenFirst))}`,
        );
      } else {
        console.log(`  both outputs dimmed when checked      ${area.seen} of ${n(area.relay)} runs`);
      }
      console.log(`  the program's capture_ms              ${summary(area.captureMs, n(area.captureMs))}`);
      console.log(`  the program's slowest load_ms         ${summary(area.loadMs, n(area.loadMs))}`);
      if (area.unready) console.log(`  ${area.unready} overlays shown by the readiness timeout`);
    }
    console.log(`full-screen binding reaches the relay   ${summary(full.relay, n(full.relay))}`);
    console.log(`full screen: PNG file in the folder     ${summary(full.file, n(full.file))}`);
    console.log(`grim -o alone, to a PNG file            ${summary(grim, runs)}`);
    console.log(
      `load average at end: ${os
        .loadavg()
        .map((x) => x.toFixed(2))
        .join(" ")}`,
    );
  } finally {
    await desktop.close();
  }
}

await main();
