// Twenty SIGKILLs at seeded random moments while full-screen captures are saved: after each,
// the history parses and every image it lists, and every visible image, decodes completely.
// The seed is printed; `node tests/e2e/crash_trial.mjs --seed S --kills 20` replays it.
import assert from "node:assert/strict";
import { test } from "node:test";

import { main } from "./crash_trial.mjs";

test(
  "killed mid-capture twenty times, the saved images and the history stay whole",
  { timeout: 240000 },
  async (t) => {
    const seed = Number(process.env.PICTAVO_CRASH_SEED ?? Date.now() % 2 ** 31);
    const summary = await main({ kills: 20, seed, log: (line) => t.diagnostic(line) });
    assert.equal(summary.kills, 20);
    assert.ok(summary.captures > 0, "no capture completed between the kills");
    assert.deepEqual(summary.failures, [], `seed ${seed}`);
  },
);
