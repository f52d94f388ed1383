// Annotations on an area capture, drawn with the real keys and pointer in the overlay's web
// view and read back from the PNG the program puts on the clipboard: a rectangle, a blur
// region and a text over a fine checkerboard, and the plain crop once all three are undone;
// then the tool bar, the colour popover and the wheel, used with the pointer.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import {
  openAreaOverlay,
  click,
  findWindowsTitled,
  key,
  launch,
  logLineRegex,
  logMark,
  movePointer,
  readClipboard,
  startDesktop,
  typeText,
  waitFor,
  waitForLog,
} from "./harness.mjs";

const MONITOR = { name: "MAIN", width: 1280, height: 720, x: 0, y: 0, primary: true };
// Not the built-in default, so that the colour on the image shows the setting reached the page.
const COLOR = "#34C759";
const RGB = [0x34, 0xc7, 0x59];

const STARTING = /\] Pictavo starting, session=/;
const COPIED = logLineRegex("pictavo_lib::overlay", "INFO", "toast: Copied to clipboard");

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
  const weights = Array.from({ length: 2 * reach + 1 }, (_, i) =>
    Math.exp(-((i - reach) ** 2) / (2 * sigma * sigma)),
  );
  const total = weights.reduce((a, b) => a + b, 0);
  const kernel = weights.map((w) => w / total);
  const rows = region.height + 2 * reach;
  // Rows first, over the region's columns only; then columns.
  const across = Array.from({ length: rows }, (_, j) =>
    Array.from({ length: region.width }, (_, i) => {
      const sum = [0, 0, 0];
      kernel.forEach((k, d) =>
        checker(region.x + i + d - reach, region.y + j - reach).forEach((v, c) => (sum[c] += k * v)),
      );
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
  const file = path.join(desktop.home, "checker.ppm");
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]));
  await desktop.run("display", ["-window", "root", file]);
  const shown = await screenRegion(desktop, { x: 0, y: 0, width, height });
  assert.equal(
    mismatches(shown, (x, y) => checker(x, y)).length,
    0,
    "the root window did not take the checkerboard",
  );
}

/** Screen pixels of a rectangle: {x, y, width, height, channels: 3, data}. */
async function screenRegion(desktop, { x, y, width, height }) {
  const args = [
    "-window",
    "root",
    "-crop",
    `${width}x${height}+${x}+${y}`,
    "+repage",
    "-depth",
    "8",
    "rgb:-",
  ];
  const { code, stdout, stderr } = await desktop.run("import", args, { encoding: "buffer" });
  if (code !== 0 || stdout.length !== width * height * 3)
    throw new Error(`import failed (${code}): ${stderr}`);
  return { x, y, width, height, channels: 3, data: stdout };
}

/** A PNG's pixels, with its alpha: {x: 0, y: 0, width, height, channels: 4, data}. */
async function decodePng(desktop, bytes) {
  const file = path.join(desktop.home, `clipboard-${Date.now()}.png`);
  fs.writeFileSync(file, bytes);
  const size = await desktop.run("identify", ["-format", "%w %h", file]);
  const [width, height] = size.stdout.split(" ").map(Number);
  const { code, stdout, stderr } = await desktop.run("convert", [file, "-depth", "8", "rgba:-"], {
    encoding: "buffer",
  });
  fs.rmSync(file, { force: true });
  if (code !== 0 || stdout.length !== width * height * 4)
    throw new Error(`convert failed (${code}): ${stderr}`);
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
    const off =
      want.some((v, c) => Math.abs(seen[c] - v) > tolerance) || (image.channels === 4 && seen[3] !== 255);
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

/** The four sides of rectangle `r`'s outline, where the stroke covers whole pixels away from the rounded corners, are exactly `rgb`. */
function assertSidesAre(image, r, rgb) {
  const h = HALF_STROKE;
  const sides = [
    { x: r.x + 4, y: r.y - h, width: r.width - 8, height: 2 * h },
    { x: r.x + 4, y: r.y + r.height - h, width: r.width - 8, height: 2 * h },
    { x: r.x - h, y: r.y + 4, width: 2 * h, height: r.height - 8 },
    { x: r.x + r.width - h, y: r.y + 4, width: 2 * h, height: r.height - 8 },
  ];
  for (const side of sides) {
    const off = mismatches(image, () => rgb, { keep: (x, y) => inside(side, x, y) });
    assert.deepEqual(off.slice(0, 5), [], `rectangle side at ${JSON.stringify(side)}`);
  }
}

/** The screen's pixels under the selection, as a function of image coordinates. */
const plainCrop = (x, y) => checker(SELECTION.x + x, SELECTION.y + y);
const onScreen = (r) => ({ ...r, x: SELECTION.x + r.x, y: SELECTION.y + r.y });

/** The overlay windows: toasts share their title but are not override-redirect. */
async function overlays(desktop) {
  const ids = [];
  for (const id of await findWindowsTitled(desktop, "Pictavo")) {
    const { stdout } = await desktop.run("xwininfo", ["-id", String(id)]);
    if (/Override Redirect State: yes/.test(stdout)) ids.push(id);
  }
  return ids;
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
  await desktop.run("xdotool", ["mousedown", "1"]);
  const steps = 8;
  for (let i = 1; i <= steps; i++) {
    await movePointer(
      desktop,
      Math.round(x0 + ((x1 - x0) * i) / steps),
      Math.round(y0 + ((y1 - y0) * i) / steps),
    );
  }
  await drawn();
  await desktop.run("xdotool", ["mouseup", "1"]);
}

/** Drags a box-shaped annotation over `box` (selection coordinates); returns its `draft` line. */
async function drawBox(desktop, type, box, drawn) {
  const since = logMark(desktop);
  const { x, y, width, height } = onScreen(box);
  await dragUntil(desktop, [x, y, x + width, y + height], drawn);
  return waitForLog(
    desktop,
    new RegExp(`\\[pictavo_lib::page\\]\\[INFO\\] draft ${type}: updates=\\d+ paint_ms=\\S+$`),
    { since },
  );
}

/** With the overlay up: drags out the selection, waiting for the screen to show all of it. */
async function selectArea(desktop) {
  const far = {
    x: SELECTION.x + SELECTION.width - 8,
    y: SELECTION.y + SELECTION.height - 8,
    width: 6,
    height: 6,
  };
  await dragUntil(desktop, CORNERS, () =>
    waitForScreen(desktop, far, showsChecker, "the selection to reach its far corner"),
  );
}

/**
 * With the overlay up: selects the area, then draws the rectangle, the blur region and the
 * text, waiting at each step for the screen to show it. Returns the two `draft` lines.
 */
async function annotate(desktop) {
  await selectArea(desktop);

  await key(desktop, "r");
  const rect = onScreen(RECT);
  // the bottom side at the last position, where the stroke covers whole pixels
  const farEdges = { x: rect.x + 10, y: rect.y + rect.height - 1, width: rect.width - 20, height: 2 };
  const rectLine = await drawBox(desktop, "rect", RECT, () =>
    waitForScreen(
      desktop,
      farEdges,
      (image) => mismatches(image, () => RGB, { tolerance: 2 }).length === 0,
      "the rectangle to reach its far corner",
    ),
  );

  await key(desktop, "b");
  const blur = onScreen(BLUR);
  const farPatch = { x: blur.x + blur.width - 10, y: blur.y + blur.height - 10, width: 8, height: 8 };
  const blurLine = await drawBox(desktop, "blur", BLUR, () =>
    waitForScreen(
      desktop,
      farPatch,
      (image) => spread([...points(image)].map(([x, y]) => pixel(image, x, y))).variance < 200,
      "the blur to reach its far corner",
    ),
  );

  await key(desktop, "t");
  await click(desktop, SELECTION.x + TEXT.x, SELECTION.y + TEXT.y);
  // The box darkens what lies under it; it takes the focus as it opens.
  const darkened = (image) =>
    mismatches(image, (x, y) => checker(x, y).map((v) => v * 0.75), { tolerance: 3 }).length <
    image.width * image.height * 0.2;
  await waitForScreen(desktop, TEXT_BOX_PATCH, darkened, "the text box to open");
  await typeText(desktop, "Hi");
  await key(desktop, "Return");
  await waitForScreen(desktop, TEXT_BOX_PATCH, showsChecker, "the text box to close");
  return { rectLine, blurLine };
}

/** A desktop painted with the checkerboard, running the program with COLOR as its default. */
async function startAnnotating() {
  const desktop = await startDesktop({ monitors: [MONITOR] });
  try {
    await paintChecker(desktop);
    fs.mkdirSync(desktop.dataDir, { recursive: true });
    fs.writeFileSync(
      path.join(desktop.dataDir, "settings.json"),
      JSON.stringify({ settings: { defaultColor: COLOR } }),
    );
    const since = logMark(desktop);
    launch(desktop);
    await waitForLog(desktop, STARTING, { since });
  } catch (error) {
    await desktop.close();
    throw error;
  }
  return desktop;
}

/**
 * Escape peels one layer at a time (tool, selection, capture): a failed test must not leave
 * the overlay up for the next one.
 */
async function closeOverlays(desktop) {
  for (let i = 0; i < 4 && (await overlays(desktop)).length > 0; i++) await key(desktop, "Escape");
  await waitFor(async () => (await overlays(desktop)).length === 0, 10000, {
    what: "the overlay to go",
  }).catch(() => {});
}

async function copiedImage(desktop, since) {
  await waitForLog(desktop, COPIED, { since });
  const bytes = await readClipboard(desktop);
  assert.ok(bytes, "no image/png on the clipboard");
  return decodePng(desktop, bytes);
}

describe("annotating an area capture", () => {
  let desktop;

  before(async () => {
    desktop = await startAnnotating();
  });

  after(async () => {
    await desktop?.close();
  });

  afterEach(() => closeOverlays(desktop));

  test("a rectangle, a blur and a text end up on the copied selection, over exact screen pixels", async (t) => {
    const since = await openAreaOverlay(desktop);
    const { rectLine, blurLine } = await annotate(desktop);
    await key(desktop, "Return");
    await waitForLog(desktop, /\[pictavo_lib::page\]\[INFO\] export_ms=\d+ annotations=3 bytes=\d+$/, {
      since,
    });
    const image = await copiedImage(desktop, since);
    assert.deepEqual([image.width, image.height], [SELECTION.width, SELECTION.height]);

    // The rectangle's four sides, where the stroke covers whole pixels, away from the rounded corners.
    assertSidesAre(image, RECT, RGB);

    // Blurred: the checkerboard's spread is gone, and what is left follows the screen under a
    // Gaussian blur, within what separates the library's script blur (used where the canvas
    // has no filter) from a true Gaussian: a blur of the wrong part of the screen is off by more.
    const region = [...points(BLUR)];
    const before = spread(region.map(([x, y]) => plainCrop(x, y)));
    const blurred = spread(region.map(([x, y]) => pixel(image, x, y)));
    t.diagnostic(`blur variance ${before.variance.toFixed(0)} -> ${blurred.variance.toFixed(0)}`);
    assert.ok(
      blurred.variance < before.variance / 5,
      `blurred variance ${blurred.variance} against ${before.variance}`,
    );
    const gaussian = blurredChecker(onScreen(BLUR), BLUR_SIGMA);
    const blurOff = mismatches(image, (x, y) => gaussian(SELECTION.x + x, SELECTION.y + y), {
      tolerance: 8,
      keep: (x, y) => inside(BLUR, x, y),
    });
    assert.deepEqual(
      blurOff.slice(0, 5),
      [],
      `${blurOff.length} blurred pixels differ from the blurred screen`,
    );

    // The text is drawn in the colour: glyph stems cover whole pixels.
    const glyphs = [
      ...points(TEXT_AREA, (x, y) =>
        pixel(image, x, y)
          .slice(0, 3)
          .every((v, c) => v === RGB[c]),
      ),
    ];
    assert.ok(glyphs.length >= 20, `only ${glyphs.length} pixels of the text's colour`);

    // Everything else, the rectangle's inside included, is the screen untouched.
    const margin = 3;
    const outline = (x, y) =>
      inside(RECT, x, y, HALF_STROKE + margin) &&
      !inside(
        {
          x: RECT.x + HALF_STROKE + margin,
          y: RECT.y + HALF_STROKE + margin,
          width: RECT.width - 2 * (HALF_STROKE + margin),
          height: RECT.height - 2 * (HALF_STROKE + margin),
        },
        x,
        y,
      );
    const annotated = (x, y) => outline(x, y) || inside(BLUR, x, y, margin) || inside(TEXT_AREA, x, y);
    const off = mismatches(image, plainCrop, { keep: (x, y) => !annotated(x, y) });
    assert.deepEqual(
      off.slice(0, 5),
      [],
      `${off.length} pixels away from the annotations differ from the screen`,
    );

    // How long pointer moves waited to be drawn, for whoever reads the test's output.
    t.diagnostic(`${rectLine.replace(/^.*\] /, "")}; ${blurLine.replace(/^.*\] /, "")}`);
  });

  test("undoing all three annotations copies the plain crop of the screen", async () => {
    const since = await openAreaOverlay(desktop);
    await annotate(desktop);
    await key(desktop, "ctrl+z", "ctrl+z", "ctrl+z", "Return");
    const image = await copiedImage(desktop, since);
    assert.deepEqual([image.width, image.height], [SELECTION.width, SELECTION.height]);
    const off = mismatches(image, plainCrop);
    assert.deepEqual(off.slice(0, 5), [], `${off.length} pixels differ from the screen`);
  });
});

// The tool bar stands 10 px right of the selection, level with its top. Inside its 1 px border
// and 3 px padding, its 26 px buttons are 27 px apart: the eleven tools (the rectangle fifth),
// a divider, then Colour.
const TOOL_BAR = { x: SELECTION.x + SELECTION.width + 10, y: SELECTION.y };
const RECTANGLE_BUTTON = { x: TOOL_BAR.x + 17, y: TOOL_BAR.y + 17 + 27 * 4 };
const COLOUR_BUTTON = { x: TOOL_BAR.x + 17, y: TOOL_BAR.y + 320 };
// The colour popover opens 8 px right of the bar, at the height of its last tool; its 36 px
// swatches, four to a row 10 px apart, start inside a 1 px border and 12 px of padding, which
// its 200 px width includes.
const POPOVER = { x: TOOL_BAR.x + 40, y: TOOL_BAR.y + 297 };
const PALETTE = ["#FF3B30", "#FF9500", "#FFCC00", "#34C759", "#0A84FF", "#7702FF", "#FFFFFF", "#000000"];
const PICKED = "#0A84FF";
const PICKED_RGB = [0x0a, 0x84, 0xff];

/** The screen point at the middle of a palette colour's swatch. */
function swatch(colour) {
  const i = PALETTE.indexOf(colour);
  return { x: POPOVER.x + 13 + 46 * (i % 4) + 18, y: POPOVER.y + 13 + 46 * Math.floor(i / 4) + 18 };
}

const around = ({ x, y }, reach) => ({
  x: x - reach,
  y: y - reach,
  width: 2 * reach + 1,
  height: 2 * reach + 1,
});
const allOf = (rgb) => (image) => mismatches(image, () => rgb, { tolerance: 2 }).length === 0;

// In the middle of the selection, with room to grow fourfold.
const WHEEL_RECT = { x: 270, y: 150, width: 160, height: 100 };
const WHEEL_CLICKS = 3;
const STEP_FACTOR = 1.05;
// A wheel event counts for 30 units at most, three steps: more would show an unclamped delta.
const MOST_STEPS_PER_CLICK = 3;

/** Points within `reach` of the outline of `r` (fractional edges allowed), inside or out. */
const nearOutline = (r, reach) => (x, y) =>
  inside(r, x + 0.5, y + 0.5, reach) &&
  !inside(
    { x: r.x + reach, y: r.y + reach, width: r.width - 2 * reach, height: r.height - 2 * reach },
    x + 0.5,
    y + 0.5,
  );

/** Bounding box of the image's pixels of colour `rgb`; null when there are none. */
function colourBox(image, rgb) {
  let box = null;
  for (const [x, y] of points(image, (x, y) =>
    pixel(image, x, y)
      .slice(0, 3)
      .every((v, c) => Math.abs(v - rgb[c]) <= 2),
  )) {
    if (!box) box = { left: x, top: y, right: x, bottom: y };
    box = {
      left: Math.min(box.left, x),
      top: Math.min(box.top, y),
      right: Math.max(box.right, x),
      bottom: Math.max(box.bottom, y),
    };
  }
  return (
    box && { x: box.left, y: box.top, width: box.right - box.left + 1, height: box.bottom - box.top + 1 }
  );
}

describe("the tool bar, the colour popover and the wheel, with the pointer", () => {
  let desktop;

  before(async () => {
    desktop = await startAnnotating();
  });

  after(async () => {
    await desktop?.close();
  });

  afterEach(() => closeOverlays(desktop));

  test("turning the wheel over a rectangle drawn with the tool bar grows it about its centre by whole steps of 5 %", async (t) => {
    const since = await openAreaOverlay(desktop);
    await selectArea(desktop);
    await click(desktop, RECTANGLE_BUTTON.x, RECTANGLE_BUTTON.y);
    const rect = onScreen(WHEEL_RECT);
    const farEdge = { x: rect.x + 10, y: rect.y + rect.height - 1, width: rect.width - 20, height: 2 };
    // Only the rectangle tool logs a rectangle's draft: this is where a missed button shows.
    await drawBox(desktop, "rect", WHEEL_RECT, () =>
      waitForScreen(desktop, farEdge, allOf(RGB), "the rectangle to reach its far corner"),
    );

    // On the left side, halfway down, where the stroke is under the pointer.
    const pointer = { x: rect.x, y: rect.y + rect.height / 2 };
    await movePointer(desktop, pointer.x, pointer.y);
    await desktop.run("xdotool", ["click", "--repeat", String(WHEEL_CLICKS), "--delay", "150", "5"]);
    // The hint, centred on the pointer, covers these patches either side of the outline until
    // 0.9 s after the last turn: once it has come and gone, every turn has been handled. The
    // side, moving out or in, ends up in one of them at most.
    const patches = [-1, 1].map((side) => ({
      x: pointer.x + (side < 0 ? -24 : 8),
      y: pointer.y - 6,
      width: 16,
      height: 12,
    }));
    const hinted = async () => {
      for (const patch of patches) if (showsChecker(await screenRegion(desktop, patch))) return false;
      return true;
    };
    await waitFor(hinted, 10000, { what: "the wheel's hint" });
    await waitFor(async () => !(await hinted()), 10000, { what: "the wheel's hint to go" });

    await key(desktop, "Return");
    await waitForLog(desktop, /\[pictavo_lib::page\]\[INFO\] export_ms=\d+ annotations=1 bytes=\d+$/, {
      since,
    });
    const image = await copiedImage(desktop, since);
    assert.deepEqual([image.width, image.height], [SELECTION.width, SELECTION.height]);

    // Whole pixels of the 4 px stroke over an edge at e run from ceil(e - 2) to floor(e + 2):
    // the box of the outline's colour is 3 px, give or take one, wider than the outline.
    const box = colourBox(image, RGB);
    assert.ok(box, "no pixel of the rectangle's colour");
    const grown = { width: box.width - 3, height: box.height - 3 };
    const steps = Math.round(Math.log(grown.width / WHEEL_RECT.width) / Math.log(STEP_FACTOR));
    const factor = STEP_FACTOR ** steps;
    t.diagnostic(
      `${WHEEL_CLICKS} wheel clicks: ${steps} steps, ${WHEEL_RECT.width} × ${WHEEL_RECT.height} -> ${grown.width} × ${grown.height}`,
    );
    assert.ok(
      steps > 0,
      `the rectangle is ${grown.width} × ${grown.height}, drawn ${WHEEL_RECT.width} × ${WHEEL_RECT.height}`,
    );
    assert.ok(
      steps <= MOST_STEPS_PER_CLICK * WHEEL_CLICKS,
      `${steps} steps from ${WHEEL_CLICKS} wheel clicks`,
    );
    const want = { width: WHEEL_RECT.width * factor, height: WHEEL_RECT.height * factor };
    assert.ok(
      Math.abs(grown.width - want.width) <= 1.5 && Math.abs(grown.height - want.height) <= 1.5,
      `${grown.width} × ${grown.height} is not ${WHEEL_RECT.width} × ${WHEEL_RECT.height} times ${STEP_FACTOR}^${steps}`,
    );
    const centre = { x: WHEEL_RECT.x + WHEEL_RECT.width / 2, y: WHEEL_RECT.y + WHEEL_RECT.height / 2 };
    assert.ok(
      Math.abs(box.x + box.width / 2 - centre.x) <= 1 && Math.abs(box.y + box.height / 2 - centre.y) <= 1,
      `the outline's box ${JSON.stringify(box)} is not centred on (${centre.x}, ${centre.y})`,
    );

    // The shape grows, not its stroke: across the left side, 3 or 4 whole pixels of colour.
    const row = Math.round(centre.y);
    let thickness = 0;
    while (
      thickness < 10 &&
      pixel(image, box.x + thickness, row)
        .slice(0, 3)
        .every((v, c) => Math.abs(v - RGB[c]) <= 2)
    )
      thickness++;
    assert.ok(thickness >= 3 && thickness <= 4, `the left side is ${thickness} px thick`);

    // Away from the grown outline, the screen untouched: no trace of the rectangle as drawn.
    const outline = { x: centre.x - want.width / 2, y: centre.y - want.height / 2, ...want };
    const off = mismatches(image, plainCrop, {
      keep: (x, y) => !nearOutline(outline, HALF_STROKE + 2)(x, y),
    });
    assert.deepEqual(
      off.slice(0, 5),
      [],
      `${off.length} pixels away from the grown outline differ from the screen`,
    );
  });

  // Last: the picked colour outlives the overlay, and the test above draws with the setting's.
  test("a swatch picked in the colour popover is the exact colour of what is drawn next", async () => {
    const since = await openAreaOverlay(desktop);
    await selectArea(desktop);
    // The Colour button's dot shows the colour to draw with.
    const dot = around(COLOUR_BUTTON, 3);
    await waitForScreen(desktop, dot, allOf(RGB), "the Colour button to show the default colour");
    await click(desktop, COLOUR_BUTTON.x, COLOUR_BUTTON.y);
    const target = swatch(PICKED);
    const swatchPatch = around(target, 6);
    await waitForScreen(
      desktop,
      swatchPatch,
      allOf(PICKED_RGB),
      `the colour popover to open with ${PICKED} there`,
    );
    await click(desktop, target.x, target.y);
    await waitForScreen(desktop, dot, allOf(PICKED_RGB), "the Colour button to show the picked colour");
    await waitForScreen(
      desktop,
      swatchPatch,
      (image) => !allOf(PICKED_RGB)(image),
      "the colour popover to close",
    );

    await key(desktop, "r");
    const rect = onScreen(RECT);
    const farEdge = { x: rect.x + 10, y: rect.y + rect.height - 1, width: rect.width - 20, height: 2 };
    await drawBox(desktop, "rect", RECT, () =>
      waitForScreen(desktop, farEdge, allOf(PICKED_RGB), "the rectangle to reach its far corner"),
    );
    await key(desktop, "Return");
    await waitForLog(desktop, /\[pictavo_lib::page\]\[INFO\] export_ms=\d+ annotations=1 bytes=\d+$/, {
      since,
    });
    const image = await copiedImage(desktop, since);
    assert.deepEqual([image.width, image.height], [SELECTION.width, SELECTION.height]);

    // Where the stroke covers whole pixels, away from the rounded corners, exactly the swatch's colour.
    assertSidesAre(image, RECT, PICKED_RGB);
    const off = mismatches(image, plainCrop, { keep: (x, y) => !nearOutline(RECT, HALF_STROKE + 2)(x, y) });
    assert.deepEqual(
      off.slice(0, 5),
      [],
      `${off.length} pixels away from the rectangle differ from the screen`,
    );
  });
});
