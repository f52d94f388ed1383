// Annotations on an area capture, drawn with the real keys and pointer in the overlay's web
// view and read back from the PNG the program puts on the clipboard: a rectangle, a blur
// region and a text over a fine checkerboard, and the plain crop once all three are undone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  click,
  findWindowsTitled,
  key,
  launch,
  logLineRegex,
  logLines,
  logMark,
  movePointer,
  readClipboard,
  startDesktop,
  typeText,
  waitFor,
  waitForLog,
} from './harness.mjs';

const MONITOR = { name: 'MAIN', width: 1280, height: 720, x: 0, y: 0, primary: true };
// Not the built-in default, so that the colour on the image shows the setting reached the page.
const COLOR = '#34C759';
const RGB = [0x34, 0xc7, 0x59];

const STARTING = /\] Pictavo starting, session=/;
const COPIED = logLineRegex('pictavo_lib::overlay', 'INFO', 'toast: Copied to clipboard');

// Screen pixels of the selection; the annotations below are relative to its corner.
const CORNERS = [200, 150, 900, 550];
const SELECTION = { x: 200, y: 150, width: 700, height: 400 };
const RECT = { x: 60, y: 50, width: 200, height: 130 };
const BLUR = { x: 320, y: 80, width: 200, height: 140 };
const TEXT = { x: 100, y: 260 };
// The blur's default strength is the radius of the library's stack blur, which stays close to
// a Gaussian of half that standard deviation.
const BLUR_SIGMA = 6;
// The default stroke is 4 px, centred on the outline.
const HALF_STROKE = 2;
// Room for the text's glyphs and shadow at the default 22 px font.
const TEXT_AREA = { x: TEXT.x - 6, y: TEXT.y - 6, width: 70, height: 42 };
// Inside the open text box (at least 90 px wide), right of what is typed and of the placeholder.
const TEXT_BOX_PATCH = { x: SELECTION.x + TEXT.x + 83, y: SELECTION.y + TEXT.y, width: 5, height: 22 };

/**
 * 2 × 2 cells alternating between a dark colour and one 160 lighter, so that any blur
 * flattens them; the dark colour follows slow waves, which a blur keeps, so a blur of the
 * wrong part of the screen shows. Cells and waves together make an image one pixel off differ.
 */
function checker(x, y) {
  const wave = (v, period) => Math.round(48 + 47 * Math.sin((2 * Math.PI * v) / period));
  const dark = [wave(x, 96), wave(y, 96), wave(x + y, 128)];
  return ((x >> 1) + (y >> 1)) & 1 ? dark.map((v) => v + 160) : dark;
}

/**
 * The screen under `region` (screen pixels) under a Gaussian blur of `sigma`, as a function of
 * screen coordinates; read far enough around the region to be exact at its edges.
 */
function blurredChecker(region, sigma) {
  const reach = Math.ceil(3 * sigma);
  const weights = Array.from({ length: 2 * reach + 1 }, (_, i) => Math.exp(-((i - reach) ** 2) / (2 * sigma * sigma)));
  const total = weights.reduce((a, b) => a + b, 0);
  const kernel = weights.map((w) => w / total);
  const rows = region.height + 2 * reach;
  // Rows first, over the region's columns only; then columns.
  const across = Array.from({ length: rows }, (_, j) =>
    Array.from({ length: region.width }, (_, i) => {
      const sum = [0, 0, 0];
      kernel.forEach((k, d) => checker(region.x + i + d - reach, region.y + j - reach).forEach((v, c) => (sum[c] += k * v)));
      return sum;
    }),
  );
  return (x, y) => {
    const sum = [0, 0, 0];
    kernel.forEach((k, d) => across[y - region.y + d][x - region.x].forEach((v, c) => (sum[c] += k * v)));
    return sum;
  };
}

async function paintChecker(desktop) {
  const { width, height } = desktop;
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) pixels.set(checker(x, y), (y * width + x) * 3);
  }
  const file = path.join(desktop.home, 'checker.ppm');
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]));
  await desktop.run('display', ['-window', 'root', file]);
  const shown = await screenRegion(desktop, { x: 0, y: 0, width, height });
  assert.equal(mismatches(shown, (x, y) => checker(x, y)).length, 0, 'the root window did not take the checkerboard');
}

/** Screen pixels of a rectangle: {x, y, width, height, channels: 3, data}. */
async function screenRegion(desktop, { x, y, width, height }) {
  const args = ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'];
  const { code, stdout, stderr } = await desktop.run('import', args, { encoding: 'buffer' });
  if (code !== 0 || stdout.length !== width * height * 3) throw new Error(`import failed (${code}): ${stderr}`);
  return { x, y, width, height, channels: 3, data: stdout };
}

/** A PNG's pixels, with its alpha: {x: 0, y: 0, width, height, channels: 4, data}. */
async function decodePng(desktop, bytes) {
  const file = path.join(desktop.home, `clipboard-${Date.now()}.png`);
  fs.writeFileSync(file, bytes);
  const size = await desktop.run('identify', ['-format', '%w %h', file]);
  const [width, height] = size.stdout.split(' ').map(Number);
  const { code, stdout, stderr } = await desktop.run('convert', [file, '-depth', '8', 'rgba:-'], { encoding: 'buffer' });
  fs.rmSync(file, { force: true });
  if (code !== 0 || stdout.length !== width * height * 4) throw new Error(`convert failed (${code}): ${stderr}`);
  return { x: 0, y: 0, width, height, channels: 4, data: stdout };
}

function pixel(image, x, y) {
  const at = ((y - image.y) * image.width + (x - image.x)) * image.channels;
  return [...image.data.subarray(at, at + image.channels)];
}

/** Each point of `image` (in its own coordinates) for which `keep(x, y)` holds. */
function* points(image, keep = () => true) {
  for (let y = image.y; y < image.y + image.height; y++) {
    for (let x = image.x; x < image.x + image.width; x++) if (keep(x, y)) yield [x, y];
  }
}

/**
 * Points whose pixel differs from `expected(x, y)` by more than `tolerance` in a colour
 * channel; an image with alpha must also be opaque there.
 */
function mismatches(image, expected, { tolerance = 0, keep } = {}) {
  const found = [];
  for (const [x, y] of points(image, keep)) {
    const seen = pixel(image, x, y);
    const want = expected(x, y);
    const off = want.some((v, c) => Math.abs(seen[c] - v) > tolerance) || (image.channels === 4 && seen[3] !== 255);
    if (off) found.push({ x, y, seen, want });
  }
  return found;
}

/** Mean and variance of the pixels, each averaged over the colour channels. */
function spread(values) {
  let mean = 0;
  let variance = 0;
  for (let c = 0; c < 3; c++) {
    const channel = values.map((v) => v[c]);
    const m = channel.reduce((a, b) => a + b, 0) / channel.length;
    mean += m / 3;
    variance += channel.reduce((a, b) => a + (b - m) ** 2, 0) / channel.length / 3;
  }
  return { mean, variance };
}

const inside = (r, x, y, margin = 0) =>
  x >= r.x - margin && x < r.x + r.width + margin && y >= r.y - margin && y < r.y + r.height + margin;

/** The screen's pixels under the selection, as a function of image coordinates. */
const plainCrop = (x, y) => checker(SELECTION.x + x, SELECTION.y + y);
const onScreen = (r) => ({ ...r, x: SELECTION.x + r.x, y: SELECTION.y + r.y });

/** The overlay windows: toasts share their title but are not override-redirect. */
async function overlays(desktop) {
  const ids = [];
  for (const id of await findWindowsTitled(desktop, 'Pictavo')) {
    const { stdout } = await desktop.run('xwininfo', ['-id', String(id)]);
    if (/Override Redirect State: yes/.test(stdout)) ids.push(id);
  }
  return ids;
}

/**
 * Presses the area hotkey until the program answers (the hotkeys are grabbed a moment after
 * the start line) and waits for the overlay to load its frame and show.
 */
async function openOverlay(desktop) {
  const since = logMark(desktop);
  await waitFor(async () => {
    await key(desktop, 'Print');
    const requested = logLineRegex('pictavo_lib', 'INFO', 'capture requested: mode=area delay_s=0');
    return waitForLog(desktop, requested, { since, timeout: 5000 }).catch(() => false);
  }, 20000, { interval: 0, what: 'the area hotkey' });
  await waitFor(() => {
    const lines = logLines(desktop).slice(since);
    const loaded = lines.findIndex((line) => line.includes('[pictavo_lib::page][INFO] overlay overlay-0: view='));
    return loaded >= 0 && lines.slice(loaded).some((line) => line.includes('] overlay shown: overlay-0 '));
  }, 20000, { what: 'the overlay loaded and shown' });
  return since;
}

async function waitForScreen(desktop, region, check, what) {
  await waitFor(async () => check(await screenRegion(desktop, region)), 10000, { what });
}

const showsChecker = (image) => mismatches(image, checker, { tolerance: 2 }).length === 0;

/**
 * Drags with the left button from one screen point to another; the button goes up only once
 * `drawn` sees the last position on screen, since the page takes no position from a release.
 */
async function dragUntil(desktop, [x0, y0, x1, y1], drawn) {
  await movePointer(desktop, x0, y0);
  await desktop.run('xdotool', ['mousedown', '1']);
  const steps = 8;
  for (let i = 1; i <= steps; i++) {
    await movePointer(desktop, Math.round(x0 + ((x1 - x0) * i) / steps), Math.round(y0 + ((y1 - y0) * i) / steps));
  }
  await drawn();
  await desktop.run('xdotool', ['mouseup', '1']);
}

/** Drags a box-shaped annotation over `box` (selection coordinates); returns its `draft` line. */
async function drawBox(desktop, type, box, drawn) {
  const since = logMark(desktop);
  const { x, y, width, height } = onScreen(box);
  await dragUntil(desktop, [x, y, x + width, y + height], drawn);
  return waitForLog(desktop, new RegExp(`\\[pictavo_lib::page\\]\\[INFO\\] draft ${type}: updates=\\d+ paint_ms=\\S+$`), { since });
}

/**
 * With the overlay up: selects the area, then draws the rectangle, the blur region and the
 * text, waiting at each step for the screen to show it. Returns the two `draft` lines.
 */
async function annotate(desktop) {
  const far = { x: SELECTION.x + SELECTION.width - 8, y: SELECTION.y + SELECTION.height - 8, width: 6, height: 6 };
  await dragUntil(desktop, CORNERS, () => waitForScreen(desktop, far, showsChecker, 'the selection to reach its far corner'));

  await key(desktop, 'r');
  const rect = onScreen(RECT);
  // the bottom side at the last position, where the stroke covers whole pixels
  const farEdges = { x: rect.x + 10, y: rect.y + rect.height - 1, width: rect.width - 20, height: 2 };
  const rectLine = await drawBox(desktop, 'rect', RECT, () =>
    waitForScreen(desktop, farEdges, (image) => mismatches(image, () => RGB, { tolerance: 2 }).length === 0, 'the rectangle to reach its far corner'),
  );

  await key(desktop, 'b');
  const blur = onScreen(BLUR);
  const farPatch = { x: blur.x + blur.width - 10, y: blur.y + blur.height - 10, width: 8, height: 8 };
  const blurLine = await drawBox(desktop, 'blur', BLUR, () =>
    waitForScreen(desktop, farPatch, (image) => spread([...points(image)].map(([x, y]) => pixel(image, x, y))).variance < 200, 'the blur to reach its far corner'),
  );

  await key(desktop, 't');
  await click(desktop, SELECTION.x + TEXT.x, SELECTION.y + TEXT.y);
  // The box darkens what lies under it; it takes the focus as it opens.
  const darkened = (image) => mismatches(image, (x, y) => checker(x, y).map((v) => v * 0.75), { tolerance: 3 }).length < image.width * image.height * 0.2;
  await waitForScreen(desktop, TEXT_BOX_PATCH, darkened, 'the text box to open');
  await typeText(desktop, 'Hi');
  await key(desktop, 'Return');
  await waitForScreen(desktop, TEXT_BOX_PATCH, showsChecker, 'the text box to close');
  return { rectLine, blurLine };
}

async function copiedImage(desktop, since) {
  await waitForLog(desktop, COPIED, { since });
  const bytes = await readClipboard(desktop);
  assert.ok(bytes, 'no image/png on the clipboard');
  return decodePng(desktop, bytes);
}

describe('annotating an area capture', () => {
  let desktop;

  before(async () => {
    desktop = await startDesktop({ monitors: [MONITOR] });
    await paintChecker(desktop);
    fs.mkdirSync(desktop.dataDir, { recursive: true });
    fs.writeFileSync(path.join(desktop.dataDir, 'settings.json'), JSON.stringify({ settings: { defaultColor: COLOR } }));
    const since = logMark(desktop);
    launch(desktop);
    await waitForLog(desktop, STARTING, { since });
  });

  after(async () => {
    await desktop?.close();
  });

  // Escape peels one layer at a time (tool, selection, capture): a failed test must not leave
  // the overlay up for the next one.
  afterEach(async () => {
    for (let i = 0; i < 4 && (await overlays(desktop)).length > 0; i++) await key(desktop, 'Escape');
    await waitFor(async () => (await overlays(desktop)).length === 0, 10000, { what: 'the overlay to go' }).catch(() => {});
  });

  test('a rectangle, a blur and a text end up on the copied selection, over exact screen pixels', async (t) => {
    const since = await openOverlay(desktop);
    const { rectLine, blurLine } = await annotate(desktop);
    await key(desktop, 'Return');
    await waitForLog(desktop, /\[pictavo_lib::page\]\[INFO\] export_ms=\d+ annotations=3 bytes=\d+$/, { since });
    const image = await copiedImage(desktop, since);
    assert.deepEqual([image.width, image.height], [SELECTION.width, SELECTION.height]);

    // The rectangle's four sides, where the stroke covers whole pixels, away from the rounded corners.
    const h = HALF_STROKE;
    const sides = [
      { x: RECT.x + 4, y: RECT.y - h, width: RECT.width - 8, height: 2 * h },
      { x: RECT.x + 4, y: RECT.y + RECT.height - h, width: RECT.width - 8, height: 2 * h },
      { x: RECT.x - h, y: RECT.y + 4, width: 2 * h, height: RECT.height - 8 },
      { x: RECT.x + RECT.width - h, y: RECT.y + 4, width: 2 * h, height: RECT.height - 8 },
    ];
    for (const side of sides) {
      const off = mismatches(image, () => RGB, { keep: (x, y) => inside(side, x, y) });
      assert.deepEqual(off.slice(0, 5), [], `rectangle side at ${JSON.stringify(side)}`);
    }

    // Blurred: the checkerboard's spread is gone, and what is left follows the screen under a
    // Gaussian blur, within what separates the library's script blur (used where the canvas
    // has no filter) from a true Gaussian: a blur of the wrong part of the screen is off by more.
    const region = [...points(BLUR)];
    const before = spread(region.map(([x, y]) => plainCrop(x, y)));
    const blurred = spread(region.map(([x, y]) => pixel(image, x, y)));
    t.diagnostic(`blur variance ${before.variance.toFixed(0)} -> ${blurred.variance.toFixed(0)}`);
    assert.ok(blurred.variance < before.variance / 5, `blurred variance ${blurred.variance} against ${before.variance}`);
    const gaussian = blurredChecker(onScreen(BLUR), BLUR_SIGMA);
    const blurOff = mismatches(image, (x, y) => gaussian(SELECTION.x + x, SELECTION.y + y), {
      tolerance: 8,
      keep: (x, y) => inside(BLUR, x, y),
    });
    assert.deepEqual(blurOff.slice(0, 5), [], `${blurOff.length} blurred pixels differ from the blurred screen`);

    // The text is drawn in the colour: glyph stems cover whole pixels.
    const glyphs = [...points(TEXT_AREA, (x, y) => pixel(image, x, y).slice(0, 3).every((v, c) => v === RGB[c]))];
    assert.ok(glyphs.length >= 20, `only ${glyphs.length} pixels of the text's colour`);

    // Everything else, the rectangle's inside included, is the screen untouched.
    const margin = 3;
    const outline = (x, y) =>
      inside(RECT, x, y, h + margin) &&
      !inside({ x: RECT.x + h + margin, y: RECT.y + h + margin, width: RECT.width - 2 * (h + margin), height: RECT.height - 2 * (h + margin) }, x, y);
    const annotated = (x, y) => outline(x, y) || inside(BLUR, x, y, margin) || inside(TEXT_AREA, x, y);
    const off = mismatches(image, plainCrop, { keep: (x, y) => !annotated(x, y) });
    assert.deepEqual(off.slice(0, 5), [], `${off.length} pixels away from the annotations differ from the screen`);

    // How long pointer moves waited to be drawn, for whoever reads the test's output.
    t.diagnostic(`${rectLine.replace(/^.*\] /, '')}; ${blurLine.replace(/^.*\] /, '')}`);
  });

  test('undoing all three annotations copies the plain crop of the screen', async () => {
    const since = await openOverlay(desktop);
    await annotate(desktop);
    await key(desktop, 'ctrl+z', 'ctrl+z', 'ctrl+z', 'Return');
    const image = await copiedImage(desktop, since);
    assert.deepEqual([image.width, image.height], [SELECTION.width, SELECTION.height]);
    const off = mismatches(image, plainCrop);
    assert.deepEqual(off.slice(0, 5), [], `${off.length} pixels differ from the screen`);
  });
});
