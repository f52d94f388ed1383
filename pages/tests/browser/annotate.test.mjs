// Annotations drawn with the real pointer and keys on the overlay page, read back
// from the PNG the page hands to finish_capture (and, where the screen matters,
// from a screenshot). Frames are small and made here: uniform grey where only the
// ink counts, noise where every frame pixel has to survive the export, a 1 px
// checkerboard where a blurred region has to stand out from the rest.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { inflateSync } from "node:zlib";
import { launchBrowser, openPage } from "./harness.mjs";

const TIMEOUT = { timeout: 60_000 };
const LABEL = "overlay-0";
const SETTINGS = {
  hotkeyArea: "PrintScreen",
  hotkeyFullscreen: "CmdOrCtrl+Shift+1",
  hotkeyWindow: "CmdOrCtrl+Shift+7",
  saveFolder: "/home/u/Pictures/Pictavo",
  fileNamePattern: "Pictavo_%Y-%m-%d_%H-%M-%S",
  format: "png",
  jpgQuality: 90,
  afterCaptureDefault: "copy",
  autoSaveCopies: false,
  launchAtLogin: false,
  showSizeLabel: true,
  defaultColor: "#FF3B30",
  defaultStroke: 4,
};

const GREY = [128, 128, 128];
const RED = [0xff, 0x3b, 0x30];
const GREEN = [0x34, 0xc7, 0x59];
const WHITE = [255, 255, 255];
const BLACK = [0, 0, 0];
// the red at 0.4, multiplied into the grey; blended plainly it would give G 100, R 179
const MARKED = [128, 89, 86];

// Room beside and below the selection for the tool and action bars, so they never cover the stage.
const VIEW = { width: 400, height: 300 };
const SEL = { x: 40, y: 30, w: 240, h: 180 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// ---------------------------------------------------------------- frames

function frame(w, h, pixel) {
  const bytes = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const [r, g, b] = pixel(x, y);
      bytes.set([r, g, b, 255], (y * w + x) * 4);
    }
  }
  return { w, h, bytes, at: (x, y) => Array.from(bytes.subarray((y * w + x) * 4, (y * w + x) * 4 + 3)) };
}

const solid = (w, h, rgb) => frame(w, h, () => rgb);
const checker = (w, h) => frame(w, h, (x, y) => ((x + y) % 2 ? WHITE : BLACK));

function noise(w, h, seed = 7) {
  // mulberry32: the same frame on every run
  let s = seed;
  const next = () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) & 255;
  };
  return frame(w, h, () => [next(), next(), next()]);
}

// ---------------------------------------------------------------- PNG

/** Size and RGBA pixels of an 8-bit, non-interlaced RGB or RGBA PNG. */
function decodePng(bytes) {
  const buf = Buffer.from(bytes);
  assert.equal(buf.subarray(0, 8).toString("hex"), "89504e470d0a1a0a", "a PNG signature");
  let pos = 8;
  let header;
  const data = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const kind = buf.toString("latin1", pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === "IHDR") {
      const [depth, type, , , lace] = body.subarray(8);
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth, type, lace };
    } else if (kind === "IDAT") {
      data.push(body);
    } else if (kind === "IEND") {
      break;
    }
    pos += 12 + len;
  }
  const { width, height, depth, type, lace } = header;
  assert.ok(depth === 8 && lace === 0 && (type === 2 || type === 6), `PNG kind ${JSON.stringify(header)}`);
  const channels = type === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = inflateSync(Buffer.concat(data));
  const px = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? px[row + i - channels] : 0;
      const b = y > 0 ? px[row - stride + i] : 0;
      const c = i >= channels && y > 0 ? px[row - stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[row + i] = v & 255;
    }
  }
  const at = (x, y) => {
    const i = y * stride + x * channels;
    return [px[i], px[i + 1], px[i + 2], channels === 4 ? px[i + 3] : 255];
  };
  return { width, height, at };
}

/**
 * The image the core makes of a finish call: the frame under the selection, cropped with the
 * core's per-edge rounding, with the page's patches of raw RGBA pasted over it.
 */
function rawImage(call, { frame, scale }) {
  const { format, width, height, rect, patches } = call.args;
  assert.equal(format, "rgba");
  const x0 = Math.round(rect.x * scale);
  const y0 = Math.round(rect.y * scale);
  const size = [Math.round((rect.x + rect.w) * scale) - x0, Math.round((rect.y + rect.h) * scale) - y0];
  assert.deepEqual([width, height], size, "the image's size");
  const bytes = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    const from = ((y0 + y) * frame.w + x0) * 4;
    bytes.set(frame.bytes.subarray(from, from + width * 4), y * width * 4);
  }
  const sent = Uint8Array.from(call.bytes);
  let at = 0;
  for (const [px, py, pw, ph] of patches) {
    assert.ok(
      px >= 0 && py >= 0 && px + pw <= width && py + ph <= height,
      `patch ${[px, py, pw, ph]} inside`,
    );
    for (let y = py; y < py + ph; y++, at += pw * 4)
      bytes.set(sent.subarray(at, at + pw * 4), (y * width + px) * 4);
  }
  assert.equal(sent.length, at, "bytes for the patches");
  return {
    width,
    height,
    at: (x, y) => Array.from(bytes.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)),
  };
}

const near = (actual, expected, tol = 3) => expected.every((v, i) => Math.abs(actual[i] - v) <= tol);

function assertColour(image, x, y, expected, what, tol = 3) {
  const got = image.at(x, y).slice(0, 3);
  assert.ok(near(got, expected, tol), `${what} at (${x}, ${y}): ${got} where ${expected} was expected`);
}

/** How many pixels of a box are within tolerance of a colour. */
function countColour(image, { x, y, w, h }, colour, tol = 3) {
  let n = 0;
  for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) if (near(image.at(i, j), colour, tol)) n++;
  return n;
}

/**
 * Red ink crossed along a row or column of a grey picture: its width (the sum of
 * each pixel's coverage, read from the green channel, so edge pixels count in
 * part) and where its middle lies.
 */
function inkAcross(image, { x, y, dx, dy, n }) {
  let width = 0;
  let moment = 0;
  for (let k = 0; k < n; k++) {
    const g = image.at(x + k * dx, y + k * dy)[1];
    const cover = Math.min(1, Math.max(0, (GREY[1] - g) / (GREY[1] - RED[1])));
    width += cover;
    moment += cover * (k + 0.5);
  }
  const middle = moment / width;
  return { width, middle: dx ? x + middle : y + middle };
}

// ---------------------------------------------------------------- the page

/** An overlay over a frame of `view` × `scale` device pixels, once the page said it is ready. */
async function openOverlay({ view = VIEW, scale = 1, image, settings = {} } = {}) {
  const imageW = Math.round(view.width * scale);
  const imageH = Math.round(view.height * scale);
  const pixels = image ?? solid(imageW, imageH, GREY);
  assert.deepEqual([pixels.w, pixels.h], [imageW, imageH]);
  const opened = await openPage(browser.context, {
    label: LABEL,
    viewport: view,
    commands: {
      get_frame_info: {
        ok: {
          imageUrl: `frame/${LABEL}`,
          imageW,
          imageH,
          scaleFactor: scale,
          logicalW: view.width,
          logicalH: view.height,
          isPrimary: true,
          mode: "area",
          windows: [],
          settings: { ...SETTINGS, ...settings },
        },
      },
      overlay_ready: { ok: null },
      finish_capture: { ok: { path: null } },
      cancel_capture: { ok: null },
      "shell/emit": { ok: null },
    },
    scheme: { [`frame/${LABEL}`]: { status: 200, bytes: pixels.bytes } },
  });
  await opened.host.waitFor((c) => c.name === "overlay_ready");
  problemsOf.set(opened.page, opened.problems);
  framesOf.set(opened.page, { frame: pixels, scale });
  return { ...opened, frame: pixels };
}

const problemsOf = new WeakMap();
const framesOf = new WeakMap();

/** Closes the page, which must have logged no errors or warnings meanwhile. */
async function done(page) {
  await page.close();
  assert.deepEqual(problemsOf.get(page), []);
}

/** Drags out the selection; later points are given relative to its corner. */
async function select(page, rect = SEL) {
  await page.mouse.move(rect.x + rect.w, rect.y + rect.h);
  await page.mouse.down();
  await page.mouse.move(rect.x, rect.y, { steps: 2 });
  await page.mouse.up();
  const shown = await page.evaluate(() => {
    const r = document.querySelector('[data-layer="selection"]')?.getBoundingClientRect();
    return r && { x: r.x, y: r.y, w: r.width, h: r.height };
  });
  assert.deepEqual(shown, rect);
  return pointer(page, rect);
}

/** The real pointer, at points relative to `origin` within the selection. */
function pointer(page, rect, origin = { x: 0, y: 0 }) {
  const at = (p) => ({ x: rect.x + origin.x + p.x, y: rect.y + origin.y + p.y });
  return {
    /** Presses at the first point and moves through the others. */
    async drag(...points) {
      const [first, ...rest] = points.map(at);
      await page.mouse.move(first.x, first.y);
      await page.mouse.down();
      for (const p of rest) await page.mouse.move(p.x, p.y, { steps: 6 });
      await page.mouse.up();
    },
    async click(p) {
      const w = at(p);
      await page.mouse.click(w.x, w.y);
    },
    async press(p) {
      const w = at(p);
      await page.mouse.move(w.x, w.y);
      await page.mouse.down();
    },
    async moveTo(p, steps = 6) {
      const w = at(p);
      await page.mouse.move(w.x, w.y, { steps });
    },
  };
}

/** Finishes with Enter and returns the finish_capture call. */
async function finishCall(page, host) {
  await page.keyboard.press("Enter");
  return host.waitFor((c) => c.name === "finish_capture");
}

const exported = async (page, host) => rawImage(await finishCall(page, host), framesOf.get(page));

/** The window as shown, in CSS pixels (the device scale is 1 in these tests). */
async function screen(page, rect = SEL) {
  return decodePng(await page.screenshot({ clip: { x: rect.x, y: rect.y, width: rect.w, height: rect.h } }));
}

// The stage's canvases in layer order: the frame with the finished annotations,
// then the annotation being drawn.
const MAIN = 0;
const DRAFT = 1;

/**
 * Polls a stage layer's canvas, a frame apart, until its pixels at the points
 * (selection coordinates) pass the test; the layers redraw on the next frame.
 */
async function untilLayer(page, layer, points, test, what) {
  const deadline = Date.now() + 5_000;
  for (;;) {
    const px = await page.evaluate(
      ([index, at]) =>
        new Promise((resolve) =>
          requestAnimationFrame(() => {
            const ctx = document.querySelectorAll('[data-layer="stage"] canvas')[index]?.getContext("2d");
            resolve(ctx ? at.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data)) : null);
          }),
        ),
      [layer, points],
    );
    if (px && test(px)) return px;
    if (Date.now() > deadline) assert.fail(`${what}: ${JSON.stringify(px)}`);
  }
}

/**
 * A transformer handle, by the library's name for it ("rotater", "middle-right",
 * …), in selection coordinates: where the real pointer has to press to grab it.
 */
function handle(page, name) {
  return page.evaluate((n) => {
    const stage = window.Konva.stages.at(-1);
    const anchor = stage.findOne("Transformer").findOne(`.${n}`);
    return anchor.visible() ? anchor.getAbsolutePosition() : null;
  }, name);
}

async function textBoxFocused(page) {
  await page.waitForFunction(() => document.activeElement?.getAttribute("data-layer") === "textbox");
}

async function typeText(page, stage, at, text) {
  await stage.click(at);
  await textBoxFocused(page);
  await page.keyboard.type(text);
}

const textBoxes = (page) => page.locator('[data-layer="textbox"]');

// ---------------------------------------------------------------- drawing

describe("each tool draws its annotation into the export", TIMEOUT, () => {
  // Every tool draws in a cell of its own on one selection, exported once. Points
  // are relative to the cell; the export is at scale 1, so they are PNG pixels too.
  // `at`: [x, y, colour]; `some`: a box holding at least `min` pixels of a colour.
  const rows = [
    {
      name: "pen: a 4 px line along the pointer's path",
      key: "p",
      draw: (s) => s.drag({ x: 20, y: 50 }, { x: 80, y: 50 }, { x: 140, y: 50 }),
      at: [
        [80, 48, RED],
        [80, 51, RED],
        [80, 47, GREY],
        [80, 52, GREY],
        [14, 50, GREY],
      ],
    },
    {
      name: "line: from the press to the release",
      key: "l",
      draw: (s) => s.drag({ x: 20, y: 20 }, { x: 140, y: 100 }),
      at: [
        [80, 60, RED],
        [20, 20, RED],
        [139, 99, RED],
        [80, 52, GREY],
        [146, 104, GREY],
      ],
    },
    {
      name: "arrow: a 4 px shaft and a filled head at the release end",
      key: "a",
      draw: (s) => s.drag({ x: 20, y: 50 }, { x: 150, y: 50 }),
      at: [
        [80, 49, RED],
        [80, 53, GREY],
        // 13.5 px short of the tip the 16 × 16 head reaches 6.75 px each side, 8.75 with its outline
        [136, 56, RED],
        [136, 44, RED],
        [136, 60, GREY],
        [156, 50, GREY],
      ],
    },
    {
      name: "rectangle: a 4 px outline, nothing inside",
      key: "r",
      draw: (s) => s.drag({ x: 20, y: 20 }, { x: 120, y: 100 }),
      at: [
        [18, 60, RED],
        [21, 60, RED],
        [17, 60, GREY],
        [22, 60, GREY],
        [70, 18, RED],
        [70, 21, RED],
        [70, 22, GREY],
        [121, 60, RED],
        [123, 60, GREY],
        [70, 101, RED],
        [70, 60, GREY],
      ],
    },
    {
      name: "ellipse: an outline touching the middle of each side of its box",
      key: "e",
      draw: (s) => s.drag({ x: 20, y: 20 }, { x: 120, y: 100 }),
      at: [
        [20, 60, RED],
        [119, 60, RED],
        [70, 20, RED],
        [70, 99, RED],
        [70, 60, GREY],
        [25, 25, GREY],
        [15, 60, GREY],
      ],
    },
    {
      name: "marker: 16 px wide, darkening the frame beneath by multiplying",
      key: "m",
      draw: (s) => s.drag({ x: 20, y: 50 }, { x: 80, y: 50 }, { x: 140, y: 50 }),
      at: [
        [80, 50, MARKED],
        [80, 43, MARKED],
        [80, 56, MARKED],
        [80, 39, GREY],
        [80, 61, GREY],
      ],
    },
    {
      name: "step: a filled circle of radius 16 with a white 1",
      key: "n",
      draw: (s) => s.click({ x: 60, y: 60 }),
      at: [
        [47, 60, RED],
        [73, 60, RED],
        [60, 47, RED],
        // its white rim lies across the radius, its shadow just outside
        [75, 60, WHITE],
        [80, 60, GREY],
        [39, 60, GREY],
        [60, 80, GREY],
      ],
      some: [{ box: { x: 55, y: 53, w: 10, h: 14 }, colour: WHITE, min: 4, tol: 40 }],
    },
    {
      name: "text: typed in the box, committed with Enter",
      key: "t",
      draw: async (s, page) => {
        await typeText(page, s, { x: 30, y: 40 }, "Hi");
        await page.keyboard.press("Enter");
        await textBoxes(page).waitFor({ state: "detached" });
      },
      at: [
        [150, 50, GREY],
        [20, 50, GREY],
      ],
      some: [{ box: { x: 28, y: 38, w: 40, h: 30 }, colour: RED, min: 15 }],
    },
  ];
  const CELL = { w: 170, h: 120 };
  const COLUMNS = 4;
  const cell = (i) => ({ x: (i % COLUMNS) * CELL.w, y: Math.floor(i / COLUMNS) * CELL.h });
  const sel = { x: 40, y: 30, w: COLUMNS * CELL.w, h: Math.ceil(rows.length / COLUMNS) * CELL.h };

  let png;
  let problems;
  before(async () => {
    const opened = await openOverlay({ view: { width: sel.w + 80, height: sel.h + 70 } });
    problems = opened.problems;
    const { page, host } = opened;
    await select(page, sel);
    for (const [i, row] of rows.entries()) {
      await page.keyboard.press(row.key);
      await row.draw(pointer(page, sel, cell(i)), page);
    }
    png = await exported(page, host);
    await page.close();
  });

  it("the export is the selection's size and nothing went wrong on the page", () => {
    assert.deepEqual([png.width, png.height], [sel.w, sel.h]);
    assert.deepEqual(problems, []);
  });

  for (const [i, row] of rows.entries()) {
    it(row.name, () => {
      const o = cell(i);
      for (const [x, y, colour] of row.at) assertColour(png, o.x + x, o.y + y, colour, row.key);
      for (const { box, colour, min, tol } of row.some ?? []) {
        const n = countColour(png, { ...box, x: o.x + box.x, y: o.y + box.y }, colour, tol);
        assert.ok(n >= min, `${n} pixels of ${colour} in ${JSON.stringify(box)}, at least ${min} expected`);
      }
    });
  }

  // What the frame info and earlier captures set, each on a page of its own.
  const styles = [
    {
      name: "a step on yellow has a black number",
      key: "n",
      settings: { defaultColor: "#FFCC00" },
      draw: (s) => s.click({ x: 60, y: 60 }),
      at: [
        [49, 60, [0xff, 0xcc, 0x00]],
        [84, 60, GREY],
      ],
      some: [{ box: { x: 55, y: 53, w: 10, h: 14 }, colour: BLACK, min: 4, tol: 60 }],
    },
    {
      name: "the stroke setting sets the width, and a colour kept from an earlier capture beats the colour setting",
      key: "r",
      settings: { defaultStroke: 8 },
      lastColor: "#34C759",
      draw: (s) => s.drag({ x: 20, y: 20 }, { x: 120, y: 100 }),
      at: [
        [16, 60, GREEN],
        [23, 60, GREEN],
        [15, 60, GREY],
        [24, 60, GREY],
        [70, 60, GREY],
      ],
    },
  ];
  for (const c of styles) {
    it(c.name, async () => {
      if (c.lastColor) {
        const { page } = await openOverlay();
        await page.evaluate((colour) => localStorage.setItem("pictavo.lastColor", colour), c.lastColor);
        await page.close();
      }
      const { page, host } = await openOverlay({ settings: c.settings });
      try {
        const stage = await select(page);
        await page.keyboard.press(c.key);
        await c.draw(stage, page);
        const image = await exported(page, host);
        for (const [x, y, colour] of c.at) assertColour(image, x, y, colour, c.key);
        for (const { box, colour, min, tol } of c.some ?? []) {
          const n = countColour(image, box, colour, tol);
          assert.ok(n >= min, `${n} pixels of ${colour} in ${JSON.stringify(box)}, at least ${min} expected`);
        }
      } finally {
        if (c.lastColor) await page.evaluate(() => localStorage.removeItem("pictavo.lastColor"));
      }
      await done(page);
    });
  }

  it("the marker multiplies on screen too, while it is drawn and once it is down", async () => {
    const { page } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("m");
    await stage.press({ x: 20, y: 50 });
    await stage.moveTo({ x: 140, y: 50 });
    // the draft is drawn on a layer of its own, which only the compositor blends with the frame
    await untilLayer(page, DRAFT, [[80, 50]], ([p]) => p[3] > 0, "the marker being drawn");
    assertColour(await screen(page), 80, 50, MARKED, "marker being drawn");
    await page.mouse.up();
    await untilLayer(page, DRAFT, [[80, 50]], ([p]) => p[3] === 0, "the draft once released");
    await untilLayer(page, MAIN, [[80, 50]], ([p]) => p[1] < 120, "the marker among the annotations");
    const shown = await screen(page);
    assertColour(shown, 80, 50, MARKED, "marker drawn");
    assertColour(shown, 80, 39, GREY, "beside the marker");
    await done(page);
  });

  // A draft is redrawn only where a move changed it: what it shows when the pointer stops
  // has to be what the whole annotation shows once it is down.
  const drafts = [
    {
      name: "a pen stroke that zigzags and crosses itself",
      key: "p",
      path: [
        { x: 20, y: 50 },
        { x: 140, y: 60 },
        { x: 60, y: 120 },
        { x: 150, y: 130 },
        { x: 60, y: 20 },
      ],
    },
    {
      name: "a blur region dragged out, back in and out again",
      key: "b",
      path: [
        { x: 40, y: 40 },
        { x: 200, y: 150 },
        { x: 90, y: 80 },
        { x: 130, y: 110 },
      ],
    },
    {
      name: "a pixelate region dragged out and back in",
      key: "x",
      path: [
        { x: 40, y: 40 },
        { x: 200, y: 150 },
        { x: 110, y: 70 },
      ],
    },
  ];
  for (const { name, key, path } of drafts) {
    it(`${name} shows the same while drawn as once down`, async () => {
      const { page } = await openOverlay({ image: noise(VIEW.width, VIEW.height) });
      const stage = await select(page);
      await page.keyboard.press(key);
      // whole pixels, as a pointer on screen gives them
      const [first, ...rest] = path;
      await stage.press(first);
      let at = first;
      for (const p of rest) {
        for (let i = 1; i <= 8; i++) {
          await stage.moveTo(
            { x: Math.round(at.x + ((p.x - at.x) * i) / 8), y: Math.round(at.y + ((p.y - at.y) * i) / 8) },
            1,
          );
        }
        at = p;
      }
      // two frames: the last move drawn, then on screen
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const drawing = await screen(page);
      await page.mouse.up();
      // the release adds the annotation, drawn on the next frame
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const down = await screen(page);
      let worst = { d: 0 };
      for (let y = 0; y < SEL.h; y++) {
        for (let x = 0; x < SEL.w; x++) {
          const a = drawing.at(x, y);
          const b = down.at(x, y);
          const d = Math.max(...[0, 1, 2].map((i) => Math.abs(a[i] - b[i])));
          if (d > worst.d) worst = { d, x, y, drawing: a, down: b };
        }
      }
      // A stroke's area copied over at each move may keep an edge pixel shaded a level or two
      // otherwise than the stroke drawn at once; a piece left over or missing differs by far more.
      assert.ok(worst.d <= 32, `${name}: ${JSON.stringify(worst)}`);
      await done(page);
    });
  }

  it("blur smooths its region and pixelate turns it into blocks aligned with the frame's pixels", async () => {
    for (const key of ["b", "x"]) {
      const { page, host, frame } = await openOverlay({ image: noise(VIEW.width, VIEW.height) });
      const stage = await select(page);
      await page.keyboard.press(key);
      // the region, in stage coordinates: 60..140 × 60..120
      await stage.drag({ x: 60, y: 60 }, { x: 140, y: 120 });
      const png = await exported(page, host);
      // outside the region the frame is untouched
      assert.deepEqual(png.at(50, 50).slice(0, 3), frame.at(SEL.x + 50, SEL.y + 50));
      if (key === "b") {
        // noise of 0..255 has a spread of about 74; blurred at 12 px hardly any is left
        const values = [];
        for (let y = 62; y < 118; y += 3) for (let x = 62; x < 138; x += 3) values.push(png.at(x, y)[0]);
        const mean = values.reduce((a, v) => a + v, 0) / values.length;
        const spread = Math.sqrt(values.reduce((a, v) => a + (v - mean) ** 2, 0) / values.length);
        assert.ok(spread < 8 && Math.abs(mean - 128) < 20, `blurred region: mean ${mean}, spread ${spread}`);
      } else {
        // 12 px blocks on the frame's grid; those wholly inside the region are of one colour each
        const colours = new Set();
        const firstBlock = (v) => Math.ceil(v / 12) * 12;
        for (let fy = firstBlock(SEL.y + 60); fy + 12 <= SEL.y + 120; fy += 12) {
          for (let fx = firstBlock(SEL.x + 60); fx + 12 <= SEL.x + 140; fx += 12) {
            const first = png.at(fx - SEL.x, fy - SEL.y).join();
            colours.add(first);
            for (let y = fy; y < fy + 12; y++) {
              for (let x = fx; x < fx + 12; x++) {
                assert.equal(png.at(x - SEL.x, y - SEL.y).join(), first, `block at frame (${fx}, ${fy})`);
              }
            }
          }
        }
        assert.ok(colours.size >= 10, `${colours.size} block colours`);
      }
      await done(page);
    }
  });
});

// ---------------------------------------------------------------- blur regions

describe("blur regions", TIMEOUT, () => {
  it("hide what was drawn before them; what is drawn after lies sharp on top", async () => {
    const { page, host } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("a");
    await stage.drag({ x: 20, y: 60 }, { x: 200, y: 60 });
    await page.keyboard.press("b");
    await stage.drag({ x: 60, y: 30 }, { x: 120, y: 90 });
    await page.keyboard.press("a");
    await stage.drag({ x: 90, y: 120 }, { x: 90, y: 40 });
    const png = await exported(page, host);

    assertColour(png, 40, 60, RED, "first arrow outside the blur");
    assertColour(png, 80, 60, GREY, "first arrow under the blur");
    assertColour(png, 110, 45, GREY, "blur region");
    assertColour(png, 90, 70, RED, "second arrow over the blur");
    const shaft = inkAcross(png, { x: 80, y: 70, dx: 1, dy: 0, n: 20 });
    assert.ok(Math.abs(shaft.width - 4) < 0.5 && Math.abs(shaft.middle - 90) < 0.5, JSON.stringify(shaft));
    await done(page);
  });

  // The margin the blur reads around a region comes from the frame; past the
  // frame's edge there is nothing, and the black backing shows through.
  const edges = [
    { name: "at the frame's corner darken towards it", sel: { x: 0, y: 0, w: 200, h: 150 }, dark: true },
    {
      name: "at a corner of the selection inside the frame stay even",
      sel: { x: 100, y: 80, w: 200, h: 150 },
      dark: false,
    },
  ];
  for (const { name, sel, dark } of edges) {
    it(name, async () => {
      const { page, host } = await openOverlay();
      const stage = await select(page, sel);
      await page.keyboard.press("b");
      // from inside towards the corner, ending on it
      await stage.drag({ x: 60, y: 60 }, { x: 0, y: 0 });
      const png = await exported(page, host);
      const v = (x, y) => png.at(x, y)[0];
      assertColour(png, 58, 58, GREY, "inner corner of the region");
      assertColour(png, 70, 70, GREY, "beside the region");
      if (dark) {
        assert.ok(v(0, 0) < 64, `corner ${v(0, 0)}`);
        assert.ok(v(0, 0) < v(30, 0) && v(30, 0) < 110, `edge ${v(30, 0)}`);
        assert.ok(
          v(0, 0) < v(6, 6) && v(6, 6) < v(20, 20),
          `towards the corner ${[v(0, 0), v(6, 6), v(20, 20)]}`,
        );
      } else {
        for (const [x, y] of [
          [0, 0],
          [30, 0],
          [0, 30],
        ]) {
          assertColour(png, x, y, GREY, "region at the selection's edge");
        }
      }
      await done(page);
    });
  }

  it("turned with the transformer, stays drawn upright around the same centre", async () => {
    const { page, host } = await openOverlay({ image: checker(VIEW.width, VIEW.height) });
    const stage = await select(page);
    const smooth = (image, x, y) => Math.abs(image.at(x, y)[0] - 128) < 40;
    // 80 × 40 around (100, 80)
    await page.keyboard.press("b");
    await stage.drag({ x: 60, y: 60 }, { x: 140, y: 100 });
    await page.keyboard.press("v");
    await stage.click({ x: 100, y: 80 });
    const rotater = await handle(page, "rotater");
    assert.ok(rotater.x === 100 && rotater.y > 5 && rotater.y < 60, `rotater at ${JSON.stringify(rotater)}`);

    // a quarter turn's half: the pointer goes from straight above the centre to up and right
    await stage.press(rotater);
    await stage.moveTo({ x: 150, y: 30 });
    const corners = [
      [62, 62],
      [137, 62],
      [62, 97],
      [137, 97],
    ];
    const even = ([r]) => Math.abs(r - 128) < 40;
    // on screen the turned box leaves some corners of the upright one
    await untilLayer(
      page,
      MAIN,
      [[100, 80], ...corners],
      ([centre, ...rest]) => even(centre) && rest.some((p) => !even(p)),
      "the region turning while the rotater is dragged",
    );
    await page.mouse.up();

    const png = await exported(page, host);
    for (const [x, y] of [[100, 80], ...corners]) assert.ok(smooth(png, x, y), `inside at (${x}, ${y})`);
    for (const [x, y] of [
      [57, 80],
      [143, 80],
      [100, 57],
      [100, 103],
    ]) {
      assert.ok(!smooth(png, x, y), `outside at (${x}, ${y})`);
    }
    await done(page);
  });
});

// ---------------------------------------------------------------- the transformer

describe("scaling with the transformer", TIMEOUT, () => {
  it("a rectangle pulled to twice its width keeps its 4 px outline", async () => {
    const { page, host } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("r");
    await stage.drag({ x: 40, y: 40 }, { x: 100, y: 80 });
    await page.keyboard.press("v");
    await stage.click({ x: 40, y: 60 });
    const grip = await handle(page, "middle-right");
    assert.deepEqual(grip, { x: 100, y: 60 });
    await stage.drag(grip, { x: 160, y: 60 });
    const png = await exported(page, host);

    const right = inkAcross(png, { x: 150, y: 60, dx: 1, dy: 0, n: 20 });
    const top = inkAcross(png, { x: 130, y: 30, dx: 0, dy: 1, n: 20 });
    const left = inkAcross(png, { x: 30, y: 60, dx: 1, dy: 0, n: 20 });
    for (const [edge, ink, where] of [
      ["right", right, 160],
      ["top", top, 40],
      ["left", left, 40],
    ]) {
      assert.ok(Math.abs(ink.width - 4) < 0.4, `${edge} edge ${ink.width} px wide`);
      assert.ok(Math.abs(ink.middle - where) < 0.6, `${edge} edge at ${ink.middle}`);
    }
    await done(page);
  });

  it("a pen stroke scaled twice over is drawn twice as wide", async () => {
    const { page, host } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("p");
    // an L, and a second one left as it is to compare with
    await stage.drag({ x: 20, y: 20 }, { x: 60, y: 20 }, { x: 60, y: 50 });
    await stage.drag({ x: 20, y: 140 }, { x: 60, y: 140 }, { x: 60, y: 170 });
    await page.keyboard.press("v");
    await stage.click({ x: 40, y: 20 });
    const corner = await handle(page, "top-left");
    const grip = await handle(page, "bottom-right");
    await stage.drag(grip, { x: 2 * grip.x - corner.x, y: 2 * grip.y - corner.y });
    const png = await exported(page, host);

    // across the straight middle of each horizontal leg
    const kept = inkAcross(png, { x: 40, y: 130, dx: 0, dy: 1, n: 20 });
    const scaledX = corner.x + 2 * (40 - corner.x);
    const scaledY = corner.y + 2 * (20 - corner.y);
    const scaled = inkAcross(png, { x: scaledX, y: Math.round(scaledY) - 10, dx: 0, dy: 1, n: 20 });
    assert.ok(Math.abs(kept.width - 4) < 0.5, `unscaled stroke ${kept.width} px wide`);
    assert.ok(Math.abs(scaled.width - 8) < 0.8, `scaled stroke ${scaled.width} px wide`);
    assert.ok(
      Math.abs(scaled.middle - scaledY) < 1,
      `scaled stroke at ${scaled.middle}, ${scaledY} expected`,
    );
    await done(page);
  });

  it("its frame and handles show on screen but never in the export", async () => {
    const { page, host } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("r");
    await stage.drag({ x: 40, y: 40 }, { x: 140, y: 100 });
    await page.keyboard.press("v");
    await stage.click({ x: 40, y: 70 });
    const grip = await handle(page, "bottom-right");
    await untilLayer(page, MAIN, [[grip.x, grip.y]], ([p]) => near(p, WHITE, 10), "a handle on screen");

    const png = await exported(page, host);
    const everything = { x: 0, y: 0, w: png.width, h: png.height };
    assert.equal(countColour(png, everything, WHITE, 60), 0, "white pixels in the export");
    assertColour(png, 40, 70, RED, "the rectangle");
    await done(page);
  });
});

// ---------------------------------------------------------------- size and fidelity

describe("the exported image", TIMEOUT, () => {
  // At 1.25 the corners of a 101 × 51 selection round separately: 12.5 → 13 and
  // 138.75 → 139 at (10, 10), but 0 and 63.75 → 64 at (0, 0).
  const sizes = [
    { sel: { x: 10, y: 10, w: 101, h: 51 }, size: { w: 126, h: 63 } },
    { sel: { x: 0, y: 0, w: 101, h: 51 }, size: { w: 126, h: 64 } },
  ];
  for (const { sel, size } of sizes) {
    it(`at scale 1.25, a 101 × 51 selection at (${sel.x}, ${sel.y}) is ${size.w} × ${size.h} pixels`, async () => {
      const { page, host } = await openOverlay({ view: { width: 320, height: 240 }, scale: 1.25 });
      const stage = await select(page, sel);
      await page.keyboard.press("r");
      await stage.drag({ x: 20, y: 15 }, { x: 60, y: 35 });
      const image = await exported(page, host);
      assert.deepEqual({ w: image.width, h: image.height }, size);
      await done(page);
    });
  }

  // Every frame pixel outside the annotation is copied unchanged, at any scale.
  const scales = [
    { scale: 1, sel: { x: 20, y: 15, w: 160, h: 100 } },
    { scale: 2, sel: { x: 20, y: 15, w: 160, h: 100 } },
    { scale: 1.25, sel: { x: 10, y: 10, w: 161, h: 101 } },
  ];
  for (const { scale, sel } of scales) {
    it(`at scale ${scale} equals the frame outside the annotation`, async () => {
      const view = { width: 240, height: 180 };
      const image = noise(Math.round(view.width * scale), Math.round(view.height * scale));
      const { page, host } = await openOverlay({ view, scale, image });
      const stage = await select(page, sel);
      await page.keyboard.press("r");
      await stage.drag({ x: 30, y: 30 }, { x: 90, y: 70 });
      const png = await exported(page, host);

      const x0 = Math.round(sel.x * scale);
      const y0 = Math.round(sel.y * scale);
      const x1 = Math.round((sel.x + sel.w) * scale);
      const y1 = Math.round((sel.y + sel.h) * scale);
      assert.deepEqual([png.width, png.height], [x1 - x0, y1 - y0]);
      // the outline's band: half the stroke and 3 px more on either side of it, in device pixels
      const band = (v, lo, hi) => v >= (lo - 5) * scale && v <= (hi + 5) * scale;
      const inside = (v, lo, hi) => v > (lo + 5) * scale && v < (hi - 5) * scale;
      let compared = 0;
      for (let y = 0; y < png.height; y++) {
        for (let x = 0; x < png.width; x++) {
          if (band(x, 30, 90) && band(y, 30, 70) && !(inside(x, 30, 90) && inside(y, 30, 70))) continue;
          const got = png.at(x, y);
          const want = [...image.at(x0 + x, y0 + y), 255];
          if (got.join() !== want.join()) assert.fail(`pixel (${x}, ${y}) is ${got}, the frame has ${want}`);
          compared++;
        }
      }
      assert.ok(compared > png.width * png.height * 0.8, `${compared} pixels compared`);
      // the outline is there, at its place: the middles of the left and right sides, in device pixels
      assertColour(png, Math.floor(30 * scale), Math.floor(50 * scale), RED, "left side");
      assertColour(png, Math.floor(90 * scale) - 1, Math.floor(50 * scale), RED, "right side");
      await done(page);
    });
  }
});

// ---------------------------------------------------------------- the text box

describe("the text box", TIMEOUT, () => {
  it("holding only spaces adds nothing: the finish carries no image", async () => {
    const { page, host } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("t");
    await typeText(page, stage, { x: 30, y: 40 }, "   ");
    assert.equal(await textBoxes(page).inputValue(), "   ");
    await page.keyboard.press("Enter");
    await textBoxes(page).waitFor({ state: "detached" });
    assert.deepEqual((await finishCall(page, host)).bytes, []);
    await done(page);
  });

  it("a second press commits the open box and opens a new, empty one there", async () => {
    const { page, host } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("t");
    await typeText(page, stage, { x: 20, y: 30 }, "One");
    await stage.click({ x: 20, y: 110 });
    await textBoxFocused(page);
    assert.equal(await textBoxes(page).count(), 1);
    assert.equal(await textBoxes(page).inputValue(), "");
    const box = await textBoxes(page).boundingBox();
    assert.equal(box.x, SEL.x + 20);
    assert.ok(Math.abs(box.y - (SEL.y + 110)) < 6, `new box at ${box.y}`);
    await page.keyboard.type("Two");
    await page.keyboard.press("Enter");
    await textBoxes(page).waitFor({ state: "detached" });

    const png = await exported(page, host);
    for (const y of [30, 110]) {
      const n = countColour(png, { x: 18, y: y - 2, w: 50, h: 30 }, RED);
      assert.ok(n >= 15, `${n} red pixels of the text at y ${y}`);
    }
    await done(page);
  });

  it("Escape in it drops the text, keeps the capture going, and the finish carries no image", async () => {
    const { page, host } = await openOverlay();
    const stage = await select(page);
    await page.keyboard.press("t");
    await typeText(page, stage, { x: 30, y: 40 }, "gone");
    assert.equal(await textBoxes(page).inputValue(), "gone");
    await page.keyboard.press("Escape");
    await textBoxes(page).waitFor({ state: "detached" });
    assert.notEqual(await page.locator('[data-layer="selection"]').count(), 0);
    assert.deepEqual((await finishCall(page, host)).bytes, []);
    assert.equal(
      host.calls.some((c) => c.name === "cancel_capture"),
      false,
    );
    await done(page);
  });
});
