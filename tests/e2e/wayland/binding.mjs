// The seat's virtual pointer and keyboard, and a compositor key binding that runs a capture,
// under a headless sway session. Run on its own: node --test tests/e2e/wayland/binding.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { HOTKEYS_READY, history, launch, savedFiles, waitFor, waitForLog } from "../harness.mjs";
import { CAPTURE_BINDINGS, grabOutput, pasteClipboard, samePixels, startSway, swaySkip } from "./sway.mjs";

const missing = await swaySkip();

async function focusedOutput(desktop) {
  const { stdout } = await desktop.run("swaymsg", ["-t", "get_outputs"]);
  return JSON.parse(stdout.toString()).find((output) => output.focused)?.name;
}

describe("input and key bindings under Wayland (headless sway)", { skip: missing }, () => {
  let desktop;

  before(async () => {
    desktop = await startSway();
    launch(desktop);
    await waitForLog(desktop, HOTKEYS_READY, { timeout: 30000 });
  });

  after(async () => {
    await desktop?.close();
  });

  test("the seat keeps a pointer and a keyboard, and sway's cursor commands move the same pointer", async () => {
    const { stdout } = await desktop.run("swaymsg", ["-t", "get_seats"]);
    const types = JSON.parse(stdout.toString())[0].devices.map((device) => device.type);
    assert.ok(types.includes("pointer") && types.includes("keyboard"), `seat devices: ${types}`);

    // With no window, the focused output follows the pointer.
    for (const output of desktop.outputs) {
      await desktop.input.move(output.x + output.width / 2, output.y + output.height / 2);
      assert.equal(await focusedOutput(desktop), output.name);
    }

    // The software cursor shows in frames: where it is drawn tells where the pointer is.
    const name = desktop.outputs[0].name;
    const grab = (label) => grabOutput(desktop, name, path.join(desktop.home, `cursor-${label}.png`));
    await desktop.input.move(100, 100);
    const here = await grab("here");
    const set = await desktop.run("swaymsg", ["seat", "seat0", "cursor", "set", "600", "400"]);
    assert.equal(set.code, 0, set.stderr);
    assert.ok(!(await samePixels(desktop, here, await grab("there"))), "cursor set did not move the pointer");
    await desktop.input.move(100, 100);
    assert.ok(
      await samePixels(desktop, here, await grab("back")),
      "the virtual pointer did not bring it back",
    );
  });

  test("a binding running pictavo --capture fullscreen writes the focused output to a file, the clipboard and the history", async () => {
    const output = desktop.outputs[1];
    await desktop.input.move(output.x + 40, output.y + 40);
    assert.equal(await focusedOutput(desktop), output.name);
    const reference = await grabOutput(desktop, output.name, path.join(desktop.home, "reference.png"));
    const before = new Set(savedFiles(desktop));
    const historyBefore = history(desktop).length;

    const run = desktop.bindings.next();
    await desktop.input.key(CAPTURE_BINDINGS.fullscreen);
    const { mode, code, stderr } = await run;
    assert.deepEqual({ mode, code }, { mode: "fullscreen", code: 0 }, stderr);

    const file = await waitFor(() => savedFiles(desktop).find((name) => !before.has(name)), 20000, {
      what: "a new file in the save folder",
    });
    assert.ok(await samePixels(desktop, file, reference), `${file} differs from ${output.name}`);
    const pasted = path.join(desktop.home, "pasted.png");
    fs.writeFileSync(pasted, (await pasteClipboard(desktop)) ?? Buffer.alloc(0));
    assert.ok(await samePixels(desktop, pasted, reference), `the clipboard differs from ${output.name}`);
    await waitFor(() => history(desktop).length === historyBefore + 1, 10000, { what: "a history item" });
  });
});
