// Toasts and pins under a headless sway session, where they sit on the compositor's top
// layer: a toast shows centred 48 px below the top of the focused output and goes again; a
// pin covers its selection, follows a drag and closes on Escape. Read off the screen with grim.
// Run on its own: node --test tests/e2e/wayland/toast_pin.mjs
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { BINARY, HOTKEYS_READY, launch, logMark, waitFor, waitForLog } from "../harness.mjs";
import { CAPTURE_BINDINGS, grabOutput, shownOverlays, startSway, swaySkip } from "./sway.mjs";

const missing = await swaySkip();

const TOAST = { width: 340, height: 52, top: 48 };
const PIN_READY = /\[pictavo_lib::page\]\[INFO\] page pin ready, label=pin-[0-9a-f]{32}$/;

/** An output's pixels now as RGB bytes. */
async function outputPixels(desktop, name) {
  const file = await grabOutput(desktop, name, path.join(desktop.home, `now-${name}.png`));
  const { stdout } = await desktop.run("convert", [file, "-depth", "8", "rgb:-"]);
  return stdout;
}

/** The box of pixels that differ from `reference` ({width, bytes}), or null. */
function changedBox(reference, bytes) {
  let box = null;
  for (let i = 0; i < bytes.length; i += 3) {
    const differs = [0, 1, 2].some((c) => Math.abs(bytes[i + c] - reference.bytes[i + c]) > 8);
    if (!differs) continue;
    const x = (i / 3) % reference.width;
    const y = Math.floor(i / 3 / reference.width);
    box = box
      ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) }
      : { x0: x, y0: y, x1: x, y1: y };
  }
  return box;
}

/** Whether the block of `size` at `at` shows what `reference` has at `from`. */
function showsBlock(reference, bytes, from, at, size) {
  for (let y = 0; y < size.height; y++) {
    for (let x = 0; x < size.width; x++) {
      const a = ((at.y + y) * reference.width + at.x + x) * 3;
      const b = ((from.y + y) * reference.width + from.x + x) * 3;
      if ([0, 1, 2].some((c) => bytes[a + c] !== reference.bytes[b + c])) return false;
    }
  }
  return true;
}

describe("toasts and pins under Wayland (headless sway)", { skip: missing }, () => {
  let desktop;
  const reference = {}; // per output: {width, bytes} with the pointer parked
  const park = () => {
    const last = desktop.outputs.at(-1);
    return desktop.input.move(last.x + last.width - 1, last.y + last.height - 1);
  };

  before(async () => {
    desktop = await startSway();
    launch(desktop);
    await waitForLog(desktop, HOTKEYS_READY, { timeout: 30000 });
    // The pointer's output is the focused one while no window has the focus.
    await park();
    for (const o of desktop.outputs)
      reference[o.name] = { width: o.width, bytes: await outputPixels(desktop, o.name) };
  });

  after(async () => {
    await desktop?.close();
  });

  test("a full-screen capture's toast shows centred near the top of the focused output, then goes", async () => {
    const o = desktop.outputs.at(-1);
    const run = await desktop.run(BINARY, ["--capture", "fullscreen"]);
    assert.equal(run.code, 0, run.stderr);
    const box = await waitFor(
      async () => changedBox(reference[o.name], await outputPixels(desktop, o.name)),
      20000,
      {
        what: `a toast on ${o.name}`,
        interval: 20,
      },
    );
    const left = (o.width - TOAST.width) / 2;
    assert.ok(
      box.x0 >= left &&
        box.x1 < left + TOAST.width &&
        box.y0 >= TOAST.top &&
        box.y1 < TOAST.top + TOAST.height,
      `toast drawn at ${JSON.stringify(box)}, outside its window at ${left},${TOAST.top}`,
    );
    assert.ok(
      Math.abs((box.x0 + box.x1) / 2 - o.width / 2) <= 3,
      `toast not centred: ${JSON.stringify(box)}`,
    );
    for (const other of desktop.outputs.slice(0, -1)) {
      assert.equal(
        changedBox(reference[other.name], await outputPixels(desktop, other.name)),
        null,
        other.name,
      );
    }
    await waitFor(async () => !changedBox(reference[o.name], await outputPixels(desktop, o.name)), 20000, {
      what: "the toast to go",
    });
  });

  test("a pin covers its selection, a drag moves it and Escape closes it", async () => {
    const o = desktop.outputs[0];
    const ref = reference[o.name];
    const selection = { x: 300, y: 200, width: 400, height: 250 };
    const size = { width: selection.width, height: selection.height };
    const since = logMark(desktop);
    const run = desktop.bindings.next();
    await desktop.input.key(CAPTURE_BINDINGS.area);
    await waitFor(async () => changedBox(ref, await outputPixels(desktop, o.name)) !== null, 20000, {
      what: "the overlay",
    });
    assert.equal((await run).code, 0);
    // Shown once its page has its frame drawn and can take input; the screen may show it sooner.
    await waitFor(() => shownOverlays(desktop, since) >= desktop.outputs.length, 20000, {
      what: "every overlay shown with its frame",
    });

    // Dragged out on the overlay; the page takes no position from the release, so the far
    // corner must show undimmed before it.
    // Onto the overlay and a few pixels across it before the press, as a hand does: a press
    // that arrives with the pointer's first event on another output is not what users do.
    await desktop.input.move(o.x + selection.x - 6, o.y + selection.y - 6);
    await desktop.input.move(o.x + selection.x, o.y + selection.y);
    await desktop.input.down();
    for (let i = 1; i <= 10; i++) {
      await desktop.input.move(
        o.x + selection.x + (selection.width * i) / 10,
        o.y + selection.y + (selection.height * i) / 10,
      );
    }
    const corner = { x: selection.x + selection.width - 40, y: selection.y + selection.height - 40 };
    await waitFor(
      async () =>
        showsBlock(ref, await outputPixels(desktop, o.name), corner, corner, { width: 8, height: 8 }),
      10000,
      { what: "the selection to reach its far corner", interval: 20 },
    );
    await desktop.input.up();
    // The action bar sits right-aligned 10 px below the selection: after its 4 px padding come
    // Copy (28), a divider (9) and 28 px buttons 2 px apart, Pin being the third of those.
    const bar = { x: selection.x + selection.width - 166, y: selection.y + selection.height + 10 };
    await desktop.input.move(o.x + bar.x + 4 + 28 + 2 + 9 + 2 + 2 * 30 + 14, o.y + bar.y + 18);
    await desktop.input.down();
    await desktop.input.up();
    await waitForLog(desktop, PIN_READY, { since, timeout: 20000 });
    await park();
    await waitFor(async () => !changedBox(ref, await outputPixels(desktop, o.name)), 20000, {
      what: "the overlay to go and the pin to show its selection in place",
    });

    // Held at its centre: its top-left block (away from the drawn cursor) follows the pointer.
    const grab = { x: selection.x + selection.width / 2, y: selection.y + selection.height / 2 };
    const block = { width: 100, height: 60 };
    const pinAt = async (x, y) =>
      showsBlock(ref, await outputPixels(desktop, o.name), selection, { x, y }, block);
    await desktop.input.move(o.x + grab.x, o.y + grab.y);
    await desktop.input.down();
    await desktop.input.move(o.x + grab.x + 20, o.y + grab.y + 10);
    await waitFor(() => pinAt(selection.x + 20, selection.y + 10), 10000, {
      what: "the pin to follow",
      interval: 20,
    });
    const moved = { x: selection.x + 200, y: selection.y + 100 };
    for (let i = 1; i <= 9; i++) {
      await desktop.input.move(o.x + grab.x + 20 + (180 * i) / 9, o.y + grab.y + 10 + (90 * i) / 9);
    }
    await desktop.input.up();
    await park();
    await waitFor(
      async () => showsBlock(ref, await outputPixels(desktop, o.name), selection, moved, size),
      10000,
      { what: `the whole pin at ${moved.x},${moved.y}`, interval: 20 },
    );
    // It has the keyboard: Escape closes it.
    await desktop.input.key("Escape");
    await waitFor(async () => !changedBox(ref, await outputPixels(desktop, o.name)), 10000, {
      what: "the pin to close",
    });
  });
});
