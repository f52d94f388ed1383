import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./harness.mjs";

const TIMEOUT = { timeout: 30_000 };
const LABEL = "overlay-0";
// 2 × 2 RGBA: the window stretches it, which is all the page needs of a frame
const PIXELS = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255];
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
  defaultColor: "#0A84FF",
  defaultStroke: 4,
};
// front to back: the editor lies over the desktop
const WINDOWS = [
  { title: "notes.txt", appName: "editor", x: 100, y: 100, w: 400, h: 300 },
  { title: "Desktop", appName: "desktop", x: 0, y: 0, w: 1280, h: 720 },
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function frameInfo({ settings, ...fields } = {}) {
  return {
    imageUrl: `frame/${LABEL}`,
    imageW: 2,
    imageH: 2,
    scaleFactor: 1,
    logicalW: 1280,
    logicalH: 720,
    isPrimary: true,
    mode: "area",
    windows: [],
    ...fields,
    settings: { ...SETTINGS, ...settings },
  };
}

/** An overlay window over a fake core, once the page has said it is ready. */
async function openOverlay({ info = {}, commands = {}, scheme, injected } = {}) {
  const opened = await openPage(browser.context, {
    label: LABEL,
    injected,
    commands: {
      get_frame_info: { ok: frameInfo(info) },
      overlay_ready: { ok: null },
      finish_capture: { ok: { path: null } },
      cancel_capture: { ok: null },
      "shell/emit": { ok: null },
      ...commands,
    },
    scheme: scheme ?? { [`frame/${LABEL}`]: { status: 200, bytes: PIXELS } },
  });
  await opened.host.waitFor((c) => c.name === "overlay_ready");
  return opened;
}

/** A layer's box in window pixels, or null when it is not shown. */
function box(page, layer) {
  return page.evaluate((name) => {
    const el = document.querySelector(`[data-layer="${name}"]`);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  }, layer);
}

const selection = (page) => box(page, "selection");
const text = (page, layer) => page.locator(`[data-layer="${layer}"]`).textContent();

async function drag(page, from, to, { button = "left" } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down({ button });
  await page.mouse.move(to.x, to.y, { steps: 2 });
  await page.mouse.up({ button });
}

/** Drags out a selection and checks it is there. */
async function select(page, rect) {
  await drag(page, { x: rect.x, y: rect.y }, { x: rect.x + rect.w, y: rect.y + rect.h });
  assert.deepEqual(await selection(page), rect);
}

/**
 * Calls recorded before the capture is cancelled. Cancelling is the last thing a
 * case does, so a call that was not made by then was not made at all.
 */
async function callsUntilCancel(page, host) {
  while (await selection(page)) await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await host.waitFor((c) => c.name === "cancel_capture");
  return host.calls.map((c) => c.name ?? c.route);
}

const finishes = (host) => host.calls.filter((c) => c.name === "finish_capture").map((c) => c.args);

describe("the overlay page loading its frame", TIMEOUT, () => {
  it("draws the frame over the window, logs the load and asks to be shown with focus on the primary", async () => {
    const { page, host, problems } = await openOverlay();
    const logged = await host.waitFor((c) => c.name === "shell/log");
    assert.match(
      logged.args.message,
      /^overlay overlay-0: view=1280x720 logical=1280x720 image=2x2 scale=1 load_ms=\d+$/,
    );
    assert.equal(logged.args.level, 3);
    assert.deepEqual(host.calls.find((c) => c.name === "overlay_ready").args, { focus: true });

    const frame = await page.evaluate(() => {
      const canvas = document.querySelector("canvas");
      const r = canvas.getBoundingClientRect();
      return [canvas.width, canvas.height, r.width, r.height];
    });
    assert.deepEqual(frame, [2, 2, 1280, 720]);
    assert.equal(await text(page, "pill"), "Drag to select an area · Esc to cancel");
    assert.deepEqual(await box(page, "dimmer"), { x: 0, y: 0, w: 1280, h: 720 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("on another monitor asks to be shown without focus and shows no instructions", async () => {
    const { page, host } = await openOverlay({ info: { isPrimary: false } });
    assert.deepEqual(host.calls.find((c) => c.name === "overlay_ready").args, { focus: false });
    assert.equal(await box(page, "pill"), null);
    await page.close();
  });

  it("shows a failed load in the banner, still gets shown and focused, and Escape cancels", async () => {
    const { page, host, problems } = await openOverlay({ scheme: {} });
    assert.deepEqual(host.calls.find((c) => c.name === "overlay_ready").args, { focus: true });
    const logged = host.calls.find((c) => c.name === "shell/log");
    assert.deepEqual(
      [logged.args.level, logged.args.message],
      [5, "overlay overlay-0 failed to load frame: Failed to load frame (404)"],
    );
    assert.equal(await page.getByRole("alert").textContent(), "Failed to load frame (404)");
    assert.equal(await box(page, "pill"), null);

    // a press on the banner only dismisses it
    const banner = await box(page, "banner");
    await page.mouse.click(banner.x + 5, banner.y + 5);
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal(await selection(page), null);
    assert.equal(
      host.calls.some((c) => c.name === "shell/emit"),
      false,
    );

    await page.keyboard.press("Escape");
    await host.waitFor((c) => c.name === "cancel_capture");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("dragging out a selection in area mode", TIMEOUT, () => {
  let page, host;
  before(async () => {
    ({ page, host } = await openOverlay());
  });
  after(() => page.close());

  it("leaves none after a click or a 2 px drag, but tells the other overlays", async () => {
    await page.mouse.click(300, 300);
    assert.equal(await selection(page), null);
    await drag(page, { x: 300, y: 300 }, { x: 302, y: 350 });
    assert.equal(await selection(page), null);
    const emitted = host.calls.filter((c) => c.name === "shell/emit").map((c) => c.args);
    assert.deepEqual(emitted, [
      { event: "overlay-activated", payload: LABEL },
      { event: "overlay-activated", payload: LABEL },
    ]);
  });

  it("shows the selection, its size and the action bar, and hides the instructions", async () => {
    await select(page, { x: 100, y: 100, w: 400, h: 300 });
    assert.equal(await text(page, "size-label"), "400 × 300");
    const label = await box(page, "size-label");
    assert.deepEqual([label.x, label.y, label.h], [100, 72, 22]);
    assert.equal(await box(page, "pill"), null);
    // its laid-out place: the box itself still scales in
    const bar = await page
      .getByRole("toolbar", { name: "Actions" })
      .evaluate((el) => [el.offsetLeft, el.offsetTop]);
    assert.deepEqual(bar, [334, 410]);
    const tips = await page
      .getByRole("toolbar", { name: "Actions" })
      .locator("button")
      .evaluateAll((bs) => bs.map((b) => b.title));
    assert.deepEqual(tips, [
      "Copy (Ctrl+C / Enter)",
      "Save (Ctrl+S)",
      "Save as… (Ctrl+⇧S)",
      "Pin to screen",
      "Close (Esc)",
    ]);
  });

  it("clamps the selection to the window", async () => {
    await drag(page, { x: 1200, y: 650 }, { x: 1500, y: 900 });
    assert.deepEqual(await selection(page), { x: 1200, y: 650, w: 80, h: 70 });
    await drag(page, { x: 60, y: 40 }, { x: -50, y: -70 });
    assert.deepEqual(await selection(page), { x: 0, y: 0, w: 60, h: 40 });
  });

  it("moves the rectangle being dragged out while Space is held, then grows it from there", async () => {
    await page.mouse.move(700, 100);
    await page.mouse.down();
    await page.mouse.move(800, 200);
    assert.deepEqual(await selection(page), { x: 700, y: 100, w: 100, h: 100 });
    assert.equal(await page.getByRole("toolbar").count(), 0);
    await page.keyboard.down("Space");
    await page.mouse.move(850, 220);
    assert.deepEqual(await selection(page), { x: 750, y: 120, w: 100, h: 100 });
    await page.keyboard.up("Space");
    await page.mouse.move(900, 300);
    await page.mouse.up();
    assert.deepEqual(await selection(page), { x: 750, y: 120, w: 150, h: 180 });
  });

  it("grows the rectangle again when the window lost the focus while Space was held", async () => {
    await page.mouse.move(700, 100);
    await page.mouse.down();
    await page.mouse.move(750, 150);
    await page.keyboard.down("Space");
    await page.mouse.move(770, 160);
    assert.deepEqual(await selection(page), { x: 720, y: 110, w: 50, h: 50 });
    // Space is let go in another window: this one sees the blur and no key-up
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await page.mouse.move(800, 230);
    await page.mouse.up();
    assert.deepEqual(await selection(page), { x: 720, y: 110, w: 80, h: 120 });
    await page.keyboard.up("Space");
  });

  it("moves the selection by dragging it and resizes it by edges and handles, with either button", async () => {
    await select(page, { x: 100, y: 100, w: 200, h: 100 });
    await drag(page, { x: 150, y: 150 }, { x: 250, y: 170 });
    assert.deepEqual(await selection(page), { x: 200, y: 120, w: 200, h: 100 });
    // the se handle, then the n edge band, then the w handle with the right button
    await drag(page, { x: 400, y: 220 }, { x: 420, y: 260 });
    assert.deepEqual(await selection(page), { x: 200, y: 120, w: 220, h: 140 });
    await drag(page, { x: 300, y: 120 }, { x: 300, y: 100 });
    assert.deepEqual(await selection(page), { x: 200, y: 100, w: 220, h: 160 });
    await drag(page, { x: 200, y: 180 }, { x: 150, y: 180 }, { button: "right" });
    assert.deepEqual(await selection(page), { x: 150, y: 100, w: 270, h: 160 });
  });
});

describe("picking a window in window mode", TIMEOUT, () => {
  let page;
  before(async () => {
    ({ page } = await openOverlay({ info: { mode: "window", windows: WINDOWS } }));
  });
  after(() => page.close());

  it("outlines the front window under the pointer", async () => {
    assert.equal(await text(page, "pill"), "Click a window or drag to select · Esc to cancel");
    await page.mouse.move(200, 200);
    assert.deepEqual(await box(page, "highlight"), { x: 100, y: 100, w: 400, h: 300 });
    await page.mouse.move(800, 600);
    assert.deepEqual(await box(page, "highlight"), { x: 0, y: 0, w: 1280, h: 720 });
  });

  it("selects the hovered window on a click or a 2 px drag, and an area on a real drag", async () => {
    await page.mouse.click(200, 200);
    assert.deepEqual(await selection(page), { x: 100, y: 100, w: 400, h: 300 });
    assert.equal(await box(page, "highlight"), null);
    await page.keyboard.press("Escape");

    await drag(page, { x: 800, y: 600 }, { x: 850, y: 602 });
    assert.deepEqual(await selection(page), { x: 0, y: 0, w: 1280, h: 720 });
    await page.keyboard.press("Escape");

    await drag(page, { x: 200, y: 200 }, { x: 260, y: 240 });
    assert.deepEqual(await selection(page), { x: 200, y: 200, w: 60, h: 40 });
  });
});

describe("window mode where the desktop tells no window positions", TIMEOUT, () => {
  it("says why no window is offered, and a drag still selects", async () => {
    const { page } = await openOverlay({
      info: { mode: "window", windows: [] },
      injected: { session: "wayland", windowPositions: false },
    });
    assert.equal(
      await text(page, "pill"),
      "Window capture needs the desktop to tell where windows are, and this one does not: drag to select · Esc to cancel",
    );
    await drag(page, { x: 200, y: 200 }, { x: 260, y: 240 });
    assert.deepEqual(await selection(page), { x: 200, y: 200, w: 60, h: 40 });
    await page.close();
  });
});

describe("the keyboard", TIMEOUT, () => {
  it("Escape drops the tool, then the selection, then cancels the capture", async () => {
    const { page, host } = await openOverlay();
    const cursor = () => page.evaluate(() => getComputedStyle(document.querySelector("#root > div")).cursor);
    await select(page, { x: 100, y: 100, w: 200, h: 100 });
    assert.equal(await cursor(), "default");
    await page.keyboard.press("p");
    assert.equal(await cursor(), "crosshair");
    await page.keyboard.press("Escape");
    assert.equal(await cursor(), "default");
    assert.notEqual(await selection(page), null);
    await page.keyboard.press("Escape");
    assert.equal(await selection(page), null);
    assert.equal(
      host.calls.some((c) => c.name === "cancel_capture"),
      false,
    );
    await page.keyboard.press("Escape");
    await host.waitFor((c) => c.name === "cancel_capture");
    await page.close();
  });

  it("arrow keys move the selection by 1, or 10 with Shift, and stop at the window edges", async () => {
    const { page } = await openOverlay();
    await page.keyboard.press("ArrowRight");
    assert.equal(await selection(page), null);
    await select(page, { x: 5, y: 100, w: 200, h: 600 });
    const moves = [
      ["ArrowLeft", { x: 4, y: 100 }],
      ["Shift+ArrowLeft", { x: 0, y: 100 }],
      ["ArrowRight", { x: 1, y: 100 }],
      ["Shift+ArrowDown", { x: 1, y: 110 }],
      ["Shift+ArrowDown", { x: 1, y: 120 }],
      ["ArrowDown", { x: 1, y: 120 }],
      ["ArrowUp", { x: 1, y: 119 }],
    ];
    for (const [key, at] of moves) {
      await page.keyboard.press(key);
      assert.deepEqual(await selection(page), { ...at, w: 200, h: 600 }, key);
    }
    await page.close();
  });

  for (const [setting, action] of [
    ["none", "copy"],
    ["copy", "copy"],
    ["save", "save"],
  ]) {
    it(`Enter with afterCaptureDefault "${setting}" finishes with "${action}"`, async () => {
      const { page, host } = await openOverlay({ info: { settings: { afterCaptureDefault: setting } } });
      await select(page, { x: 10, y: 20, w: 30, h: 40 });
      await page.keyboard.press("Enter");
      const call = await host.waitFor((c) => c.name === "finish_capture");
      assert.deepEqual(call.args, { rect: { x: 10, y: 20, w: 30, h: 40 }, action });
      assert.deepEqual(call.bytes, []);
      await page.close();
    });
  }

  it("finishes with Ctrl+C, Ctrl+S and Ctrl+Shift+S", async () => {
    for (const [keys, action] of [
      ["Control+c", "copy"],
      ["Control+s", "save"],
      ["Control+Shift+S", "save_as"],
    ]) {
      const { page, host } = await openOverlay();
      await select(page, { x: 10, y: 20, w: 30, h: 40 });
      await page.keyboard.press(keys);
      const call = await host.waitFor((c) => c.name === "finish_capture");
      assert.equal(call.args.action, action, keys);
      await page.close();
    }
  });
});

describe("finishing", TIMEOUT, () => {
  it("a selection resized to zero width stays, but neither Enter nor Copy finishes", async () => {
    const { page, host } = await openOverlay();
    await select(page, { x: 100, y: 100, w: 200, h: 100 });
    await drag(page, { x: 300, y: 150 }, { x: 100, y: 150 });
    assert.deepEqual(await selection(page), { x: 100, y: 100, w: 0, h: 100 });
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    assert.equal((await callsUntilCancel(page, host)).includes("finish_capture"), false);
    await page.close();
  });

  it("the action bar finishes, then only Close responds while the core works", async () => {
    const { page, host } = await openOverlay();
    await select(page, { x: 100, y: 100, w: 200, h: 100 });
    await page.getByRole("button", { name: "Pin to screen" }).click();
    await host.waitFor((c) => c.name === "finish_capture");
    const disabled = await page
      .getByRole("toolbar", { name: "Actions" })
      .locator("button")
      .evaluateAll((bs) => bs.map((b) => [b.getAttribute("aria-label"), b.disabled]));
    assert.deepEqual(disabled, [
      ["Copy", true],
      ["Save (Ctrl+S)", true],
      ["Save as… (Ctrl+⇧S)", true],
      ["Pin to screen", true],
      ["Close (Esc)", false],
    ]);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Close (Esc)" }).click();
    await host.waitFor((c) => c.name === "cancel_capture");
    assert.deepEqual(finishes(host), [{ rect: { x: 100, y: 100, w: 200, h: 100 }, action: "pin" }]);
    await page.close();
  });

  it("a failed finish shows the banner, logs, and lets the user try again", async () => {
    const { page, host } = await openOverlay({ commands: { finish_capture: { err: "Selection is empty" } } });
    await select(page, { x: 100, y: 100, w: 200, h: 100 });
    await page.getByRole("button", { name: "Save (Ctrl+S)" }).click();
    await page.getByRole("alert").waitFor();
    assert.equal(await page.getByRole("alert").textContent(), "Selection is empty");
    const logged = await host.waitFor((c) => c.name === "shell/log" && c.args.level === 5);
    assert.equal(logged.args.message, "finish_capture save failed: Selection is empty");

    await page.getByRole("alert").click();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(await selection(page), { x: 100, y: 100, w: 200, h: 100 });
    await page.keyboard.press("Enter");
    await page.getByRole("alert").waitFor();
    assert.deepEqual(
      finishes(host).map((a) => a.action),
      ["save", "copy"],
    );
    await page.close();
  });
});

describe("several monitors", TIMEOUT, () => {
  it("another overlay's activation clears this one, tool included; its own is ignored", async () => {
    const { page, host } = await openOverlay();
    const deliver = (payload) => page.evaluate((p) => window.__pictavoEvent("overlay-activated", p), payload);
    await select(page, { x: 100, y: 100, w: 200, h: 100 });
    await page.keyboard.press("r");
    await deliver(LABEL);
    assert.deepEqual(await selection(page), { x: 100, y: 100, w: 200, h: 100 });
    await deliver("overlay-1");
    assert.equal(await selection(page), null);
    assert.deepEqual(await box(page, "dimmer"), { x: 0, y: 0, w: 1280, h: 720 });
    // the tool went with the reset, so Escape cancels at once
    await page.keyboard.press("Escape");
    await host.waitFor((c) => c.name === "cancel_capture");
    await page.close();
  });
});
