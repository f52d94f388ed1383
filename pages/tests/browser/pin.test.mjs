import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./harness.mjs";

const TIMEOUT = { timeout: 60_000 };
const PIXELS = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255];
const WINDOW = { width: 300, height: 200 };
const INFO = { imageUrl: "pin/pin-ab12", width: 2, height: 2 };
const CORE = {
  "shell/resize": { ok: null },
  "shell/start_drag": { ok: null },
  pin_action: { ok: null },
  close_pin: { ok: null },
};

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const named = (name) => (c) => c.name === name;

/** Opens the menu with a right click and gives its box. */
async function openMenu(page, x, y) {
  await page.mouse.click(x, y, { button: "right" });
  return page.getByRole("menu").boundingBox();
}

describe("a pin window", TIMEOUT, () => {
  let page, host, problems;
  before(async () => {
    ({ page, host, problems } = await openPage(browser.context, {
      label: "pin-ab12",
      viewport: WINDOW,
      commands: { ...CORE, get_pin_info: { ok: INFO } },
      scheme: { "pin/pin-ab12": { status: 200, bytes: PIXELS } },
    }));
    await page.locator("canvas").waitFor();
  });

  it("shows the pinned pixels stretched over the whole window", async () => {
    const shown = await page.evaluate(() => {
      const canvas = document.querySelector("canvas");
      const box = canvas.getBoundingClientRect();
      const pixels = [...canvas.getContext("2d").getImageData(0, 0, 2, 2).data];
      return { pixels, box: [box.x, box.y, box.width, box.height], cursor: getComputedStyle(canvas).cursor };
    });
    assert.deepEqual(shown, { pixels: PIXELS, box: [0, 0, 300, 200], cursor: "grab" });
    assert.deepEqual(
      host.calls.filter((c) => c.name !== "shell/log").map((c) => c.name ?? c.route),
      ["get_pin_info", "pin/pin-ab12"],
    );
  });

  it("zooms the window by wheel steps from its start size, held between 0.2 and 4 times", async () => {
    await page.mouse.move(150, 100);
    const sizes = [];
    // one step at a time, so no two wheel events are merged into one
    const wheel = async (steps, deltaY) => {
      for (let i = 0; i < steps; i++) {
        await page.mouse.wheel(0, deltaY);
        const calls = await host.waitForCount(named("shell/resize"), sizes.length + 1);
        const { width, height } = calls[sizes.length].args;
        sizes.push([width, height]);
      }
      return sizes.slice(-steps);
    };

    // in and back out comes home, whatever the rounding on the way
    assert.deepEqual(await wheel(3, -100), [
      [330, 220],
      [363, 242],
      [399, 266],
    ]);
    assert.deepEqual(await wheel(3, 100), [
      [363, 242],
      [330, 220],
      [300, 200],
    ]);
    // the 15th step in reaches 4 times the start size and the next stays there
    assert.deepEqual((await wheel(16, -100)).slice(-3), [
      [1139, 759],
      [1200, 800],
      [1200, 800],
    ]);
    // 4 / 1.1^32 is below 0.2
    assert.deepEqual((await wheel(33, 100)).slice(-3), [
      [63, 42],
      [60, 40],
      [60, 40],
    ]);
  });

  it("places the menu at the pointer, pulled in near the right and bottom edges", async () => {
    const cases = [
      { at: [20, 30], corner: [20, 30] },
      { at: [290, 190], corner: [164, 60] },
      { at: [10, 195], corner: [10, 60] },
    ];
    for (const { at, corner } of cases) {
      const box = await openMenu(page, ...at);
      assert.deepEqual([box.x, box.y], corner, `menu at ${at}`);
      assert.ok(box.x + box.width <= WINDOW.width && box.y + box.height <= WINDOW.height, `inside at ${at}`);
      assert.ok(box.width >= 128);
    }
  });

  it("with the menu open a press does not drag and the first click closes it", async () => {
    await openMenu(page, 50, 50);
    await page.mouse.click(250, 20);
    assert.equal(await page.getByRole("menu").count(), 0);
    assert.equal(host.calls.filter(named("shell/start_drag")).length, 0);
    // the right clicks above never started a drag either; a left press does
    await page.mouse.down();
    await page.mouse.up();
    await host.waitForCount(named("shell/start_drag"), 1);
    assert.equal(host.calls.filter(named("shell/start_drag")).length, 1);
  });

  it("runs the menu items, closes the menu, and shows a failing action in the red strip", async () => {
    const items = [
      ["Copy", "pin_action", { action: "copy" }],
      ["Save", "pin_action", { action: "save" }],
      ["Save as…", "pin_action", { action: "save_as" }],
      ["Close", "close_pin", {}],
    ];
    for (const [text, name, args] of items) {
      const before = host.calls.filter(named(name)).length;
      await openMenu(page, 40, 40);
      await page.getByRole("menuitem", { name: text, exact: true }).click();
      const calls = await host.waitForCount(named(name), before + 1);
      assert.deepEqual(calls.at(-1).args, args, text);
      assert.equal(await page.getByRole("menu").count(), 0, text);
    }
    assert.equal(await page.getByRole("alert").count(), 0);

    host.commands.pin_action = { err: "Clipboard error: no display" };
    await openMenu(page, 40, 40);
    await page.getByRole("menuitem", { name: "Copy" }).click();
    const strip = page.getByRole("alert");
    await strip.waitFor();
    const shown = await strip.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return {
        text: el.textContent,
        box: [box.x, box.y, box.width],
        color: style.color,
        size: style.fontSize,
      };
    });
    assert.deepEqual(shown, {
      text: "Clipboard error: no display",
      box: [0, 0, 300],
      color: "rgb(255, 255, 255)",
      size: "12px",
    });
    host.commands.pin_action = CORE.pin_action;
  });

  it("closes on Escape and on a double click", async () => {
    const before = host.calls.filter(named("close_pin")).length;
    await page.keyboard.press("Escape");
    await host.waitForCount(named("close_pin"), before + 1);
    await page.mouse.dblclick(150, 100);
    await host.waitForCount(named("close_pin"), before + 2);
    assert.deepEqual(problems, []);
  });
});

describe("a pin whose image cannot be loaded", TIMEOUT, () => {
  const cases = [
    { why: "no pin", info: { err: "Pin not found" }, text: "Pin not found" },
    { why: "no image", info: { ok: INFO }, text: "Failed to load frame (404)" },
  ];
  for (const { why, info, text } of cases) {
    it(`shows the error and still closes on Escape (${why})`, async () => {
      const { page, host, problems } = await openPage(browser.context, {
        label: "pin-ab12",
        viewport: WINDOW,
        commands: { ...CORE, get_pin_info: info },
      });
      await page.getByRole("alert").waitFor();
      assert.equal(await page.getByRole("alert").textContent(), text);
      assert.equal(await page.locator("canvas").count(), 0);
      await page.keyboard.press("Escape");
      await host.waitFor(named("close_pin"));
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
