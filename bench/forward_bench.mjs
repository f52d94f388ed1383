#!/usr/bin/env node
// What a launch costs that only hands its arguments to the running instance, and what
// "--version" costs: wall time and peak resident set of the process, medians over the runs.
// Prints one JSON line on standard output; asserts nothing.
//
//   node bench/forward_bench.mjs [--runs 20]
//
// Needs build/pictavo (or PICTAVO_BINARY) and a C compiler for bench/launch_probe.c, which
// starts each run and reads its figures with wait4; launches made from node would carry
// node's own resident set into the child's peak. "/bin/true" through the same probe gives
// the floor of the method.
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import {
  BINARY,
  REPO_ROOT,
  findLogLines,
  launch,
  logMark,
  startDesktop,
  waitFor,
  waitForLog,
} from "../tests/e2e/harness.mjs";

const execFileP = promisify(execFile);

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const RUNS = Number(option("--runs", "20"));
const STARTING = /\] Pictavo starting, session=/;
const OVERLAY_SHOWN = /\[pictavo_lib::overlay\]\[INFO\] overlay shown: overlay-/;
const CAPTURE_REQUESTED = /\] capture requested: mode=area /;

async function buildProbe() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pv-probe-"));
  const probe = path.join(dir, "launch_probe");
  await execFileP("cc", ["-O2", "-o", probe, path.join(REPO_ROOT, "bench", "launch_probe.c")]);
  return { probe, dir };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/**
 * Runs `command` RUNS times through the probe: medians of the wall time, the peak resident set
 * and the processor time, which a machine busy with other work inflates less than the wall
 * time. Every run must end with status 0.
 */
async function measure(probe, desktop, command) {
  const { stdout } = await execFileP(probe, [String(RUNS), ...command], {
    env: desktop.env,
    cwd: desktop.home,
  });
  const runs = stdout
    .trim()
    .split("\n")
    .map((line) => line.split(" ").map(Number));
  const failed = runs.filter(([, , status]) => status !== 0);
  if (runs.length !== RUNS || failed.length > 0) {
    throw new Error(
      `${command.join(" ")}: ${failed.length} of ${runs.length} runs did not end with status 0`,
    );
  }
  return {
    median_ms: Math.round(median(runs.map(([us]) => us)) / 10) / 100,
    median_kb: median(runs.map(([, kb]) => kb)),
    median_cpu_ms: Math.round(median(runs.map(([, , , cpu]) => cpu)) / 10) / 100,
  };
}

async function main() {
  if (!fs.existsSync(BINARY)) throw new Error(`${BINARY} not found: run ./scripts/build first`);
  const { probe, dir } = await buildProbe();
  const desktop = await startDesktop();
  try {
    const primary = launch(desktop);
    await waitForLog(desktop, STARTING, { timeout: 60000 });
    // With an area overlay on screen, later capture requests are turned away at once, so the
    // running instance does little while the launches are timed.
    const since = logMark(desktop);
    launch(desktop, ["--capture", "area"]);
    await waitForLog(desktop, OVERLAY_SHOWN, { since, timeout: 60000 });

    const forward = await measure(probe, desktop, [BINARY, "--capture", "area"]);
    // Figures for launches that did not reach the instance would mean nothing.
    await waitFor(() => findLogLines(desktop, CAPTURE_REQUESTED, { since }).length === RUNS + 1, 30000, {
      what: "every forwarded request in the running instance's log",
    });
    const version = await measure(probe, desktop, [BINARY, "--version"]);
    const floor = await measure(probe, desktop, ["/bin/true"]);
    if (!primary.running()) throw new Error("the running instance ended during the runs");
    console.log(JSON.stringify({ runs: RUNS, forward, version, true: floor }));
  } finally {
    await desktop.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.stack ?? String(error));
  process.exit(1);
});
