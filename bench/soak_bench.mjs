#!/usr/bin/env node
// Memory over a long run of captures: area captures (PrintScreen, a dragged selection, Ctrl+C)
// and full-screen captures (a second launch with "--capture fullscreen") taken in turn, with
// the PSS of the program's whole process tree (web and network processes included) before the
// first, after the 50th and after the last. Prints figures; asserts nothing.
//
//   node bench/soak_bench.mjs [--captures 100] [--width 1920] [--height 1080] [--env NAME=VALUE]...
//                             [--smaps DIR]
//
// --smaps DIR writes each process's /proc/<pid>/smaps at every snapshot into DIR, to see which
// mappings grew.
//
// Each snapshot waits until the toasts have closed, the tree is idle and its anonymous memory
// has held still for a while (WebKit drops a hidden view's backing store some seconds after it
// last drew), and is taken twice: with the spare overlays still kept, and once the program has
// let them go, two minutes unused. File-backed PSS moves with whatever else maps the same
// libraries; the anonymous part and the pages alone are the ones to compare.
import fs from "node:fs";
import path from "node:path";
import {
  processKind,
  processTree,
  treeMemory,
  treeUniqueKb,
  waitIdle as waitTreeIdle,
  waitNoWebProcess,
  waitSteady,
} from "./process_tree.mjs";
import {
  drag,
  findWindowsTitled,
  key,
  launch,
  paintPattern,
  startDesktop,
  waitFor,
  waitForExit,
} from "../tests/e2e/harness.mjs";

const STARTING = /\] Pictavo starting, session=/;
const AREA_REQUESTED = /\] capture requested: mode=area delay_s=0$/;
const OVERLAY_SHOWN = /\] overlay shown: overlay-0 /;
const PAGE_LOADED = /\[pictavo_lib::page\]\[INFO\] overlay overlay-0: view=/;
const COPIED = /\] toast: Copied to clipboard$/;
const FULL_DONE = /\] toast: Full screen copied and saved$/;
const FAILED = /\] capture failed: /;

// The program builds spare overlays a few seconds after it starts.
const START_SETTLE_MS = 6000;
const IDLE = { windowMs: 1000, cpuShare: 0.03, maxMs: 20000 };

function parseArgs(argv) {
  const options = {
    captures: 100,
    width: 1920,
    height: 1080,
    env: {},
    smaps: null,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], Number(argv[i + 1])];
    if (name === "--env" && /^\w+=/.test(argv[i + 1] ?? "")) {
      const at = argv[i + 1].indexOf("=");
      options.env[argv[i + 1].slice(0, at)] = argv[i + 1].slice(at + 1);
      continue;
    }
    if (name === "--smaps" && argv[i + 1]) {
      options.smaps = argv[i + 1];
      continue;
    }
    const field = {
      "--captures": "captures",
      "--width": "width",
      "--height": "height",
    }[name];
    if (!field || !Number.isInteger(value) || value <= 0) {
      throw new Error(
        `bad argument ${name}; usage: node bench/soak_bench.mjs [--captures N] [--width W] [--height H] [--env NAME=VALUE]... [--smaps DIR]`,
      );
    }
    options[field] = value;
  }
  return options;
}

const mb = (kb) => (kb / 1024).toFixed(1);

function dumpSmaps(dir, snapshot, pid) {
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  for (const p of processTree(pid)) {
    try {
      const kind = processKind(p).replace(/\W+/g, "-");
      fs.writeFileSync(path.join(dir, `${snapshot}.${kind}.${p}.smaps`), fs.readFileSync(`/proc/${p}/smaps`));
    } catch {
      // Gone meanwhile.
    }
  }
}

function printSnapshot(name, snapshot) {
  const t = snapshot.total;
  console.log(
    `${name}: PSS ${mb(t.pss)} MB (anon ${mb(t.anon)}, shmem ${mb(t.shmem)}, file ${mb(t.file)}) in ${t.count} processes` +
      (snapshot.unique == null ? "" : `; ${mb(snapshot.unique)} MB of pages alone`),
  );
  for (const [kind, k] of Object.entries(snapshot.kinds)) {
    console.log(
      `    ${kind} ×${k.count}: PSS ${mb(k.pss)} MB (anon ${mb(k.anon)}, shmem ${mb(k.shmem)}, file ${mb(k.file)})`,
    );
  }
}

function printDrift(from, fromName, to, toName, captures) {
  const d = (key) => to.total[key] - from.total[key];
  const sign = (kb) => `${kb >= 0 ? "+" : ""}${mb(kb)} MB`;
  const per = (kb) => `${kb >= 0 ? "+" : ""}${(kb / captures).toFixed(0)} kB`;
  console.log(
    `drift ${toName} − ${fromName}: PSS ${sign(d("pss"))} (anon ${sign(d("anon"))}, shmem ${sign(d("shmem"))}, file ${sign(d("file"))}); per capture over ${captures}: PSS ${per(d("pss"))}, anon ${per(d("anon"))}`,
  );
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const desktop = await startDesktop({
    width: options.width,
    height: options.height,
  });
  try {
    await paintPattern(desktop);
    const app = launch(desktop, [], { env: options.env });
    const lines = () => app.stdout().split("\n");
    const count = (pattern) => lines().filter((line) => pattern.test(line)).length;
    const waitCount = (pattern, n, what, timeout = 30000) =>
      waitFor(
        () => {
          if (count(FAILED)) throw new Error(`capture failed: ${lines().find((l) => FAILED.test(l))}`);
          return count(pattern) >= n;
        },
        timeout,
        { interval: 20, what },
      );
    // Two snapshots of the quiet tree: with the spare overlays still kept, and once the
    // program has let them go (kSpareKeep unused).
    const snapshot = async (name) => {
      if (!(await waitSteady(app.pid))) console.log("(memory still moving at this snapshot)");
      dumpSmaps(options.smaps, `${name}-spares`, app.pid);
      const warm = { ...treeMemory(app.pid), unique: treeUniqueKb(app.pid) };
      // Only an overlay phase builds spares again: not a run of full-screen captures alone.
      if (!warm.kinds["web process"]) console.log("(no spare overlay at this snapshot)");
      if (!(await waitNoWebProcess(app.pid))) console.log("(a web process is still there)");
      if (!(await waitSteady(app.pid))) console.log("(memory still moving at this snapshot)");
      dumpSmaps(options.smaps, name, app.pid);
      return { warm, cold: { ...treeMemory(app.pid), unique: treeUniqueKb(app.pid) } };
    };
    const settle = async () => {
      // The toasts (windows titled "Pictavo") have closed and the tree is quiet.
      await waitFor(async () => (await findWindowsTitled(desktop, "Pictavo")).length === 0, 20000, {
        what: "the toasts to close",
      });
      await waitTreeIdle(app.pid, 500, IDLE);
      return snapshot(`after-${areas + fulls}`);
    };
    const printBoth = (name, taken) => {
      printSnapshot(`${name}, spares kept`, taken.warm);
      printSnapshot(`${name}, spares gone`, taken.cold);
    };

    await waitFor(() => STARTING.test(app.stdout()), 20000, {
      what: "the start line",
    });
    await waitTreeIdle(app.pid, START_SETTLE_MS, IDLE);
    const before = await snapshot("before");
    printBoth("before the first capture", before);

    const { width, height } = desktop;
    let areas = 0;
    let fulls = 0;
    const snapshots = {};
    const started = Date.now();
    let snapshotMs = 0; // the captures' own time leaves out the snapshots' waits
    try {
      for (let i = 1; i <= options.captures; i++) {
        if (i % 2 === 1) {
          // The hotkeys are grabbed a moment after the start line: the first press may be lost.
          const since = lines().length - 1;
          const requested = count(AREA_REQUESTED);
          await waitFor(
            async () => {
              await key(desktop, "Print");
              return waitFor(() => count(AREA_REQUESTED) > requested, 3000, {
                interval: 20,
              }).catch(() => false);
            },
            20000,
            { interval: 0, what: "the area hotkey" },
          );
          // The page has its frame and the window is on screen. The watchdog may show the window
          // before the page is ready; a drag then is lost.
          await waitFor(
            () => {
              const after = lines().slice(since);
              const loaded = after.findIndex((line) => PAGE_LOADED.test(line));
              return loaded >= 0 && after.slice(loaded).some((line) => OVERLAY_SHOWN.test(line));
            },
            30000,
            { interval: 20, what: "the overlay loaded and shown" },
          );
          // A selection that moves a little from capture to capture. A drag the page missed
          // while it settled is made again.
          const x0 = Math.round(width * 0.2) + (i % 7) * 10;
          const y0 = Math.round(height * 0.2) + (i % 5) * 10;
          areas++;
          await waitFor(
            async () => {
              await drag(desktop, x0, y0, x0 + Math.round(width * 0.4), y0 + Math.round(height * 0.4));
              await key(desktop, "ctrl+c");
              return waitCount(COPIED, areas, "the copied toast", 5000).catch(() => false);
            },
            30000,
            { interval: 0, what: "the copied toast" },
          );
        } else {
          const forward = launch(desktop, ["--capture", "fullscreen"]);
          await waitForExit(forward, 20000);
          desktop.apps.delete(forward);
          await waitCount(FULL_DONE, ++fulls, "the full-screen toast");
        }
        if (i === Math.floor(options.captures / 2) || i === options.captures) {
          const settling = Date.now();
          const taken = await settle();
          snapshotMs += Date.now() - settling;
          snapshots[i] = taken;
          printBoth(`after ${i} captures (${areas} area, ${fulls} full screen)`, taken);
        }
      }
    } catch (error) {
      console.log(`stopped: ${error.message}\nthe program's last lines:\n${lines().slice(-15).join("\n")}`);
      process.exitCode = 1;
      return;
    }
    const half = Math.floor(options.captures / 2);
    console.log(
      `${options.captures} captures in ${((Date.now() - started - snapshotMs) / 1000).toFixed(1)} s, screen ${width}x${height}`,
    );
    for (const kind of ["cold", "warm"]) {
      console.log(kind === "cold" ? "spares gone:" : "spares kept:");
      const at = (n) => snapshots[n][kind];
      printDrift(before[kind], "before", at(options.captures), `at ${options.captures}`, options.captures);
      printDrift(
        at(half),
        `at ${half}`,
        at(options.captures),
        `at ${options.captures}`,
        options.captures - half,
      );
    }
  } finally {
    await desktop.close();
  }
}

await main();
