#!/usr/bin/env node
// How long the area hotkey takes to put every overlay on screen with its frozen frame drawn,
// and what the program's processes hold in memory around captures. Prints figures; asserts
// nothing. Three layouts under Xvfb: one 1920×1080 monitor, one 3840×2160, and two 1920×1080
// side by side.
//
//   node bench/overlay_bench.mjs [--runs 7] [--layouts 1080p,4k,dual] [--interval-us 1000]
//                                [--env NAME=VALUE]...   (for the program, to compare settings)
//
// Needs build/pictavo and the overlay_probe program (built with PICTAVO_BENCH; looked for in
// build/bench and build-bench/bench, or named by PICTAVO_OVERLAY_PROBE). Builds nothing.
//
// Latency is read off the screen: the root window carries a pattern, overlay_probe presses
// PrintScreen through XTest and samples each monitor's centre every millisecond until it shows
// the pattern under the overlay's dimmer. The program's own timing lines are printed beside it,
// stamped with the time they reached its standard output.
import fs from "node:fs";
import os from "node:os";
import { findProbe, parkedWindows, runProbe } from "./probe.mjs";
import { treeMemory, treeUniqueKb, waitIdle as waitTreeIdle } from "./process_tree.mjs";
import {
  BINARY,
  findLogLines,
  launch,
  logMark,
  paintPattern,
  startDesktop,
  waitFor,
  waitForLog,
} from "../tests/e2e/harness.mjs";

const LAYOUTS = {
  "1080p": {
    title: "one 1920×1080 monitor",
    monitors: [{ name: "MAIN", width: 1920, height: 1080, x: 0, y: 0 }],
  },
  "4k": {
    title: "one 3840×2160 monitor",
    monitors: [{ name: "MAIN", width: 3840, height: 2160, x: 0, y: 0 }],
  },
  dual: {
    title: "two 1920×1080 monitors on a 3840×1080 screen",
    monitors: [
      { name: "LEFT", width: 1920, height: 1080, x: 0, y: 0, primary: true },
      { name: "RIGHT", width: 1920, height: 1080, x: 1920, y: 0 },
    ],
  },
};

// The program builds its spare overlays a few seconds after it starts, and again about a
// second after an overlay phase ends; a capture before then measures a cold start instead.
const START_SETTLE_MS = 6000;
const AFTER_CLOSE_SETTLE_MS = 2000;
// Idle: the program and its helpers used at most this share of one CPU over the window.
const IDLE_WINDOW_MS = 1000;
const IDLE_CPU_SHARE = 0.03;
const IDLE_WAIT_MAX_MS = 20000;
const MEMORY_AFTER_CAPTURES = 3;

function parseArgs(argv) {
  const options = { runs: 7, layouts: Object.keys(LAYOUTS), intervalUs: 1000, env: {} };
  for (let i = 0; i < argv.length; i++) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === "--runs") {
      options.runs = Math.max(1, Number(value));
      i++;
    } else if (name === "--env" && /^\w+=/.test(value ?? "")) {
      const at = value.indexOf("=");
      options.env[value.slice(0, at)] = value.slice(at + 1);
      i++;
    } else if (name === "--interval-us") {
      options.intervalUs = Math.max(0, Number(value));
      i++;
    } else if (name === "--layouts") {
      options.layouts = value.split(",").filter(Boolean);
      i++;
    } else {
      throw new Error(
        `unknown argument ${name}; usage: node bench/overlay_bench.mjs [--runs N] [--layouts ${Object.keys(LAYOUTS).join(",")}] [--interval-us N] [--env NAME=VALUE]`,
      );
    }
  }
  for (const layout of options.layouts) if (!LAYOUTS[layout]) throw new Error(`unknown layout ${layout}`);
  return options;
}

// ---------------------------------------------------------------------------------------
// Processes

/** Waits until the program's tree is quiet; see waitIdle. */
const waitIdle = (pid, minMs) =>
  waitTreeIdle(pid, minMs, { windowMs: IDLE_WINDOW_MS, cpuShare: IDLE_CPU_SHARE, maxMs: IDLE_WAIT_MAX_MS });

// ---------------------------------------------------------------------------------------
// The program's standard output, each line stamped on arrival (CLOCK_MONOTONIC, as the probe)

function stampLines(app) {
  const lines = [];
  let partial = "";
  app.proc.stdout.on("data", (chunk) => {
    const at = process.hrtime.bigint();
    const parts = (partial + chunk).split("\n");
    partial = parts.pop();
    for (const text of parts) lines.push({ at, text });
  });
  return lines;
}

/**
 * Idle, with one parked window per monitor. The spares are rebuilt a second after an overlay
 * phase; a machine too busy to be quiet is measured anyway, and says so.
 */
async function waitReady(app, probe, env, monitorCount, minMs) {
  let idle = await waitIdle(app.pid, minMs);
  let parked = await parkedWindows(probe, env);
  const deadline = Date.now() + IDLE_WAIT_MAX_MS;
  while (parked.length < monitorCount && Date.now() < deadline) {
    idle = await waitIdle(app.pid, 250);
    parked = await parkedWindows(probe, env);
  }
  return { ...idle, parked: parked.length };
}

// ---------------------------------------------------------------------------------------
// Figures

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function summary(values) {
  const v = values.filter((x) => Number.isFinite(x));
  if (!v.length) return "n/a";
  const f = (x) => (Number.isInteger(x) ? String(x) : x.toFixed(1));
  return `min ${f(Math.min(...v))} / median ${f(median(v))} / max ${f(Math.max(...v))} (n=${v.length})`;
}

const mb = (kb) => (kb / 1024).toFixed(1);
const ms = (x) => (x == null ? "—" : x.toFixed(1));

function printMemory(label, snapshot) {
  const split = (m) => `anon ${mb(m.anon)}, shmem ${mb(m.shmem)}, files ${mb(m.file)}`;
  const parts = Object.entries(snapshot.kinds)
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([kind, m]) => `${kind} ×${m.count} ${mb(m.pss)} (${split(m)})`);
  const alone = snapshot.unique == null ? "" : `; ${mb(snapshot.unique)} MB of pages alone`;
  console.log(
    `  ${label.padEnd(28)} total ${mb(snapshot.total.pss).padStart(6)} MB PSS (${split(snapshot.total)})${alone}`,
  );
  console.log(`  ${"".padEnd(28)} ${parts.join("; ")}`);
}

function loadAverage() {
  return os
    .loadavg()
    .map((x) => x.toFixed(2))
    .join(" ");
}

// ---------------------------------------------------------------------------------------
// One capture: press, watch, read the log, close

async function measureCapture(desktop, app, stdoutLines, probe, monitorCount, intervalUs) {
  const since = logMark(desktop);
  const stdoutSince = stdoutLines.length;
  const shown = await runProbe(probe, desktop.env, [
    "--key",
    "Print",
    "--until",
    "dimmed",
    "--timeout-ms",
    "5000",
    "--interval-us",
    String(intervalUs),
  ]);
  // The timing lines can trail the pixels a little: the page's comes through a command.
  await waitFor(() => findLogLines(desktop, "] overlay shown: ", { since }).length >= monitorCount, 3000, {
    interval: 20,
  }).catch(() => {});
  const overlayMemory = { ...treeMemory(app.pid), unique: treeUniqueKb(app.pid) };

  const closed = await runProbe(probe, desktop.env, [
    "--key",
    "Escape",
    "--until",
    "reference",
    "--timeout-ms",
    "5000",
  ]);
  const log = findLogLines(desktop, /.*/, { since });
  const pressed = shown.pressed_monotonic_ns != null ? BigInt(shown.pressed_monotonic_ns) : null;
  const stamped = stdoutLines.slice(stdoutSince).map(({ at, text }) => ({
    ms: pressed == null ? null : Number(at - pressed) / 1e6,
    text,
  }));
  const firstStamp = (pattern) => stamped.find((l) => pattern.test(l.text))?.ms ?? null;
  const numbers = (pattern) =>
    log
      .map((l) => l.match(pattern))
      .filter(Boolean)
      .map((m) => Number(m[1]));
  const loads = {};
  for (const line of log) {
    const m = line.match(/overlay (overlay-\d+): view=(\S+) .* load_ms=(\d+)/);
    if (m) loads[m[1]] = { view: m[2], ms: Number(m[3]) };
  }
  return {
    shown,
    closed,
    overlayMemory,
    requested: findLogLines(desktop, "capture requested: mode=area", { since }).length > 0,
    captureMs: numbers(/capture_ms=(\d+)/)[0] ?? null,
    overlayMs: numbers(/overlay_ms=(\d+)/)[0] ?? null,
    loads,
    watchdog: log.filter((l) => /not ready after/.test(l)),
    stale: log.filter((l) =>
      /resetting stale capture state|capture already in progress|capture failed/.test(l),
    ),
    warnings: log.filter((l) => /\]\[(WARN|WARNING|ERROR)\]/.test(l)),
    stamps: {
      requested: firstStamp(/capture requested: /),
      captured: firstStamp(/capture_ms=/),
      created: firstStamp(/overlay_ms=/),
      loaded: firstStamp(/load_ms=/),
      shown: stamped.filter((l) => / overlay shown: /.test(l.text)).map((l) => l.ms),
    },
  };
}

async function benchLayout(key, { runs, intervalUs, env }, probe) {
  const layout = LAYOUTS[key];
  console.log(`\n## ${layout.title} (${key})`);
  console.log(`load average at start: ${loadAverage()}`);
  const desktop = await startDesktop({ monitors: layout.monitors });
  try {
    await paintPattern(desktop);
    const since = logMark(desktop);
    const app = launch(desktop, [], { env });
    const stdoutLines = stampLines(app);
    await waitForLog(desktop, /\] Pictavo starting, session=/, { since, timeout: 30000 });
    const count = layout.monitors.length;
    const startIdle = await waitReady(app, probe, desktop.env, count, START_SETTLE_MS);
    console.log(
      `idle ${startIdle.waitedMs} ms after start, ${startIdle.parked} parked overlay window(s)${startIdle.quiet ? "" : " (never quiet: measured anyway)"}`,
    );

    const memoryBefore = { ...treeMemory(app.pid), unique: treeUniqueKb(app.pid) };
    let memoryAfterFew = null;
    const results = [];
    for (let run = 1; run <= runs; run++) {
      const result = await measureCapture(desktop, app, stdoutLines, probe, count, intervalUs);
      const idle = await waitReady(app, probe, desktop.env, count, AFTER_CLOSE_SETTLE_MS);
      result.idle = idle;
      results.push(result);
      if (run === MEMORY_AFTER_CAPTURES)
        memoryAfterFew = { ...treeMemory(app.pid), unique: treeUniqueKb(app.pid) };
      printRun(run, result);
    }
    const memoryAfterAll = { ...treeMemory(app.pid), unique: treeUniqueKb(app.pid) };

    const good = results.filter((r) => r.shown.all_ms != null);
    console.log("\nlatency, hotkey press to every overlay on screen with its dimmed frame (ms):");
    console.log(`  all monitors     ${summary(good.map((r) => r.shown.all_ms))}`);
    for (const [i, m] of layout.monitors.entries()) {
      if (layout.monitors.length > 1)
        console.log(`  ${m.name.padEnd(16)} ${summary(good.map((r) => r.shown.monitors[i]?.done_ms))}`);
    }
    console.log(
      `  first change     ${summary(good.map((r) => Math.min(...r.shown.monitors.map((m) => m.changed_ms ?? Infinity))))}`,
    );
    console.log("the program's own figures (ms):");
    console.log(`  capture_ms       ${summary(results.map((r) => r.captureMs))}`);
    console.log(`  overlay_ms       ${summary(results.map((r) => r.overlayMs))}`);
    for (let i = 0; i < layout.monitors.length; i++) {
      console.log(`  load_ms overlay-${i} ${summary(results.map((r) => r.loads[`overlay-${i}`]?.ms))}`);
    }
    console.log("stdout arrival after the press (ms):");
    console.log(`  capture requested ${summary(results.map((r) => r.stamps.requested))}`);
    console.log(`  capture_ms line  ${summary(results.map((r) => r.stamps.captured))}`);
    console.log(`  overlay_ms line  ${summary(results.map((r) => r.stamps.created))}`);
    console.log(`  load_ms line     ${summary(results.map((r) => r.stamps.loaded))}`);
    console.log(
      `  last shown line  ${summary(results.map((r) => (r.stamps.shown.length ? Math.max(...r.stamps.shown) : NaN)))}`,
    );
    const factors = good.flatMap((r) => r.shown.monitors.map((m) => m.factor));
    if (factors.length)
      console.log(
        `dimming factor seen: ${Math.min(...factors).toFixed(3)}–${Math.max(...factors).toFixed(3)}`,
      );
    console.log(`Escape to the screen undimmed: ${summary(results.map((r) => r.closed.all_ms))}`);
    const spareUse = results.map((r) => r.shown.monitors?.filter((m) => m.was_spare).length ?? 0);
    console.log(`spare windows used: ${spareUse.join(" ")} of ${layout.monitors.length} per run`);
    const failed = results.length - good.length;
    if (failed) console.log(`runs whose overlays never showed the dimmed frame: ${failed}`);
    const watchdogs = results.reduce((n, r) => n + r.watchdog.length, 0);
    if (watchdogs) console.log(`watchdog lines: ${watchdogs}`);

    console.log("\nmemory (PSS of the program and its descendants):");
    printMemory("idle before any capture", memoryBefore);
    printMemory("overlays up (capture 1)", results[0].overlayMemory);
    console.log(
      `  ${"overlays up, all captures".padEnd(28)} total ${summary(results.map((r) => Number(mb(r.overlayMemory.total.pss))))} MB`,
    );
    if (memoryAfterFew) printMemory(`idle after ${MEMORY_AFTER_CAPTURES} captures`, memoryAfterFew);
    printMemory(`idle after ${runs} captures`, memoryAfterAll);
    const change = (after) => {
      const d = (key) =>
        `${after.total[key] >= memoryBefore.total[key] ? "+" : ""}${mb(after.total[key] - memoryBefore.total[key])}`;
      return `PSS ${d("pss")} MB, anon ${d("anon")} MB`;
    };
    if (memoryAfterFew)
      console.log(`  idle after ${MEMORY_AFTER_CAPTURES} captures against before: ${change(memoryAfterFew)}`);
    console.log(`  idle after ${runs} captures against before: ${change(memoryAfterAll)}`);
    console.log(`load average at end: ${loadAverage()}`);
    await app.kill();
  } finally {
    await desktop.close();
  }
}

function printRun(run, r) {
  if (r.shown.error) {
    console.log(`run ${run}: ${r.shown.error}`);
    return;
  }
  const monitors = r.shown.monitors
    .map((m) => `${m.name} ${ms(m.done_ms)}${m.was_spare ? " spare" : " new"}`)
    .join(", ");
  const loads = Object.entries(r.loads)
    .map(([label, l]) => `${label} ${l.ms}`)
    .join(" ");
  const shownAt = r.stamps.shown.map(ms).join("/");
  const notes = [
    ...(r.requested ? [] : ['no "capture requested" line']),
    ...r.watchdog,
    ...r.stale,
    ...r.warnings.filter((w) => !r.watchdog.includes(w) && !r.stale.includes(w)),
    ...(r.idle.quiet ? [] : ["never quiet after closing"]),
    ...(r.idle.parked < r.shown.monitors.length
      ? [`only ${r.idle.parked} parked overlay window(s) after closing`]
      : []),
    ...(r.closed.all_ms == null ? ["the screen did not come back undimmed after Escape"] : []),
  ];
  // Anything between the old screen and the dimmed frame was on screen for someone to see.
  for (const m of r.shown.monitors) {
    const between = m.states.filter((s) => s.what !== "screen" && !s.what.startsWith("dimmed"));
    if (between.length)
      notes.push(`${m.name} showed ${m.states.map((s) => `${s.what} at ${ms(s.ms)}`).join(", ")}`);
  }
  console.log(
    `run ${run}: on screen ${ms(r.shown.all_ms)} ms [${monitors}] polls=${r.shown.polls} max_gap=${r.shown.max_gap_ms}` +
      ` | capture_ms=${r.captureMs} overlay_ms=${r.overlayMs} load_ms ${loads || "—"}` +
      ` | stdout: requested ${ms(r.stamps.requested)} captured ${ms(r.stamps.captured)} created ${ms(r.stamps.created)} loaded ${ms(r.stamps.loaded)} shown ${shownAt || "—"}` +
      ` | closed ${ms(r.closed.all_ms)} | idle ${r.idle.waitedMs} ms, parked ${r.idle.parked}` +
      (notes.length ? `\n       ! ${notes.join("\n       ! ")}` : ""),
  );
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(BINARY)) throw new Error(`${BINARY} not found: run ./scripts/build first`);
  const probe = findProbe();
  console.log("# Overlay latency and memory");
  console.log(
    `${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? "?"}), Xvfb, software rendering; ${options.runs} captures per layout; screen sampled every ${options.intervalUs} µs`,
  );
  const extra = Object.entries(options.env)
    .map(([k, v]) => `${k}=${v}`)
    .join(" ");
  if (extra) console.log(`program environment: ${extra}`);
  for (const key of options.layouts) await benchLayout(key, options, probe);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
