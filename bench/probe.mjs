// The overlay_probe program, as the benchmarks run it: it samples the screen and lists the
// overlay windows the program keeps parked off screen, and answers one JSON line.
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { REPO_ROOT } from "../tests/e2e/harness.mjs";

/** The probe built with PICTAVO_BENCH, or the one PICTAVO_OVERLAY_PROBE names. */
export function findProbe() {
  const candidates = [
    process.env.PICTAVO_OVERLAY_PROBE,
    path.join(REPO_ROOT, "build", "bench", "overlay_probe"),
    path.join(REPO_ROOT, "build-bench", "bench", "overlay_probe"),
  ].filter(Boolean);
  const found = candidates.find((file) => fs.existsSync(file));
  if (!found)
    throw new Error(
      `overlay_probe not found (looked at ${candidates.join(", ")}): run ./scripts/build, which builds it with PICTAVO_BENCH=ON`,
    );
  return found;
}

/** The probe's answer, or `{ error }` with its exit code and standard error. */
export function runProbe(probe, env, args) {
  return new Promise((resolve) => {
    execFile(probe, args, { env }, (error, stdout, stderr) => {
      try {
        resolve(JSON.parse(stdout.trim().split("\n").pop()));
      } catch {
        resolve({ error: `overlay_probe ${args.join(" ")} failed (${error?.code}): ${stderr.trim()}` });
      }
    });
  });
}

/** The overlay windows the program keeps built ahead, parked off screen. */
export async function parkedWindows(probe, env) {
  const listed = await runProbe(probe, env, ["--list-parked"]);
  return listed.parked ?? [];
}
