#!/usr/bin/env node
// How quickly the annotation editor answers on a 3840×2160 monitor with the whole screen
// selected: a pen stroke, a blur region and a pixelate region as they are dragged out, and
// Enter with twenty annotations until the clipboard holds the PNG. Prints figures; asserts
// nothing.
//
//   node bench/annotate_bench.mjs [--runs 3] [--steps 60] [--step-ms 16] [--log FILE]
//
// --log writes the program's standard output there, each line with the milliseconds since the
// benchmark started at which it arrived.
//
// Needs build/pictavo (run ./scripts/build first); builds nothing. Each run is one capture of
// the desktop picture from tests/fixtures: the whole screen is selected, twenty annotations of
// every type are drawn with xdotool, then Enter copies.
//
// Drawing speed comes from the page: when a drag ends it logs
//   draft <type>: updates=<n> paint_ms=<v1>,<v2>,...
// one value per drawn update, from the pointer event's time stamp to the draft layer being
// drawn. The copy is timed from outside: from the Enter key being sent to the clipboard
// offering image/png, polled with xclip; the page's own export_ms is printed beside it.
import os from 'node:os';
import fs from 'node:fs';
import path from 'node:path';
import {
  BINARY,
  REPO_ROOT,
  clipboardTargets,
  key,
  launch,
  logMark,
  pngSize,
  readClipboard,
  setClipboardText,
  sleep,
  startDesktop,
  typeText,
  waitFor,
  waitForLog,
} from '../tests/e2e/harness.mjs';

const WIDTH = 3840;
const HEIGHT = 2160;
const PICTURE = path.join(REPO_ROOT, 'tests', 'fixtures', 'desktop_3840x2160.jpg');

const TARGETS = { pen: 16, blur: 33, pixelate: 33, copy: 400 };

// The program builds its spare overlays a few seconds after it starts, and again about a
// second after an overlay phase ends; a capture before then measures a cold start instead.
const START_SETTLE_MS = 6000;
const AFTER_CLOSE_SETTLE_MS = 2000;
// Idle: the program and its helpers used at most this share of one CPU over the window.
const IDLE_WINDOW_MS = 500;
const IDLE_CPU_SHARE = 0.05;
const IDLE_WAIT_MAX_MS = 15000;
const CLIPBOARD_POLL_MS = 10;
const STARTED = process.hrtime.bigint();

function parseArgs(argv) {
  const options = { runs: 3, steps: 60, stepMs: 16, log: null };
  const names = { '--runs': 'runs', '--steps': 'steps', '--step-ms': 'stepMs' };
  for (let i = 0; i < argv.length; i += 2) {
    if (argv[i] === '--log' && argv[i + 1]) {
      options.log = argv[i + 1];
      continue;
    }
    const name = names[argv[i]];
    const value = Number(argv[i + 1]);
    if (!name || !Number.isFinite(value) || value < 1) {
      throw new Error(`bad argument ${argv[i]}; usage: node bench/annotate_bench.mjs [--runs N] [--steps N] [--step-ms N] [--log FILE]`);
    }
    options[name] = value;
  }
  return options;
}

// ---------------------------------------------------------------------------------------
// The program's processes and output

function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

/** CPU time (clock ticks) that `pid` and every process below it have used so far. */
function treeTicks(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = statFields(entry);
    if (!fields) continue;
    const ppid = Number(fields[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  let ticks = 0;
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) {
    tree.push(...(children.get(tree[i]) ?? []));
    const fields = statFields(tree[i]);
    if (fields) ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
  }
  return ticks;
}

const TICKS_PER_SECOND = 100;

/** Waits at least `minMs`, then until the program has been quiet for a whole window. */
async function waitIdle(pid, minMs) {
  const started = Date.now();
  await sleep(minMs);
  const samples = [{ at: Date.now(), ticks: treeTicks(pid) }];
  while (Date.now() - started < IDLE_WAIT_MAX_MS) {
    await sleep(100);
    const now = { at: Date.now(), ticks: treeTicks(pid) };
    samples.push(now);
    if (now.at - samples[0].at < IDLE_WINDOW_MS) continue;
    const first = samples.find((s) => now.at - s.at <= IDLE_WINDOW_MS + 50);
    const share = (now.ticks - first.ticks) / TICKS_PER_SECOND / ((now.at - first.at) / 1000);
    if (share <= IDLE_CPU_SHARE) return true;
  }
  return false;
}

/** The program's standard output, each line stamped on arrival (ns, process.hrtime). */
function stampLines(app) {
  const lines = [];
  let partial = '';
  app.proc.stdout.on('data', (chunk) => {
    const at = process.hrtime.bigint();
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    for (const text of parts) lines.push({ at, text });
  });
  return lines;
}

function waitForLine(lines, since, pattern, timeout, what) {
  return waitFor(() => lines.slice(since).find((l) => pattern.test(l.text)), timeout, { interval: 20, what });
}

// ---------------------------------------------------------------------------------------
// Driving the overlay

/**
 * Presses at the first point, moves through the rest `stepMs` apart, and releases. With
 * `settle`, the button is held after the first move until `settle` resolves: the first update
 * then carries what the press costs, and the moves after it find the page idle.
 */
async function dragPath(desktop, points, stepMs, settle = null) {
  const [first, ...rest] = points.map(([x, y]) => [String(Math.round(x)), String(Math.round(y))]);
  const moves = (list) => list.flatMap(([x, y]) => ['sleep', (stepMs / 1000).toFixed(3), 'mousemove', x, y]);
  const xdotool = async (args) => {
    const result = await desktop.run('xdotool', args);
    if (result.code !== 0) throw new Error(`xdotool ${args.join(' ')} failed: ${result.stderr}`);
  };
  const press = ['mousemove', ...first, 'mousedown', '1'];
  // The page takes no position from the release: let the last move be drawn first.
  const release = ['sleep', '0.15', 'mouseup', '1'];
  if (!settle) return xdotool([...press, ...moves(rest), ...release]);
  await xdotool([...press, ...moves(rest.slice(0, 1))]);
  await settle();
  await xdotool([...moves(rest.slice(1)), ...release]);
}

const line = (x0, y0, x1, y1, steps) =>
  Array.from({ length: steps + 1 }, (_, i) => [x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps]);

/** A wavy stroke from (x0, y) to (x1, y), as a hand writes. */
const wave = (x0, x1, y, amplitude, steps) =>
  Array.from({ length: steps + 1 }, (_, i) => [x0 + ((x1 - x0) * i) / steps, y + amplitude * Math.sin((i / steps) * 4 * Math.PI)]);

// Twenty annotations laid out over the picture: the effects cover the two terminals (text on
// a dark and a light background), the strokes and shapes the wallpaper and the terminals. The
// types without a target are drawn with fewer moves, to keep a run short.
function plan(measured) {
  const steps = Math.min(measured, 20);
  return [
    { tool: 'p', type: 'pen', points: wave(200, 1400, 1700, 120, measured) },
    { type: 'pen', points: wave(2300, 3500, 1750, 150, measured) },
    { tool: 'l', type: 'line', points: line(300, 1950, 1500, 1850, steps) },
    { type: 'line', points: line(2000, 200, 2300, 1200, steps) },
    { tool: 'a', type: 'arrow', points: line(1700, 1900, 2300, 1500, steps) },
    { type: 'arrow', points: line(3700, 200, 3000, 700, steps) },
    { tool: 'r', type: 'rect', points: line(120, 80, 1000, 600, steps) },
    { type: 'rect', points: line(2400, 1200, 3560, 1520, steps) },
    { tool: 'e', type: 'ellipse', points: line(1500, 1550, 2200, 2050, steps) },
    { type: 'ellipse', points: line(2450, 280, 3000, 700, steps) },
    { tool: 'm', type: 'marker', points: line(100, 1000, 1100, 1000, steps) },
    { type: 'marker', points: line(2450, 900, 3400, 900, steps) },
    { tool: 'b', type: 'blur', points: line(150, 150, 1350, 850, measured) },
    { type: 'blur', points: line(2450, 300, 3500, 1000, measured) },
    { tool: 'x', type: 'pixelate', points: line(150, 900, 1350, 1500, measured) },
    { type: 'pixelate', points: line(2450, 1050, 3500, 1500, measured) },
    { tool: 't', type: 'text', at: [1500, 300], text: 'Build 4321 passed' },
    { type: 'text', at: [1500, 450], text: 'see the log above' },
    { tool: 'n', type: 'step', at: [1600, 700] },
    { type: 'step', at: [1700, 800] },
  ];
}

/** Puts the desktop picture on the root window, so that the effects filter real content. */
async function showPicture(desktop) {
  // display's exit status says nothing useful here: compare a pixel instead.
  await desktop.run('display', ['-window', 'root', PICTURE]);
  const crop = ['-crop', '1x1+3000+1800', '+repage', '-depth', '8', 'rgb:-'];
  const shown = await desktop.run('import', ['-window', 'root', ...crop], { encoding: 'buffer' });
  const file = await desktop.run('convert', [PICTURE, ...crop], { encoding: 'buffer' });
  if (!shown.stdout.length || !shown.stdout.equals(file.stdout)) throw new Error('the root window did not take the desktop picture');
}

/**
 * Presses the area hotkey until the capture starts (the hotkeys are grabbed a moment after
 * start-up, and an early press is lost), then waits for the overlay to be shown.
 */
async function openCapture(desktop, lines) {
  const since = lines.length;
  await waitFor(async () => {
    await key(desktop, 'Print');
    return waitForLine(lines, since, /capture requested: mode=area/, 5000, 'the capture').catch(() => false);
  }, 20000, { interval: 0, what: 'the area hotkey' });
  await waitForLine(lines, since, /\] overlay shown: overlay-0 /, 20000, 'the overlay on screen');
}

/**
 * Selects the whole monitor. The pointer stops at the last pixel, one short of the far edge,
 * so the selection dragged out ends there; its corner handle, pressed a little inside, is then
 * pulled past the edge, and the page clamps it to the screen.
 */
async function selectAll(desktop) {
  await dragPath(desktop, line(0, 0, WIDTH - 1, HEIGHT - 1, 12), 16);
  await sleep(300);
  await dragPath(desktop, line(WIDTH - 3, HEIGHT - 3, WIDTH - 1, HEIGHT - 1, 2), 16);
  await sleep(300);
}

async function draw(desktop, lines, pid, item, stepMs) {
  const since = lines.length;
  if (item.tool) {
    // A new tool restyles the stage, which repaints it: the drag starts on a settled page.
    await key(desktop, item.tool);
    await waitIdle(pid, 100);
  }
  if (item.type === 'text') {
    await desktop.run('xdotool', ['mousemove', String(item.at[0]), String(item.at[1]), 'click', '1']);
    await sleep(300);
    await typeText(desktop, item.text);
    await key(desktop, 'Return');
    await sleep(200);
    return null;
  }
  if (item.type === 'step') {
    await desktop.run('xdotool', ['mousemove', String(item.at[0]), String(item.at[1]), 'click', '1']);
    await sleep(200);
    return null;
  }
  const ticks = treeTicks(pid);
  await dragPath(desktop, item.points, stepMs, () => waitIdle(pid, 100));
  // A drag whose every move was still waiting when the button came up draws nothing before
  // the release, and then the page logs no line for it.
  await waitIdle(pid, 150);
  const cpuMs = ((treeTicks(pid) - ticks) * 1000) / TICKS_PER_SECOND;
  const pattern = new RegExp(`draft ${item.type}: updates=`);
  const logged = await waitForLine(lines, since, pattern, 2000, `the ${item.type} draft line`).catch(() => null);
  const moves = item.points.length - 1;
  // The first drag after the tool's key is the first of its type in this capture.
  const afterKey = Boolean(item.tool);
  if (!logged) return { type: item.type, moves, afterKey, cpuMs, paint: [], unlogged: true };
  const m = logged.text.match(/draft (\w+): updates=(\d+) paint_ms=([-\d.,]*)/);
  const paint = m[3] ? m[3].split(',').map(Number) : [];
  if (paint.length !== Number(m[2])) throw new Error(`updates=${m[2]} but ${paint.length} paint_ms values: ${logged.text}`);
  return { type: item.type, moves, afterKey, cpuMs, paint };
}

/** Enter, timed until the clipboard offers the PNG; the old contents are plain text. */
async function copy(desktop, lines, pid) {
  await setClipboardText(desktop, 'before the copy');
  const quiet = await waitIdle(pid, 300);
  const since = lines.length;
  const pressed = process.hrtime.bigint();
  const sent = desktop.run('xdotool', ['key', '--clearmodifiers', 'Return']);
  // The page exports before it hands the image over: polling only from its line on keeps
  // xclip off the two cores while the page works.
  await waitForLine(lines, since, /export_ms=|finish_capture|toast: /, 60000, 'the page to export').catch(() => null);
  let onClipboard = null;
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    if ((await clipboardTargets(desktop)).includes('image/png')) {
      onClipboard = Number(process.hrtime.bigint() - pressed) / 1e6;
      break;
    }
    await sleep(CLIPBOARD_POLL_MS);
  }
  await sent;
  const toast = await waitForLine(lines, since, /toast: Copied to clipboard/, 60000, 'the copied toast').catch(() => null);
  const stamp = (l) => (l ? Number(l.at - pressed) / 1e6 : null);
  const exported = lines.slice(since).find((l) => /export_ms=/.test(l.text));
  const m = exported?.text.match(/export_ms=(\d+) annotations=(\d+) bytes=(\d+)/);
  const png = await readClipboard(desktop);
  return {
    quiet,
    onClipboard,
    toastMs: stamp(toast),
    exportLineMs: stamp(exported),
    exportMs: m ? Number(m[1]) : null,
    annotations: m ? Number(m[2]) : null,
    pageBytes: m ? Number(m[3]) : null,
    size: pngSize(png),
    clipboardBytes: png?.length ?? 0,
    warnings: lines.slice(since).filter((l) => /\]\[(WARN|WARNING|ERROR)\]/.test(l.text)).map((l) => l.text),
  };
}

async function oneRun(desktop, app, lines, options) {
  await openCapture(desktop, lines);
  await selectAll(desktop);
  await waitIdle(app.pid, 0);
  const drags = [];
  for (const item of plan(options.steps)) {
    const drawn = await draw(desktop, lines, app.pid, item, options.stepMs);
    if (drawn) drags.push(drawn);
  }
  const copied = await copy(desktop, lines, app.pid);
  return { drags, copied };
}

// ---------------------------------------------------------------------------------------
// Figures

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function row(name, values, target) {
  const v = values.filter(Number.isFinite);
  if (!v.length) return { name, n: 0 };
  return { name, n: v.length, median: median(v), p95: percentile(v, 95), max: Math.max(...v), target };
}

function printTable(rows) {
  const f = (x) => (x == null ? '—' : x.toFixed(1));
  const header = ['measurement', 'n', 'median ms', 'p95 ms', 'max ms', 'target ms', 'median/target'];
  const cells = rows.map((r) => [
    r.name,
    String(r.n),
    f(r.median),
    f(r.p95),
    f(r.max),
    r.target ? `≤ ${r.target}` : '',
    r.target && r.n ? `${(r.median / r.target).toFixed(2)}×` : '',
  ]);
  const widths = header.map((h, i) => Math.max(h.length, ...cells.map((c) => c[i].length)));
  const print = (c) => console.log(c.map((x, i) => (i === 0 ? x.padEnd(widths[i]) : x.padStart(widths[i]))).join('  '));
  print(header);
  print(widths.map((w) => '-'.repeat(w)));
  for (const c of cells) print(c);
}

const ms = (x) => (Number.isFinite(x) ? x.toFixed(0) : '—');

function printRun(run, { drags, copied: c }) {
  const drag = (d) =>
    d.unlogged ? `0/${d.moves} drawn` : `${d.paint.length}/${d.moves} drawn, first ${ms(d.paint[0])}, median ${ms(median(d.paint))}`;
  const effect = (type) => drags.filter((d) => d.type === type).map(drag).join(' | ');
  const notes = [
    ...(c.annotations === 20 ? [] : [`the page exported ${c.annotations ?? 'no'} annotations, not 20`]),
    ...(c.size?.width === WIDTH && c.size?.height === HEIGHT ? [] : [`the clipboard PNG is ${c.size ? `${c.size.width}×${c.size.height}` : 'missing'}`]),
    ...(c.quiet ? [] : ['the program was never quiet before Enter']),
    ...c.warnings,
  ];
  console.log(`run ${run}:`);
  console.log(`  pen       ${effect('pen')}`);
  console.log(`  blur      ${effect('blur')}`);
  console.log(`  pixelate  ${effect('pixelate')}`);
  console.log(
    `  Enter → clipboard ${ms(c.onClipboard)} ms: export_ms=${c.exportMs} (line after ${ms(c.exportLineMs)} ms), ` +
      `"Copied" toast after ${ms(c.toastMs)} ms; PNG ${(c.clipboardBytes / 1e6).toFixed(1)} MB on the clipboard, ` +
      `${((c.pageBytes ?? 0) / 1e6).toFixed(1)} MB from the page`,
  );
  for (const note of notes) console.log(`  ! ${note}`);
}

function loadAverage() {
  return os.loadavg().map((x) => x.toFixed(2)).join(' ');
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(BINARY)) throw new Error(`${BINARY} not found: run ./scripts/build first`);
  console.log('# Annotation editor speed, one 3840×2160 monitor, whole-screen selection');
  console.log(
    `${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? '?'}), Xvfb, software rendering; ${options.runs} captures; ` +
      `drags of ${options.steps} moves ${options.stepMs} ms apart`,
  );
  console.log(`load average at start: ${loadAverage()}`);

  const desktop = await startDesktop({ monitors: [{ name: 'MAIN', width: WIDTH, height: HEIGHT, x: 0, y: 0 }] });
  const runs = [];
  let lines = null;
  try {
    await showPicture(desktop);
    const since = logMark(desktop);
    const app = launch(desktop);
    lines = stampLines(app);
    await waitForLog(desktop, /\] Pictavo starting, session=/, { since, timeout: 30000 });
    await waitIdle(app.pid, START_SETTLE_MS);

    for (let run = 1; run <= options.runs; run++) {
      const result = await oneRun(desktop, app, lines, options).catch((error) => {
        console.log(`the program's last lines:\n${lines.slice(-20).map((l) => `  ${l.text}`).join('\n')}`);
        throw error;
      });
      runs.push(result);
      printRun(run, result);
      await waitIdle(app.pid, AFTER_CLOSE_SETTLE_MS);
    }
    await app.kill();
  } finally {
    if (options.log && lines) {
      const since = (at) => (Number(at - STARTED) / 1e6).toFixed(1).padStart(9);
      fs.writeFileSync(options.log, lines.map((l) => `${since(l.at)} ${l.text}\n`).join(''));
    }
    await desktop.close();
  }

  const drags = runs.flatMap((r) => r.drags);
  const paint = (type, pick = (d) => d.paint) => drags.filter((d) => d.type === type).flatMap(pick);
  const first = (d) => d.paint.slice(0, 1);
  const later = (d) => d.paint.slice(1);
  const effectRows = (type, name, key) => [
    row(`${name}, each update`, paint(type), TARGETS[type]),
    row(`  first update, drag right after ${key}`, paint(type, (d) => (d.afterKey ? first(d) : [])), TARGETS[type]),
    row('  first update, next drag', paint(type, (d) => (d.afterKey ? [] : first(d))), TARGETS[type]),
    row('  later updates', paint(type, later), TARGETS[type]),
  ];
  const rows = [
    row('pen stroke, each update', paint('pen'), TARGETS.pen),
    row('  first update of a stroke', paint('pen', first), TARGETS.pen),
    row('  later updates', paint('pen', later), TARGETS.pen),
    ...effectRows('blur', 'blur region', 'B'),
    ...effectRows('pixelate', 'pixelate region', 'X'),
    ...['line', 'arrow', 'rect', 'ellipse', 'marker'].map((type) => row(`${type}, each update`, paint(type))),
    row('Enter → PNG on the clipboard', runs.map((r) => r.copied.onClipboard), TARGETS.copy),
    row('  page export_ms', runs.map((r) => r.copied.exportMs)),
    row('  Enter → export_ms line', runs.map((r) => r.copied.exportLineMs)),
    row('  Enter → "Copied" toast line', runs.map((r) => r.copied.toastMs)),
  ];
  console.log('');
  printTable(rows);
  const counted = (type) => {
    const d = drags.filter((x) => x.type === type);
    const unlogged = d.filter((x) => x.unlogged).length;
    return `${type} ${d.reduce((n, x) => n + x.paint.length, 0)} of ${d.reduce((n, x) => n + x.moves, 0)}` +
      (unlogged ? ` (${unlogged} drag(s) drew nothing before the release)` : '');
  };
  const cpu = (type, pick = () => true) => drags.filter((d) => d.type === type && pick(d)).map((d) => d.cpuMs);
  console.log('\nCPU time of the program and its web processes per drag, from the press until it is idle again:');
  printTable([
    row('pen stroke', cpu('pen')),
    row('blur region, drag right after B', cpu('blur', (d) => d.afterKey)),
    row('blur region, next drag', cpu('blur', (d) => !d.afterKey)),
    row('pixelate region, drag right after X', cpu('pixelate', (d) => d.afterKey)),
    row('pixelate region, next drag', cpu('pixelate', (d) => !d.afterKey)),
    ...['line', 'arrow', 'rect', 'ellipse', 'marker'].map((type) => row(type, cpu(type))),
  ]);
  console.log(`\nupdates drawn of pointer moves sent: ${['pen', 'blur', 'pixelate', 'line', 'arrow', 'rect', 'ellipse', 'marker'].map(counted).join(', ')}`);
  const all = drags.flatMap((d) => d.paint);
  const negative = all.filter((x) => x < 0);
  if (negative.length) {
    console.log(`paint_ms values below zero: ${negative.length} of ${all.length} (${negative.join(', ')})`);
  }
  console.log(`load average at end: ${loadAverage()}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
