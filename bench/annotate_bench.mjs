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
// Needs build/pictavo (run ./scripts/build first), python3 and the X11 and XTest libraries;
// builds nothing. Each run is one capture of the desktop picture from tests/fixtures: the whole
// screen is selected, twenty annotations of every type are drawn, then Enter copies.
//
// The timed drags (pen, blur, pixelate) press, make their first move, hold still until the
// program is idle, then make the rest of their moves `--step-ms` apart: the first update
// carries what the press costs, the later ones what drawing costs while the pointer keeps
// moving. A small XTest program (WATCHER) makes them and samples the screen between moves,
// timing each move until the screen shows it: the stroke reaching where the pointer went, or
// the region's new edge filtered. Beside that, the page's own figures: when a drag ends it logs
//   draft <type>: updates=<n> paint_ms=<v1>,<v2>,...
// one value per drawn update, from the move handler until the draft layer was drawn, which
// leaves out the wait before the handler and the web view painting the layer to the window.
// The other types are dragged straight through with xdotool, for their paint_ms alone.
//
// The copy is timed from outside, from sending Enter to the clipboard offering image/png
// (polled with xclip); the page's own export_ms is printed beside it.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  TICKS_PER_SECOND,
  processKind,
  processTree,
  statFields,
  treeTicks,
  waitIdle as waitTreeIdle,
} from "./process_tree.mjs";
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
} from "../tests/e2e/harness.mjs";

const WIDTH = 3840;
const HEIGHT = 2160;
const PICTURE = path.join(REPO_ROOT, "tests", "fixtures", "desktop_3840x2160.jpg");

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
  const names = { "--runs": "runs", "--steps": "steps", "--step-ms": "stepMs" };
  for (let i = 0; i < argv.length; i += 2) {
    if (argv[i] === "--log" && argv[i + 1]) {
      options.log = argv[i + 1];
      continue;
    }
    const name = names[argv[i]];
    const value = Number(argv[i + 1]);
    if (!name || !Number.isFinite(value) || value < 1) {
      throw new Error(
        `bad argument ${argv[i]}; usage: node bench/annotate_bench.mjs [--runs N] [--steps N] [--step-ms N] [--log FILE]`,
      );
    }
    options[name] = value;
  }
  return options;
}

// ---------------------------------------------------------------------------------------
// The program's processes and output

/** Waits until the program's tree is quiet; see waitIdle. */
const waitIdle = (pid, minMs) =>
  waitTreeIdle(pid, minMs, { windowMs: IDLE_WINDOW_MS, cpuShare: IDLE_CPU_SHARE, maxMs: IDLE_WAIT_MAX_MS });

/** The program's standard output, each line stamped on arrival (ns, process.hrtime). */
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

/** CPU ticks by process kind: the program, its web processes, and the X server that shows them. */
function ticksByKind(pid, xvfbPid) {
  const kinds = {};
  const add = (p, kind) => {
    const fields = statFields(p);
    if (fields) kinds[kind] = (kinds[kind] ?? 0) + Number(fields[11]) + Number(fields[12]);
  };
  for (const p of processTree(pid)) add(p, p === pid ? "program" : processKind(p));
  if (xvfbPid) add(xvfbPid, "X server");
  return kinds;
}

function waitForLine(lines, since, pattern, timeout, what) {
  return waitFor(() => lines.slice(since).find((l) => pattern.test(l.text)), timeout, { interval: 20, what });
}

// ---------------------------------------------------------------------------------------
// Driving the overlay

/** Presses at the first point, moves through the rest `stepMs` apart, and releases. */
async function dragPath(desktop, points, stepMs) {
  const [first, ...rest] = points.map(([x, y]) => [String(Math.round(x)), String(Math.round(y))]);
  const args = ["mousemove", ...first, "mousedown", "1"];
  for (const [x, y] of rest) args.push("sleep", (stepMs / 1000).toFixed(3), "mousemove", x, y);
  // The page takes no position from the release: let the last move be drawn first.
  args.push("sleep", "0.15", "mouseup", "1");
  const result = await desktop.run("xdotool", args);
  if (result.code !== 0) throw new Error(`xdotool drag failed: ${result.stderr}`);
}

// The drag as the screen shows it, in one process that sends the pointer through XTest and
// reads back small rectangles of the root window between moves. Each move i has probe
// rectangles that change once an update drawing move i (or a later one) is on screen; the time
// from sending the move to the first sample that shows the change is its latency. The screen
// shows moves in order, so a change seen for move i also shows every older one: those not
// noticed by then (a probe over flat colour that the effect leaves alone) are dropped. It
// prints "held" after the first move and waits for a line on its input before the rest, then
// keeps the button down until every probe has been seen (or `tailMs` has passed).
const WATCHER = String.raw`
import ctypes, json, select, sys, time

plan = json.loads(sys.argv[1])
x11 = ctypes.CDLL('libX11.so.6')
xtst = ctypes.CDLL('libXtst.so.6')

class XImage(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ('width', 'height', 'xoffset', 'format')] + \
        [('data', ctypes.c_void_p)] + [(name, ctypes.c_int) for name in (
            'byte_order', 'bitmap_unit', 'bitmap_bit_order', 'bitmap_pad', 'depth',
            'bytes_per_line', 'bits_per_pixel')]

x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit('cannot open the display')
root = x11.XDefaultRootWindow(dpy)
now = time.monotonic
poll = plan['pollMs'] / 1000

def grab(r):
    image = x11.XGetImage(dpy, root, r['x'], r['y'], r['w'], r['h'], 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        return None
    # 32 bits a pixel on a depth-24 screen: rows carry no padding
    data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
    x11.XDestroyImage(image)
    return data

def changed(a, b):
    if a is None or b is None or a == b:
        return False
    delta = plan['delta']
    count = 0
    for k in range(0, len(a), 4):
        if max(abs(a[k] - b[k]), abs(a[k + 1] - b[k + 1]), abs(a[k + 2] - b[k + 2])) > delta:
            count += 1
    return count >= plan['pixels']

moves = plan['moves']
probes = plan['probes']
before = [[grab(r) for r in p] if p else None for p in probes]
sent = [None] * len(moves)
seen = [None] * len(moves)
pending = [i for i, p in enumerate(probes) if p]

def move(i):
    xtst.XTestFakeMotionEvent(dpy, -1, moves[i][0], moves[i][1], 0)
    x11.XFlush(dpy)
    sent[i] = now()

def sample():
    global pending
    for i in [i for i in pending if sent[i] is not None][:4]:
        if any(changed(grab(r), b) for r, b in zip(probes[i], before[i])):
            t = now()
            for j in pending:
                if j < i:
                    seen[j] = False
            seen[i] = t
            pending = [j for j in pending if j > i]
            return

def sample_until(t):
    while now() < t:
        sample()
        time.sleep(poll)

move(0)
xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
x11.XFlush(dpy)
sent[0] = now()
sample_until(sent[0] + plan['stepMs'] / 1000)
move(1)
print('held', flush=True)
while not select.select([sys.stdin], [], [], poll)[0]:
    sample()
sys.stdin.readline()
start = now()
for i in range(2, len(moves)):
    sample_until(start + (i - 1) * plan['stepMs'] / 1000)
    move(i)
deadline = now() + plan['tailMs'] / 1000
while pending and now() < deadline:
    sample()
    time.sleep(poll)
xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
x11.XSync(dpy, 0)
print(json.dumps({
    'latency': [round((seen[i] - sent[i]) * 1000, 1) if seen[i] else None for i in range(len(moves))],
    'unseen': sum(1 for i in pending),
    'unnoticed': sum(1 for s in seen if s is False),
    'cpuMs': round(time.process_time() * 1000),
}), flush=True)
`;

/**
 * A drag made by WATCHER, holding after the first move until the program is idle. Answers
 * {latency: [ms or null per point, the press first], unseen, unnoticed}.
 */
function watchedDrag(desktop, pid, drag) {
  return new Promise((resolve, reject) => {
    const watcher = spawn("python3", ["-c", WATCHER, JSON.stringify({ pollMs: 3, tailMs: 5000, ...drag })], {
      env: desktop.env,
      stdio: ["pipe", "pipe", "pipe"],
    });
    desktop._track(watcher.pid, "watcher");
    let out = "";
    let err = "";
    let held = false;
    watcher.stderr.on("data", (chunk) => (err += chunk));
    // a watcher that failed while the program settled has closed its input: its exit says why
    watcher.stdin.on("error", () => {});
    watcher.stdout.on("data", (chunk) => {
      out += chunk;
      if (!held && out.startsWith("held\n")) {
        held = true;
        waitIdle(pid, 100).then(() => watcher.stdin.end("go\n"));
      }
    });
    watcher.on("exit", (code) => {
      desktop._untrack(watcher.pid);
      try {
        resolve(JSON.parse(out.trim().split("\n").pop()));
      } catch {
        reject(new Error(`the drag watcher failed (${code}): ${err.trim()}`));
      }
    });
  });
}

/** Probes for a pen stroke: a few pixels where the pointer was, which the stroke passes through. */
const strokeProbes = (points) =>
  points.map(([x, y]) => [{ x: Math.round(x) - 1, y: Math.round(y) - 1, w: 3, h: 3 }]);

/**
 * Probes for a box dragged right and down from its first point: just inside the box's new right
 * and bottom edges, a column and a row that the previous box did not cover. Blurring or
 * pixelating changes them wherever they cross anything but flat colour.
 */
function boxProbes(points) {
  const [x0, y0] = points[0].map(Math.round);
  return points.map(([x, y], i) => {
    const [right, bottom] = [Math.round(x), Math.round(y)];
    if (i === 0 || right - x0 < 6 || bottom - y0 < 6) return null;
    return [
      { x: right - 4, y: y0, w: 3, h: bottom - y0 },
      { x: x0, y: bottom - 4, w: right - x0, h: 3 },
    ];
  });
}

const line = (x0, y0, x1, y1, steps) =>
  Array.from({ length: steps + 1 }, (_, i) => [x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps]);

// Twenty annotations laid out over the picture. The timed ones: pen strokes straight, so
// that the stroke passes every point the pointer passed however many moves the web view merges;
// the effects over the terminals' text, where filtering changes what the screen shows. The
// types without a target are drawn with fewer moves, to keep a run short.
function plan(measured) {
  const steps = Math.min(measured, 20);
  return [
    { tool: "p", type: "pen", points: line(200, 1650, 1400, 1800, measured) },
    { type: "pen", points: line(2300, 1800, 3500, 1650, measured) },
    { tool: "l", type: "line", points: line(300, 1950, 1500, 1850, steps) },
    { type: "line", points: line(2000, 200, 2300, 1200, steps) },
    { tool: "a", type: "arrow", points: line(1700, 1900, 2300, 1500, steps) },
    { type: "arrow", points: line(3700, 200, 3000, 700, steps) },
    { tool: "r", type: "rect", points: line(120, 80, 1000, 600, steps) },
    { type: "rect", points: line(2400, 1200, 3560, 1520, steps) },
    { tool: "e", type: "ellipse", points: line(1500, 1550, 2200, 2050, steps) },
    { type: "ellipse", points: line(2450, 280, 3000, 700, steps) },
    { tool: "m", type: "marker", points: line(100, 1000, 1100, 1000, steps) },
    { type: "marker", points: line(2450, 900, 3400, 900, steps) },
    { tool: "b", type: "blur", points: line(150, 150, 1350, 850, measured) },
    { type: "blur", points: line(2420, 280, 3560, 980, measured) },
    { tool: "x", type: "pixelate", points: line(150, 900, 1350, 1500, measured) },
    { type: "pixelate", points: line(2420, 1000, 3560, 1520, measured) },
    { tool: "t", type: "text", at: [1500, 300], text: "Build 4321 passed" },
    { type: "text", at: [1500, 450], text: "see the log above" },
    { tool: "n", type: "step", at: [1600, 700] },
    { type: "step", at: [1700, 800] },
  ];
}

const PROBES = { pen: strokeProbes, blur: boxProbes, pixelate: boxProbes };

/** Puts the desktop picture on the root window, so that the effects filter real content. */
async function showPicture(desktop) {
  // display's exit status says nothing useful here: compare a pixel instead.
  await desktop.run("display", ["-window", "root", PICTURE]);
  const crop = ["-crop", "1x1+3000+1800", "+repage", "-depth", "8", "rgb:-"];
  const shown = await desktop.run("import", ["-window", "root", ...crop], { encoding: "buffer" });
  const file = await desktop.run("convert", [PICTURE, ...crop], { encoding: "buffer" });
  if (!shown.stdout.length || !shown.stdout.equals(file.stdout))
    throw new Error("the root window did not take the desktop picture");
}

/**
 * Presses the area hotkey until the capture starts (the hotkeys are grabbed a moment after
 * start-up, and an early press is lost), then waits for the overlay to be shown.
 */
async function openCapture(desktop, lines) {
  const since = lines.length;
  await waitFor(
    async () => {
      await key(desktop, "Print");
      return waitForLine(lines, since, /capture requested: mode=area/, 5000, "the capture").catch(
        () => false,
      );
    },
    20000,
    { interval: 0, what: "the area hotkey" },
  );
  await waitForLine(lines, since, /\] overlay shown: overlay-0 /, 20000, "the overlay on screen");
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
  if (item.type === "text") {
    // Typed before the box has the focus, the letters would pick tools and Enter would finish.
    await desktop.run("xdotool", ["mousemove", String(item.at[0]), String(item.at[1]), "click", "1"]);
    await waitIdle(pid, 200);
    await typeText(desktop, item.text);
    await waitIdle(pid, 100);
    await key(desktop, "Return");
    await waitIdle(pid, 100);
    return null;
  }
  if (item.type === "step") {
    await desktop.run("xdotool", ["mousemove", String(item.at[0]), String(item.at[1]), "click", "1"]);
    await waitIdle(pid, 100);
    return null;
  }
  const ticks = treeTicks(pid);
  const kindTicks = ticksByKind(pid, desktop.xvfbPid);
  let screen = null;
  const probes = PROBES[item.type];
  if (probes) {
    const points = item.points.map(([x, y]) => [Math.round(x), Math.round(y)]);
    // a stroke is red over anything; a filtered edge may differ from the frame only a little
    const detect = item.type === "pen" ? { delta: 40, pixels: 3 } : { delta: 24, pixels: 4 };
    screen = await watchedDrag(desktop, pid, { moves: points, probes: probes(points), stepMs, ...detect });
  } else {
    await dragPath(desktop, item.points, stepMs);
  }
  // A drag whose every move was still waiting when the button came up draws nothing before
  // the release, and then the page logs no line for it.
  await waitIdle(pid, 150);
  const cpuMs = ((treeTicks(pid) - ticks) * 1000) / TICKS_PER_SECOND;
  const cpuByKind = Object.fromEntries(
    Object.entries(ticksByKind(pid, desktop.xvfbPid)).map(([kind, t]) => [
      kind,
      ((t - (kindTicks[kind] ?? 0)) * 1000) / TICKS_PER_SECOND,
    ]),
  );
  const pattern = new RegExp(`draft ${item.type}: updates=`);
  const logged = await waitForLine(lines, since, pattern, 2000, `the ${item.type} draft line`).catch(
    () => null,
  );
  const moves = item.points.length - 1;
  // The first drag after the tool's key is the first of its type in this capture.
  const afterKey = Boolean(item.tool);
  if (!logged)
    return { type: item.type, moves, afterKey, cpuMs, cpuByKind, screen, paint: [], unlogged: true };
  const m = logged.text.match(/draft (\w+): updates=(\d+) paint_ms=([-\d.,]*)/);
  const paint = m[3] ? m[3].split(",").map(Number) : [];
  if (paint.length !== Number(m[2]))
    throw new Error(`updates=${m[2]} but ${paint.length} paint_ms values: ${logged.text}`);
  return { type: item.type, moves, afterKey, cpuMs, cpuByKind, screen, paint };
}

/** Enter, timed until the clipboard offers the PNG; the old contents are plain text. */
async function copy(desktop, lines, pid) {
  await setClipboardText(desktop, "before the copy");
  const { quiet } = await waitIdle(pid, 300);
  const since = lines.length;
  const pressed = process.hrtime.bigint();
  const sent = desktop.run("xdotool", ["key", "--clearmodifiers", "Return"]);
  // The page exports before it hands the image over: polling only from its line on keeps
  // xclip off the two cores while the page works.
  await waitForLine(lines, since, /export_ms=|finish_capture|toast: /, 60000, "the page to export").catch(
    () => null,
  );
  let onClipboard = null;
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    if ((await clipboardTargets(desktop)).includes("image/png")) {
      onClipboard = Number(process.hrtime.bigint() - pressed) / 1e6;
      break;
    }
    await sleep(CLIPBOARD_POLL_MS);
  }
  await sent;
  const toast = await waitForLine(
    lines,
    since,
    /toast: Copied to clipboard/,
    60000,
    "the copied toast",
  ).catch(() => null);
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
    warnings: lines
      .slice(since)
      .filter((l) => /\]\[(WARN|WARNING|ERROR)\]/.test(l.text))
      .map((l) => l.text),
  };
}

async function oneRun(desktop, app, lines, options) {
  const since = lines.length;
  await openCapture(desktop, lines);
  await selectAll(desktop);
  await waitIdle(app.pid, 0);
  const drags = [];
  for (const item of plan(options.steps)) {
    const drawn = await draw(desktop, lines, app.pid, item, options.stepMs);
    if (drawn) drags.push(drawn);
  }
  // A key that reached the window instead of the text box can have finished the capture.
  const finished = lines.slice(since).find((l) => /export_ms=|toast: /.test(l.text));
  if (finished) throw new Error(`the capture ended before Enter: ${finished.text}`);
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
  const f = (x) => (x == null ? "—" : x.toFixed(1));
  const header = ["measurement", "n", "median ms", "p95 ms", "max ms", "target ms", "median/target"];
  const cells = rows.map((r) => [
    r.name,
    String(r.n),
    f(r.median),
    f(r.p95),
    f(r.max),
    r.target ? `≤ ${r.target}` : "",
    r.target && r.n ? `${(r.median / r.target).toFixed(2)}×` : "",
  ]);
  const widths = header.map((h, i) => Math.max(h.length, ...cells.map((c) => c[i].length)));
  const print = (c) =>
    console.log(c.map((x, i) => (i === 0 ? x.padEnd(widths[i]) : x.padStart(widths[i]))).join("  "));
  print(header);
  print(widths.map((w) => "-".repeat(w)));
  for (const c of cells) print(c);
}

const ms = (x) => (Number.isFinite(x) ? x.toFixed(0) : "—");

function printRun(run, { drags, copied: c }) {
  const drag = (d) => {
    const screen = (d.screen?.latency ?? []).slice(1).filter(Number.isFinite);
    const page = d.unlogged
      ? `0/${d.moves} updates`
      : `${d.paint.length}/${d.moves} updates, median ${ms(median(d.paint))}`;
    return `screen median ${ms(screen.length ? median(screen) : NaN)} (first ${ms(screen[0])}); page ${page}; CPU ${ms(d.cpuMs)}`;
  };
  const effect = (type) =>
    drags
      .filter((d) => d.type === type)
      .map(drag)
      .join(" | ");
  const notes = [
    ...(c.annotations === 20 ? [] : [`the page exported ${c.annotations ?? "no"} annotations, not 20`]),
    ...(c.size?.width === WIDTH && c.size?.height === HEIGHT
      ? []
      : [`the clipboard PNG is ${c.size ? `${c.size.width}×${c.size.height}` : "missing"}`]),
    ...(c.quiet ? [] : ["the program was never quiet before Enter"]),
    ...c.warnings,
  ];
  console.log(`run ${run} (ms):`);
  console.log(`  pen       ${effect("pen")}`);
  console.log(`  blur      ${effect("blur")}`);
  console.log(`  pixelate  ${effect("pixelate")}`);
  console.log(
    `  Enter → clipboard ${ms(c.onClipboard)}: export_ms=${c.exportMs} (line after ${ms(c.exportLineMs)}), ` +
      `"Copied" toast after ${ms(c.toastMs)}; PNG ${(c.clipboardBytes / 1e6).toFixed(1)} MB on the clipboard, ` +
      `${((c.pageBytes ?? 0) / 1e6).toFixed(1)} MB from the page`,
  );
  for (const note of notes) console.log(`  ! ${note}`);
}

function loadAverage() {
  return os
    .loadavg()
    .map((x) => x.toFixed(2))
    .join(" ");
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!fs.existsSync(BINARY)) throw new Error(`${BINARY} not found: run ./scripts/build first`);
  console.log("# Annotation editor speed, one 3840×2160 monitor, whole-screen selection");
  console.log(
    `${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? "?"}), Xvfb, software rendering; ${options.runs} captures; ` +
      `drags of ${options.steps} moves ${options.stepMs} ms apart`,
  );
  console.log(`load average at start: ${loadAverage()}`);

  const desktop = await startDesktop({
    monitors: [{ name: "MAIN", width: WIDTH, height: HEIGHT, x: 0, y: 0 }],
  });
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
      try {
        const result = await oneRun(desktop, app, lines, options);
        runs.push(result);
        printRun(run, result);
      } catch (error) {
        // One run gone wrong leaves the others to measure: cancel whatever is still up.
        console.log(`run ${run} failed: ${error.message}`);
        console.log(
          `the program's last lines:\n${lines
            .slice(-12)
            .map((l) => `  ${l.text}`)
            .join("\n")}`,
        );
        for (let i = 0; i < 4; i++) await key(desktop, "Escape");
      }
      await waitIdle(app.pid, AFTER_CLOSE_SETTLE_MS);
    }
    await app.kill();
  } finally {
    if (options.log && lines) {
      const since = (at) => (Number(at - STARTED) / 1e6).toFixed(1).padStart(9);
      fs.writeFileSync(options.log, lines.map((l) => `${since(l.at)} ${l.text}\n`).join(""));
    }
    await desktop.close();
  }

  if (!runs.length) throw new Error("no run succeeded");
  const drags = runs.flatMap((r) => r.drags);
  const of = (type, pick) => drags.filter((d) => d.type === type).flatMap(pick);
  const afterKey = (pick) => (d) => (d.afterKey ? pick(d) : []);
  const nextDrag = (pick) => (d) => (d.afterKey ? [] : pick(d));
  // the watcher's first point is the press, its second the first move
  const onScreen = (d) => (d.screen?.latency ?? []).slice(1);
  const firstOnScreen = (d) => onScreen(d).slice(0, 1);
  const laterOnScreen = (d) => onScreen(d).slice(1);
  const paint = (d) => d.paint;
  const firstPaint = (d) => d.paint.slice(0, 1);
  const laterPaint = (d) => d.paint.slice(1);
  const effectRows = (type, name, key) => {
    const t = TARGETS[type];
    return [
      row(`${name}: move → on screen`, of(type, onScreen), t),
      row(`  first move, drag right after ${key}`, of(type, afterKey(firstOnScreen)), t),
      row("  first move, next drag", of(type, nextDrag(firstOnScreen)), t),
      row("  later moves", of(type, laterOnScreen), t),
      row(`${name}: page paint_ms`, of(type, paint), t),
      row(`  first update, drag right after ${key}`, of(type, afterKey(firstPaint)), t),
      row("  first update, next drag", of(type, nextDrag(firstPaint)), t),
      row("  later updates", of(type, laterPaint), t),
    ];
  };
  const rows = [
    row("pen stroke: move → on screen", of("pen", onScreen), TARGETS.pen),
    row("  first move after the press", of("pen", firstOnScreen), TARGETS.pen),
    row("  later moves", of("pen", laterOnScreen), TARGETS.pen),
    row(
      "  press → dot on screen",
      of("pen", (d) => (d.screen?.latency ?? []).slice(0, 1)),
    ),
    row("pen stroke: page paint_ms", of("pen", paint), TARGETS.pen),
    row("  first update", of("pen", firstPaint), TARGETS.pen),
    row("  later updates", of("pen", laterPaint), TARGETS.pen),
    ...effectRows("blur", "blur region", "B"),
    ...effectRows("pixelate", "pixelate region", "X"),
    ...["line", "arrow", "rect", "ellipse", "marker"].map((type) =>
      row(`${type}: page paint_ms`, of(type, paint)),
    ),
    row(
      "Enter → PNG on the clipboard",
      runs.map((r) => r.copied.onClipboard),
      TARGETS.copy,
    ),
    row(
      "  page export_ms",
      runs.map((r) => r.copied.exportMs),
    ),
    row(
      "  Enter → export_ms line",
      runs.map((r) => r.copied.exportLineMs),
    ),
    row(
      '  Enter → "Copied" toast line',
      runs.map((r) => r.copied.toastMs),
    ),
  ];
  console.log("");
  printTable(rows);
  const counted = (type) => {
    const d = drags.filter((x) => x.type === type);
    const unlogged = d.filter((x) => x.unlogged).length;
    return (
      `${type} ${d.reduce((n, x) => n + x.paint.length, 0)} of ${d.reduce((n, x) => n + x.moves, 0)}` +
      (unlogged ? ` (${unlogged} drag(s) drew nothing before the release)` : "")
    );
  };
  const timed = (type) => {
    const d = drags.filter((x) => x.type === type && x.screen);
    const sum = (f) => d.reduce((n, x) => n + f(x), 0);
    const unseen = sum((x) => x.screen.unseen);
    return (
      `${type} ${sum((x) => onScreen(x).filter(Number.isFinite).length)} of ${sum((x) => x.moves)}` +
      (unseen ? ` (${unseen} never on screen before the watcher gave up)` : "")
    );
  };
  const cpu = (type, pick = () => true) =>
    drags.filter((d) => d.type === type && pick(d)).map((d) => d.cpuMs);
  console.log(
    "\nCPU time of the program and its web processes per drag, from the press until it is idle again:",
  );
  printTable([
    row("pen stroke", cpu("pen")),
    row(
      "blur region, drag right after B",
      cpu("blur", (d) => d.afterKey),
    ),
    row(
      "blur region, next drag",
      cpu("blur", (d) => !d.afterKey),
    ),
    row(
      "pixelate region, drag right after X",
      cpu("pixelate", (d) => d.afterKey),
    ),
    row(
      "pixelate region, next drag",
      cpu("pixelate", (d) => !d.afterKey),
    ),
    ...["line", "arrow", "rect", "ellipse", "marker"].map((type) => row(type, cpu(type))),
  ]);
  const kindsSeen = [...new Set(drags.flatMap((d) => Object.keys(d.cpuByKind ?? {})))];
  console.log("\nThe same by process, with the X server (which the screen watcher's reads also cost):");
  printTable(
    ["pen", "blur", "pixelate", "line", "rect"].flatMap((type) =>
      kindsSeen.map((kind) =>
        row(
          `${type}: ${kind}`,
          drags.filter((d) => d.type === type).map((d) => d.cpuByKind?.[kind] ?? 0),
        ),
      ),
    ),
  );
  console.log(`\nmoves timed on screen: ${["pen", "blur", "pixelate"].map(timed).join(", ")}`);
  const watched = drags.filter((d) => d.screen);
  console.log(
    `the screen watcher's own CPU time per drag: median ${ms(median(watched.map((d) => d.screen.cpuMs)))} ms`,
  );
  console.log(
    `updates the page drew, of the moves sent: ${["pen", "blur", "pixelate", "line", "arrow", "rect", "ellipse", "marker"].map(counted).join(", ")}`,
  );
  const all = drags.flatMap((d) => d.paint);
  const negative = all.filter((x) => x < 0);
  if (negative.length) {
    console.log(`paint_ms values below zero: ${negative.length} of ${all.length} (${negative.join(", ")})`);
  }
  console.log(`load average at end: ${loadAverage()}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
