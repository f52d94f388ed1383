import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEffectCache } from "./effectCache";
import { fakeCanvas, installFakeCanvas } from "./fakeCanvas";

installFakeCanvas();

/** A cache over a 1024×512 frame, counting the tiles each copy has filtered. */
function setUp() {
  const frame = fakeCanvas();
  frame.width = 1024;
  frame.height = 512;
  const cache = createEffectCache(frame, 1);
  const filtered = (type: "blur" | "pixelate", strength: number) => {
    const copy = cache.copy(type, strength)!;
    const ctx = copy.canvas.getContext("2d") as unknown as Record<string, unknown>;
    if (!("count" in ctx)) {
      ctx.count = 0;
      ctx.putImageData = () => void (ctx.count = (ctx.count as number) + 1);
    }
    return { copy, tiles: () => ctx.count as number };
  };
  return { cache, filtered };
}

describe("filling a filtered copy while idle", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] }));
  afterEach(() => vi.useRealTimers());

  it("filters every tile of the rectangle a task at a time, and a region there later filters none", () => {
    const { cache, filtered } = setUp();
    // pixelate at 16 reaches no further than its tiles of 256
    const { copy, tiles } = filtered("pixelate", 16);
    cache.prepare("pixelate", 16, 0, 0, 600, 300);
    expect(tiles()).toBe(0);
    vi.advanceTimersToNextTimer();
    expect(tiles()).toBe(1);
    vi.runAllTimers();
    expect(tiles()).toBe(3 * 2);
    copy.ensure(10, 10, 500, 280);
    expect(tiles()).toBe(6);
  });

  it("waits while a region is being drawn from the copy, and goes on once it is still", () => {
    const { cache, filtered } = setUp();
    const { copy, tiles } = filtered("pixelate", 16);
    cache.prepare("pixelate", 16, 0, 0, 1024, 512);
    vi.advanceTimersToNextTimer();
    expect(tiles()).toBe(1);
    // a drag reaching one more tile every 16 ms: only the drag filters
    for (let i = 1; i <= 3; i++) {
      copy.ensure(0, 0, 256 * i + 1, 10);
      vi.advanceTimersByTime(16);
      expect(tiles()).toBe(i + 1);
    }
    vi.runAllTimers();
    expect(tiles()).toBe(4 * 2);
  });

  it("stops when the copies are dropped", () => {
    const { cache, filtered } = setUp();
    const { tiles } = filtered("blur", 8);
    cache.prepare("blur", 8, 0, 0, 1024, 512);
    vi.advanceTimersToNextTimer();
    cache.clear();
    vi.runAllTimers();
    expect(tiles()).toBe(1);
  });
});
