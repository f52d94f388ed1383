// A toast on a screen without a compositing manager, where a window's clear pixels show
// black: only its pill may cover the desktop.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  findWindowsTitled,
  key,
  launch,
  startDesktop,
  waitFor,
  waitForHotkeys,
  waitForLog,
  windowGeometry,
} from "./harness.mjs";

const DESKTOP = [0x2a, 0x7a, 0xb0];

/** The screen's pixels in a rectangle: {width, height, rgb}. */
async function screenPixels(desktop, { x, y, width, height }) {
  const { code, stdout, stderr } = await desktop.run(
    "import",
    ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", "-depth", "8", "rgb:-"],
    { encoding: "buffer" },
  );
  if (code !== 0 || stdout.length !== width * height * 3)
    throw new Error(`import failed (${code}): ${stderr}`);
  return { width, height, rgb: stdout };
}

function pixel({ width, rgb }, x, y) {
  const at = (y * width + x) * 3;
  return [rgb[at], rgb[at + 1], rgb[at + 2]];
}

describe("a toast without a compositing manager", () => {
  let desktop;

  before(async () => {
    desktop = await startDesktop();
  });

  after(async () => {
    await desktop?.close();
  });

  test("shows its pill and leaves the desktop around it untouched", async () => {
    const solid = `#${DESKTOP.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
    assert.equal((await desktop.run("xsetroot", ["-solid", solid])).code, 0);
    launch(desktop);
    await waitForHotkeys(desktop);
    await key(desktop, "ctrl+shift+1");
    await waitForLog(desktop, /toast: Full screen copied and saved/);
    const [toast] = await waitFor(async () => {
      const ids = await findWindowsTitled(desktop, "Pictavo");
      return ids.length && ids;
    });
    const box = await windowGeometry(desktop, toast);
    const { width: w, height: h } = box;
    const outside = [
      { where: "top-left corner", x: 0, y: 0 },
      { where: "top-right corner", x: w - 1, y: 0 },
      { where: "bottom-left corner", x: 0, y: h - 1 },
      { where: "bottom-right corner", x: w - 1, y: h - 1 },
      { where: "left edge", x: 1, y: Math.floor(h / 2) },
      { where: "right edge", x: w - 2, y: Math.floor(h / 2) },
    ];
    let last;
    // The toast lives about two seconds: its cut has to be seen while it shows.
    const seen = await waitFor(
      async () => {
        last = await screenPixels(desktop, box);
        const middle = pixel(last, Math.floor(w / 2), Math.floor(h / 2));
        const pillShows = middle.every((c) => c < 96);
        return pillShows && outside.every(({ x, y }) => pixel(last, x, y).join() === DESKTOP.join());
      },
      5000,
      { interval: 50, what: "the toast's pill with the desktop around it" },
    ).catch(() => false);
    if (!seen) {
      for (const { where, x, y } of outside) {
        assert.deepEqual(pixel(last, x, y), DESKTOP, `${where} of the toast at ${x},${y}`);
      }
      assert.fail(
        `the pill does not show: the middle is ${pixel(last, Math.floor(w / 2), Math.floor(h / 2))}`,
      );
    }
  });
});
