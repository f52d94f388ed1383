// Area captures under a headless sway session: the capture binding covers each output with
// its own overlay, showing that output dimmed; a drag and Enter on either output put exactly
// the selection on the clipboard, whichever overlay the compositor gave the keyboard to; Escape
// takes the overlays away. Run on its own: node --test tests/e2e/wayland/overlay.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { HOTKEYS_READY, launch, logMark, waitFor, waitForLog } from "../harness.mjs";
import {
  CAPTURE_BINDINGS,
  grabOutput,
  pasteClipboard,
  samePixels,
  shownOverlays,
  startSway,
  swaySkip,
} from "./sway.mjs";

const missing = await swaySkip();

// The overlay's dimmer lets 65% of each channel through.
const DIM = 0.65;
// Rows the instruction pill may cover on the focused output, and the corner the headless
// software cursor is parked in (it shows in frames).
const PILL_ROWS = 160;
const CURSOR_MARGIN = 64;

// Drags in an output's own pixels and the selection each makes there. One runs on into the
// next output: the selection stops at the edge of its own, and the keys stay with the overlay
// it was made on although the pointer ends over the other.
const SELECTIONS = [
  { output: "HEADLESS-1", from: [300, 200], to: [700, 450], x: 300, y: 200, width: 400, height: 250 },
  { output: "HEADLESS-2", from: [150, 120], to: [470, 320], x: 150, y: 120, width: 320, height: 200 },
  { output: "HEADLESS-1", from: [1700, 400], to: [2100, 600], x: 1700, y: 400, width: 220, height: 200 },
];

/** The pixels of an image file as RGB bytes, with its width. */
async function rgbOf(desktop, file) {
  const { stdout } = await desktop.run("convert", [file, "-depth", "8", "rgb:-"]);
  const { stdout: size } = await desktop.run("identify", ["-format", "%w", file]);
  return { width: Number(size.toString()), bytes: stdout };
}

/** One pixel of the desktop as grim reads it now, [r, g, b]. */
async function screenPixel(desktop, x, y) {
  const { code, stdout, stderr } = await desktop.run("grim", ["-g", `${x},${y} 1x1`, "-t", "ppm", "-"]);
  if (code !== 0) throw new Error(`grim -g ${x},${y}: ${stderr}`);
  return [...stdout.subarray(stdout.length - 3)];
}

const near = (a, b, tolerance = 2) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

describe("area capture under Wayland (headless sway)", { skip: missing }, () => {
  let desktop;
  const reference = {}; // per output: its plain picture's file and pixels
  const corner = () => {
    const last = desktop.outputs.at(-1);
    return [last.x + last.width - 1, last.y + last.height - 1];
  };
  const output = (name) => desktop.outputs.find((o) => o.name === name);
  const plain = (name, x, y) => {
    const { width, bytes } = reference[name].rgb;
    const at = (y * width + x) * 3;
    return [...bytes.subarray(at, at + 3)];
  };
  const dimmed = (name, x, y) => plain(name, x, y).map((v) => v * DIM);

  // Presses the area binding and waits until every output shows its overlay.
  async function openOverlays() {
    const since = logMark(desktop);
    const run = desktop.bindings.next();
    const started = performance.now();
    await desktop.input.key(CAPTURE_BINDINGS.area);
    await waitFor(
      async () => {
        for (const o of desktop.outputs) {
          if (
            !near(await screenPixel(desktop, o.x + 20, o.y + o.height / 2), dimmed(o.name, 20, o.height / 2))
          )
            return false;
        }
        return true;
      },
      20000,
      { what: "an overlay on each output", interval: 10 },
    );
    console.log(`# area binding to overlays on screen: ${Math.round(performance.now() - started)} ms`);
    // Shown once its page has its frame drawn and can take input; the screen may show it sooner.
    await waitFor(() => shownOverlays(desktop, since) >= desktop.outputs.length, 20000, {
      what: "every overlay shown with its frame",
    });
    const { mode, code, stderr } = await run;
    assert.deepEqual({ mode, code }, { mode: "area", code: 0 }, stderr);
  }

  // Every pixel of the output dimmed, but on the output with the pointer (and so the pill) its
  // top rows and the cursor's corner; throws with the count that differ.
  async function showsDimmed(o) {
    const pointed = o === desktop.outputs.at(-1);
    const regions = pointed
      ? [
          `${o.width}x${o.height - PILL_ROWS - CURSOR_MARGIN}+0+${PILL_ROWS}`,
          `${o.width - CURSOR_MARGIN}x${CURSOR_MARGIN}+0+${o.height - CURSOR_MARGIN}`,
        ]
      : [`${o.width}x${o.height}+0+0`];
    const shown = await grabOutput(desktop, o.name, path.join(desktop.home, `shown-${o.name}.png`));
    for (const region of regions) {
      const a = path.join(desktop.home, "shown-region.png");
      const b = path.join(desktop.home, "dimmed-region.png");
      await desktop.run("convert", [shown, "-crop", region, "+repage", a]);
      await desktop.run("convert", [
        reference[o.name].file,
        "-crop",
        region,
        "+repage",
        "-evaluate",
        "multiply",
        String(DIM),
        b,
      ]);
      const { stderr } = await desktop.run("compare", ["-metric", "AE", "-fuzz", "2%", a, b, "null:"]);
      if (stderr.trim() !== "0") throw new Error(`${stderr.trim()} pixels of ${o.name} (${region}) differ`);
    }
    return true;
  }

  async function outputsPlainAgain() {
    await desktop.input.move(...corner());
    await waitFor(
      async () => {
        for (const o of desktop.outputs) {
          const now = await grabOutput(desktop, o.name, path.join(desktop.home, `now-${o.name}.png`));
          if (!(await samePixels(desktop, now, reference[o.name].file))) return false;
        }
        return true;
      },
      20000,
      { what: "the outputs without overlays" },
    );
  }

  before(async () => {
    desktop = await startSway();
    launch(desktop);
    await waitForLog(desktop, HOTKEYS_READY, { timeout: 30000 });
    await desktop.input.move(...corner());
    for (const o of desktop.outputs) {
      const file = await grabOutput(desktop, o.name, path.join(desktop.home, `plain-${o.name}.png`));
      reference[o.name] = { file, rgb: await rgbOf(desktop, file) };
    }
  });

  after(async () => {
    await desktop?.close();
  });

  test("each output shows its own picture dimmed, and a drag then Enter copies exactly the selection", async () => {
    for (const selection of SELECTIONS) {
      await openOverlays();
      // The overlay may be shown before its last tile is painted: wait for the whole picture.
      for (const o of desktop.outputs) {
        await waitFor(() => showsDimmed(o), 10000, { what: `${o.name} to show its picture dimmed` });
      }

      const o = output(selection.output);
      const [x0, y0] = [o.x + selection.from[0], o.y + selection.from[1]];
      const [x1, y1] = [o.x + selection.to[0], o.y + selection.to[1]];
      // Onto the overlay and a few pixels across it before the press, as a hand does: a press
      // that arrives with the pointer's first event on another output is not what users do.
      await desktop.input.move(x0 - 6, y0 - 6);
      await desktop.input.move(x0, y0);
      await desktop.input.down();
      const steps = 10;
      for (let i = 1; i <= steps; i++) {
        await desktop.input.move(x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps);
      }
      // The page takes no position from the release: let it draw the last motion first.
      const inside = [selection.x + selection.width - 16, selection.y + selection.height - 16];
      await waitFor(
        async () =>
          near(await screenPixel(desktop, o.x + inside[0], o.y + inside[1]), plain(o.name, ...inside)),
        10000,
        { what: `the selection on ${o.name} to reach the far corner`, interval: 20 },
      );
      await desktop.input.up();
      await desktop.input.key("Return");

      const expected = path.join(desktop.home, `expected-${o.name}.png`);
      await desktop.run("convert", [
        reference[o.name].file,
        "-crop",
        `${selection.width}x${selection.height}+${selection.x}+${selection.y}`,
        "+repage",
        expected,
      ]);
      const pasted = path.join(desktop.home, `pasted-${o.name}.png`);
      await waitFor(
        async () => {
          fs.writeFileSync(pasted, (await pasteClipboard(desktop)) ?? Buffer.alloc(0));
          return samePixels(desktop, pasted, expected);
        },
        20000,
        { what: `the clipboard to hold the selection on ${o.name}` },
      );
      await outputsPlainAgain();
    }
  });

  test("Escape takes every overlay away", async () => {
    await openOverlays();
    await desktop.input.key("Escape");
    await outputsPlainAgain();
  });
});
