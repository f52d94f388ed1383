#!/usr/bin/env node
// Crash consistency of the saved images and the history: the real program takes full-screen
// captures back to back (Ctrl+Shift+1) and is killed with SIGKILL, helpers and all, after a
// seeded random delay. After every kill the files on disk are checked, then the program starts
// again on the same HOME and the next round begins.
//
//   node tests/e2e/crash_trial.mjs [--kills 200] [--seed S] [--max-delay-ms 2500]
//
// A failure is anything a reader could trip over after a crash:
// - a "history.json" that does not parse, or an item without its five fields;
// - an item whose file is missing or does not decode completely;
// - an item recorded before a kill that is gone after it, beyond what the 500-item limit drops;
// - a visible file in the save folder that does not decode completely (a torn image);
// - a restart that does not come up, or a capture that fails.
// Hidden temporary files (".{name}.tmp-XXXXXX") that a kill leaves behind are counted, not
// failed: the program does not sweep them, so the count shows how many pile up.
//
// The file name keeps node --test from running this as a test file; crash_consistency.test.mjs
// runs a short trial through main().
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

import { key, launch, paintPattern, startDesktop, waitFor } from "./harness.mjs";

const STARTING = /\] Pictavo starting, session=/;
const REQUESTED = /\] capture requested: mode=fullscreen delay_s=0$/;
const DONE = /\] toast: Full screen copied and saved$/;
const CAPTURE_FAILED = /\] capture failed: /;
const TEMP_NAME = /^\..+\.tmp-[A-Za-z0-9]{6}$/;
const HISTORY_LIMIT = 500;
const ITEM_KEYS = ["id", "path", "width", "height", "createdAt"];

// ---------------------------------------------------------------------------------------
// Seeded randomness: the printed seed replays the same delays.

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---------------------------------------------------------------------------------------
// A complete PNG check: signature, every chunk's CRC, IHDR, IEND last, and the IDAT stream
// inflated whole (zlib verifies its Adler-32) to exactly the bytes the header promises, with
// a valid filter type at the start of every row.

const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

function crc32(bytes) {
  let c = -1;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Row lengths of the image's passes: one pass, or the seven of Adam7.
function passRows(width, height, bitsPerPixel, interlaced) {
  const passes = interlaced
    ? [
        [0, 0, 8, 8],
        [4, 0, 8, 8],
        [0, 4, 4, 8],
        [2, 0, 4, 4],
        [0, 2, 2, 4],
        [1, 0, 2, 2],
        [0, 1, 1, 2],
      ]
    : [[0, 0, 1, 1]];
  const rows = [];
  for (const [x0, y0, dx, dy] of passes) {
    const w = Math.ceil((width - x0) / dx);
    const h = Math.ceil((height - y0) / dy);
    if (w <= 0 || h <= 0) continue;
    for (let i = 0; i < h; i++) rows.push(Math.ceil((w * bitsPerPixel) / 8));
  }
  return rows;
}

/** Null when `bytes` is a complete, decodable PNG; otherwise what is wrong with it. */
export function pngProblem(bytes) {
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(SIGNATURE)) return "no PNG signature";
  let at = 8;
  let header;
  const idat = [];
  let ended = false;
  while (at < bytes.length) {
    if (ended) return "bytes after IEND";
    if (at + 12 > bytes.length) return `chunk header cut at byte ${at}`;
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    if (at + 12 + length > bytes.length) return `${type} chunk cut short (${bytes.length} bytes in all)`;
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== bytes.readUInt32BE(at + 8 + length))
      return `${type} CRC mismatch`;
    if (!header && type !== "IHDR") return "IHDR is not the first chunk";
    if (type === "IHDR") {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      };
    } else if (type === "IDAT") idat.push(body);
    else if (type === "IEND") ended = true;
    at += 12 + length;
  }
  if (!ended) return "no IEND";
  const channels = CHANNELS[header.colour];
  if (!channels || !header.width || !header.height) return `bad IHDR ${JSON.stringify(header)}`;
  let data;
  try {
    data = zlib.inflateSync(Buffer.concat(idat));
  } catch (error) {
    return `IDAT does not inflate: ${error.message}`;
  }
  const rows = passRows(header.width, header.height, channels * header.depth, header.interlace === 1);
  const expected = rows.reduce((sum, row) => sum + 1 + row, 0);
  if (data.length !== expected) return `IDAT inflates to ${data.length} bytes, not ${expected}`;
  for (let i = 0, offset = 0; i < rows.length; offset += 1 + rows[i], i++) {
    if (data[offset] > 4) return `row ${i} has filter type ${data[offset]}`;
  }
  return null;
}

// ---------------------------------------------------------------------------------------
// What is on disk after a kill

function listDir(folder) {
  try {
    return fs.readdirSync(folder, { withFileTypes: true });
  } catch {
    return [];
  }
}

function fileProblem(file) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch (error) {
    return error.code === "ENOENT" ? "missing" : error.message;
  }
  return pngProblem(bytes);
}

/**
 * Checks the save folder, the data folder and its "history" folder against the history.
 * `known` holds the item ids seen by the last check, `everListed` every path any check saw in
 * the history (the oldest items fall off at the limit, their files stay). Answers {failures,
 * items, ids, temps, unrecorded}.
 */
export function inspect({ saveFolder, dataDir }, known, everListed = new Set()) {
  const failures = [];
  const historyFile = path.join(dataDir, "history.json");
  let items = [];
  if (fs.existsSync(historyFile)) {
    try {
      items = JSON.parse(fs.readFileSync(historyFile, "utf8"));
      if (!Array.isArray(items)) throw new Error("not an array");
    } catch (error) {
      failures.push(`history.json does not parse: ${error.message}`);
      items = [];
    }
  }
  const ids = new Set();
  for (const item of items) {
    const missing = ITEM_KEYS.filter((k) => !(item && k in item));
    if (missing.length) {
      failures.push(`history item without ${missing.join(", ")}: ${JSON.stringify(item)}`);
      continue;
    }
    ids.add(item.id);
    const problem = fileProblem(item.path);
    if (problem) failures.push(`listed file ${item.path}: ${problem}`);
  }
  // At the limit each new item pushes the oldest out; below it nothing may go.
  const lost = [...known].filter((id) => !ids.has(id)).length;
  const added = [...ids].filter((id) => !known.has(id)).length;
  if (lost > (items.length >= HISTORY_LIMIT ? added : 0)) {
    failures.push(
      `${lost} history item(s) recorded before the kill are gone (${added} new, ${items.length} listed)`,
    );
  }

  for (const item of items) everListed.add(item?.path);
  const temps = [];
  let unrecorded = 0;
  for (const folder of [saveFolder, dataDir, path.join(dataDir, "history")]) {
    for (const entry of listDir(folder)) {
      const file = path.join(folder, entry.name);
      if (TEMP_NAME.test(entry.name)) {
        temps.push(file);
      } else if (/\.tmp|~$|\.part$/i.test(entry.name)) {
        failures.push(`visible temporary file ${file}`);
      } else if (folder === saveFolder || (folder !== dataDir && entry.isFile())) {
        // Every visible image must be whole; one saved just before the kill may lack its item.
        const problem = entry.isFile() ? fileProblem(file) : "not a regular file";
        if (problem) failures.push(`visible file ${file}: ${problem}`);
        else if (!everListed.has(file)) unrecorded++;
      }
    }
  }
  return { failures, items, ids, temps, unrecorded };
}

// ---------------------------------------------------------------------------------------
// One round: start, capture until the kill, kill

function stdoutLines(app) {
  return app.stdout().split("\n");
}
const count = (app, pattern) => stdoutLines(app).filter((line) => pattern.test(line)).length;

async function round(desktop, delayMs) {
  const app = launch(desktop);
  const result = { started: false, requested: 0, completed: 0, failedCaptures: 0, app };
  try {
    await waitFor(() => !app.running() || STARTING.test(app.stdout()), 20000, {
      interval: 20,
      what: "the start line",
    });
  } catch {
    // reported below
  }
  if (!app.running() || !STARTING.test(app.stdout())) {
    await app.crash();
    result.error = `the program did not start (exit ${JSON.stringify(await app.exited)}): ${app.stderr().slice(-500)}`;
    return result;
  }
  // The hotkeys are grabbed a moment after the start line and an early press is lost: press
  // until a capture is requested. The kill delay runs from there.
  try {
    await waitFor(
      async () => {
        await key(desktop, "ctrl+shift+1");
        return waitFor(() => count(app, REQUESTED) > 0, 1000, { interval: 20 }).catch(() => false);
      },
      20000,
      { interval: 0, what: "the full-screen hotkey" },
    );
  } catch (error) {
    await app.crash();
    result.error = `no capture was requested after the start: ${error.message}`;
    return result;
  }
  result.started = true;
  let killed = false;
  const loop = (async () => {
    while (!killed) {
      // One capture at a time: the next press only once this one has ended either way.
      const ended = () => count(app, DONE) + count(app, CAPTURE_FAILED);
      const requested = count(app, REQUESTED);
      await waitFor(() => killed || ended() >= requested, 30000, { interval: 10 }).catch(() => {});
      if (killed) break;
      await key(desktop, "ctrl+shift+1");
      await waitFor(() => killed || count(app, REQUESTED) > requested, 2000, { interval: 10 }).catch(
        () => {},
      );
    }
  })();
  await new Promise((resolve) => setTimeout(resolve, delayMs));
  killed = true;
  await app.crash();
  await loop;
  desktop.apps.delete(app);
  result.requested = count(app, REQUESTED);
  result.completed = count(app, DONE);
  result.failedCaptures = count(app, CAPTURE_FAILED);
  return result;
}

// ---------------------------------------------------------------------------------------

/**
 * Runs the trial; answers {seed, kills, captures, historyEntries, failures, temps, ...}.
 * `log` receives the progress and summary lines.
 */
export async function main({
  kills = 200,
  seed = Date.now() % 2 ** 31,
  maxDelayMs = 2500,
  width = 1280,
  height = 720,
  log = console.log,
} = {}) {
  log(`crash trial: kills=${kills} seed=${seed} max delay ${maxDelayMs} ms, screen ${width}x${height}`);
  const random = mulberry32(seed);
  const desktop = await startDesktop({ width, height });
  const folders = { saveFolder: path.join(desktop.home, "Pictures", "Pictavo"), dataDir: desktop.dataDir };
  const summary = {
    seed,
    kills: 0,
    requested: 0,
    captures: 0,
    failedCaptures: 0,
    historyEntries: 0,
    unrecorded: 0,
    temps: 0,
    tempsBySaveFolder: 0,
    tempsByDataFolder: 0,
    tempFiles: [],
    failures: [],
  };
  try {
    // A picture that does not compress to nothing, so that each write takes a while.
    await paintPattern(desktop);
    let known = new Set();
    const everListed = new Set();
    for (let i = 1; i <= kills; i++) {
      const delayMs = Math.round(random() * maxDelayMs);
      const r = await round(desktop, delayMs);
      if (r.error) summary.failures.push(`kill ${i}: ${r.error}`);
      summary.kills++;
      summary.requested += r.requested;
      summary.captures += r.completed;
      summary.failedCaptures += r.failedCaptures;
      // The kill ends a capture silently; one that fails on its own is a fault, for example
      // one that trips over what an earlier kill left behind.
      const reported = stdoutLines(r.app)
        .filter((l) => CAPTURE_FAILED.test(l))
        .map((l) => `the program reported: ${l}`);
      const seen = inspect(folders, known, everListed);
      seen.failures.unshift(...reported);
      for (const failure of seen.failures)
        summary.failures.push(`kill ${i} (after ${delayMs} ms): ${failure}`);
      for (const failure of seen.failures) log(`  FAIL kill ${i} (after ${delayMs} ms): ${failure}`);
      known = seen.ids;
      summary.historyEntries = seen.items.length;
      summary.unrecorded = seen.unrecorded;
      summary.temps = seen.temps.length;
      summary.tempFiles = seen.temps.map((f) => path.relative(desktop.home, f));
      summary.tempsBySaveFolder = seen.temps.filter((f) => path.dirname(f) === folders.saveFolder).length;
      summary.tempsByDataFolder = summary.temps - summary.tempsBySaveFolder;
      if (i % 10 === 0 || i === kills) {
        log(
          `  ${i} kills: ${summary.captures} captures completed, ${summary.historyEntries} history entries, ${summary.temps} temporary files, ${summary.failures.length} failures`,
        );
      }
      if (!r.started) break; // a program that no longer starts ends the trial
    }
  } finally {
    await desktop.close();
  }
  log(`seed: ${summary.seed}`);
  log(`kills done: ${summary.kills}`);
  log(
    `captures requested: ${summary.requested}, completed: ${summary.captures}, failed: ${summary.failedCaptures}`,
  );
  log(`history entries: ${summary.historyEntries}`);
  log(`saved files without a history entry: ${summary.unrecorded}`);
  log(
    `temporary files left: ${summary.temps} (save folder ${summary.tempsBySaveFolder}, data folders ${summary.tempsByDataFolder})`,
  );
  for (const file of summary.tempFiles) log(`  left: ~/${file}`);
  log(`failures found: ${summary.failures.length}`);
  return summary;
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], Number(argv[i + 1])];
    if (!Number.isInteger(value) || value < 0) throw new Error(`${name} needs a whole number`);
    if (name === "--kills") options.kills = value;
    else if (name === "--seed") options.seed = value;
    else if (name === "--max-delay-ms") options.maxDelayMs = value;
    else
      throw new Error(
        `unknown argument ${name}; usage: node tests/e2e/crash_trial.mjs [--kills N] [--seed S] [--max-delay-ms MS]`,
      );
  }
  return options;
}

if (process.argv[1] && pathToFileURL(path.resolve(process.argv[1])).href === import.meta.url) {
  const summary = await main(parseArgs(process.argv.slice(2)));
  process.exitCode = summary.failures.length ? 1 : 0;
}
