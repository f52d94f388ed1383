import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, patchPixel } from "./harness.mjs";

const TIMEOUT = { timeout: 60_000 };
const LABEL = "overlay-0";
const SETTINGS = {
  afterCaptureDefault: "copy",
  showSizeLabel: true,
  defaultColor: "#FF3B30",
  defaultStroke: 4,
};

let browser;
before(async () => {
  browser = await launchBrowser();
  // the wheel's hint lives by the page clock
  await browser.context.clock.install();
});
after(async () => {
  await browser?.close();
});

/** An overlay of `view` over a frame of one colour, `scale` physical pixels per CSS pixel. */
async function openOverlay({
  view = { width: 1920, height: 1080 },
  frame = { w: 2, h: 2 },
  rgba = [128, 128, 128, 255],
} = {}) {
  const pixels = new Array(frame.w * frame.h).fill(rgba).flat();
  const opened = await openPage(browser.context, {
    label: LABEL,
    viewport: view,
    commands: {
      get_frame_info: {
        ok: {
          imageUrl: `frame/${LABEL}`,
          imageW: frame.w,
          imageH: frame.h,
          scaleFactor: 1,
          logicalW: view.width,
          logicalH: view.height,
          isPrimary: true,
          mode: "area",
          windows: [],
          settings: SETTINGS,
        },
      },
      overlay_ready: { ok: null },
      finish_capture: { ok: { path: null } },
      cancel_capture: { ok: null },
      "shell/emit": { ok: null },
    },
    scheme: { [`frame/${LABEL}`]: { status: 200, bytes: pixels } },
  });
  await opened.host.waitFor((c) => c.name === "overlay_ready", 30_000);
  return opened;
}

async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

const select = (page, r) => drag(page, { x: r.x, y: r.y }, { x: r.x + r.w, y: r.y + r.h });

/** Laid-out places of the bars: their boxes still scale in when they appear. */
const placeOf = (page, name) =>
  page.getByRole("toolbar", { name }).evaluate((el) => ({ x: el.offsetLeft, y: el.offsetTop }));

const button = (page, name) => page.getByRole("button", { name, exact: true });

describe("the bars around a selection", TIMEOUT, () => {
  let opened;
  before(async () => {
    opened = await openOverlay();
  });
  after(async () => {
    await opened.page.close();
  });

  it("place themselves by the selection and the window edges", async () => {
    const { page } = opened;
    for (const [selection, tools, actions] of [
      // room everywhere: tools to the right, actions below and right-aligned
      [
        { x: 100, y: 100, w: 400, h: 300 },
        { x: 510, y: 100 },
        { x: 334, y: 410 },
      ],
      // touching the right edge: tools on the left
      [
        { x: 1500, y: 100, w: 420, h: 300 },
        { x: 1458, y: 100 },
        { x: 1746, y: 410 },
      ],
      // the whole width: tools inside, 10 px from the selection's right edge, and the
      // actions, which would cover them, step to their left
      [
        { x: 0, y: 100, w: 1920, h: 300 },
        { x: 1878, y: 100 },
        { x: 1702, y: 410 },
      ],
      // touching the bottom: actions above
      [
        { x: 100, y: 700, w: 400, h: 380 },
        { x: 510, y: 653 },
        { x: 334, y: 654 },
      ],
      // the whole height: actions inside, 10 px up and in
      [
        { x: 100, y: 0, w: 400, h: 1080 },
        { x: 510, y: 8 },
        { x: 324, y: 1034 },
      ],
      // a narrow selection at the right edge: tools on its left, actions beside them
      [
        { x: 1850, y: 100, w: 70, h: 300 },
        { x: 1808, y: 100 },
        { x: 1632, y: 410 },
      ],
    ]) {
      await page.keyboard.press("Escape");
      await select(page, selection);
      assert.deepEqual(await placeOf(page, "Tools"), tools, JSON.stringify(selection));
      assert.deepEqual(await placeOf(page, "Actions"), actions, JSON.stringify(selection));
    }
  });

  it("open one popover at a time, to the left of a tool bar on the left, at least 6 px from the edge", async () => {
    const { page } = opened;
    const popover = () => page.locator('[data-layer="popover"]');
    for (const [selection, left] of [
      [{ x: 100, y: 100, w: 400, h: 300 }, 550],
      [{ x: 1500, y: 100, w: 420, h: 300 }, 1250],
      [{ x: 50, y: 100, w: 1870, h: 300 }, 6],
    ]) {
      await page.keyboard.press("Escape");
      await select(page, selection);
      await button(page, "Stroke width").click();
      assert.equal(await popover().getAttribute("aria-label"), "Stroke width & strength");
      assert.equal(await popover().evaluate((el) => el.offsetLeft), left, JSON.stringify(selection));
    }
    // opening one closes the other; its button closes it again
    await page.keyboard.press("Escape");
    await select(page, { x: 100, y: 100, w: 400, h: 300 });
    for (const name of ["Colour", "Stroke width"]) {
      await button(page, name).click();
      assert.equal(await popover().count(), 1);
      await button(page, name === "Colour" ? "Stroke width" : "Colour").click();
      assert.equal(await popover().count(), 1);
      assert.equal(
        await popover().getAttribute("aria-label"),
        name === "Colour" ? "Stroke width & strength" : "Colour",
      );
      await button(page, name === "Colour" ? "Stroke width" : "Colour").click();
      assert.equal(await popover().count(), 0);
    }
    // a new selection brings the bars back without a popover
    await button(page, "Colour").click();
    await page.keyboard.press("Escape");
    await select(page, { x: 100, y: 100, w: 400, h: 300 });
    assert.equal(await popover().count(), 0);
  });

  it("show tools as toggle buttons, named with their keys, and keep undo off until there is something to undo", async () => {
    const { page } = opened;
    await page.keyboard.press("Escape");
    await select(page, { x: 100, y: 100, w: 400, h: 300 });
    const pressed = () =>
      page
        .getByRole("toolbar", { name: "Tools" })
        .locator("button[aria-pressed]")
        .evaluateAll((bs) => bs.map((b) => `${b.title}=${b.getAttribute("aria-pressed")}`));
    assert.deepEqual((await pressed()).slice(0, 3), [
      "Move area / select shapes (V)=false",
      "Pen (P)=false",
      "Line (L)=false",
    ]);
    await button(page, "Rectangle (R)").click();
    assert.ok((await pressed()).includes("Rectangle (R)=true"));
    assert.equal(await button(page, "Undo (Ctrl+Z)").isDisabled(), true);
    assert.equal(await button(page, "Redo (Ctrl+⇧Z)").isDisabled(), true);
    await drag(page, { x: 150, y: 150 }, { x: 250, y: 200 });
    assert.equal(await button(page, "Undo (Ctrl+Z)").isDisabled(), false);
    await button(page, "Undo (Ctrl+Z)").click();
    assert.equal(await button(page, "Undo (Ctrl+Z)").isDisabled(), true);
    assert.equal(await button(page, "Redo (Ctrl+⇧Z)").isDisabled(), false);
    // a click on the tool that is on turns it off
    await button(page, "Rectangle (R)").click();
    assert.ok((await pressed()).includes("Rectangle (R)=false"));
  });

  it("are reached with Tab, and Enter or Space on a focused button does what its click does", async () => {
    const { page, host } = opened;
    await page.keyboard.press("Escape");
    await select(page, { x: 100, y: 100, w: 400, h: 300 });
    await page.keyboard.press("Tab");
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("title"));
    assert.equal(await focused(), "Move area / select shapes (V)");
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle),
      "solid",
      "a focus ring shows",
    );
    await page.keyboard.press("Tab");
    await page.keyboard.press("Space");
    assert.equal(await button(page, "Pen (P)").getAttribute("aria-pressed"), "true");
    await page.getByRole("button", { name: "Save (Ctrl+S)" }).focus();
    await page.keyboard.press("Enter");
    const finish = await host.waitFor((c) => c.name === "finish_capture");
    assert.equal(finish.args.action, "save");
  });
});

describe("colours and the wheel", TIMEOUT, () => {
  it("stores a custom colour upper-cased, so a white step shows a black number", async () => {
    const { page, host } = await openOverlay({ view: { width: 640, height: 480 } });
    await select(page, { x: 20, y: 20, w: 200, h: 200 });
    await button(page, "Colour").click();
    await page.getByLabel("Custom colour").fill("#ffffff");
    assert.equal(await page.evaluate(() => localStorage.getItem("pictavo.lastColor")), "#FFFFFF");
    assert.equal(await button(page, "#FFFFFF").getAttribute("aria-pressed"), "true");
    // the popover stays open for more picks; its button closes it
    await button(page, "Colour").click();
    await page.keyboard.press("n");
    await page.mouse.click(120, 120);
    await page.keyboard.press("Enter");
    const call = await host.waitFor((c) => c.name === "finish_capture");
    assert.equal(call.args.format, "rgba");
    // the number is the only dark thing inside the white circle
    let dark = 0;
    for (let y = 100 - 8; y < 100 + 8; y++) {
      for (let x = 100 - 8; x < 100 + 8; x++) {
        const pixel = patchPixel(call, x, y);
        assert.ok(pixel, `the step's pixel at ${x},${y} is sent`);
        const [r, g, b] = pixel;
        if (r < 80 && g < 80 && b < 80) dark++;
      }
    }
    assert.ok(dark > 10, `dark pixels of the number: ${dark}`);
    await page.close();
  });

  it("shows the hint at the pointer and takes it away 900 ms after the last wheel event", async () => {
    const { page } = await openOverlay();
    await select(page, { x: 100, y: 100, w: 400, h: 300 });
    await page.keyboard.press("p");
    await page.mouse.move(300, 250);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.mouse.wheel(0, 100);
    const hint = page.locator('[data-layer="hint"]');
    await hint.waitFor();
    assert.equal(await hint.innerText(), "7 px");
    const centre = await hint.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    assert.deepEqual(centre, { x: 300, y: 250 });
    await page.clock.runFor(500);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => document.querySelector('[data-layer="hint"]')?.textContent === "4 px");
    await page.clock.runFor(899);
    assert.equal(await hint.count(), 1);
    await page.clock.runFor(1);
    await hint.waitFor({ state: "detached" });
    await page.clock.resume();
    await page.close();
  });
});
