import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage } from "./harness.mjs";

const TIMEOUT = { timeout: 30_000 };
const PIXELS = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Styles and content as the window shows them. */
function snapshot(page) {
  return page.evaluate(() => {
    const body = getComputedStyle(document.body);
    return {
      bodyClasses: [...document.body.classList],
      rootHtml: document.getElementById("root").innerHTML,
      heading: document.querySelector("#root h1")?.textContent,
      background: body.backgroundColor,
      color: body.color,
      overflow: body.overflow,
      userSelect: body.userSelect,
      font: body.fontFamily,
      fullHeight: document.body.getBoundingClientRect().height === innerHeight,
    };
  });
}

describe("a window labelled history-2", TIMEOUT, () => {
  let page, host, problems;
  before(async () => {
    ({ page, host, problems } = await openPage(browser.context, {
      label: "history-2",
      commands: {
        finish_capture: { ok: { path: "/home/u/Pictures/Pictavo/shot.png" } },
        get_settings: { err: "Settings store unavailable" },
      },
      scheme: {
        "frame/overlay-0": { status: 200, bytes: PIXELS },
        "frame/short": { status: 200, bytes: PIXELS.slice(1) },
        "frame/gone": { status: 404, text: "no frame" },
      },
    }));
  });

  it("shows the settings page as an app window and says so in the core's log", async () => {
    const logged = await host.waitFor((c) => c.name === "shell/log");
    assert.deepEqual(logged.args, {
      level: 3,
      message: "page settings ready, label=history-2",
      location: "settings",
    });
    assert.equal(logged.method, "POST");
    assert.equal(logged.headers["content-type"], "application/json");
    // the injected label is used as is: the page only logs and loads its settings
    await host.waitFor((c) => c.name === "get_settings");
    assert.deepEqual(host.calls.map((c) => c.name).sort(), ["get_settings", "shell/log"]);

    await page.getByText("Settings store unavailable").waitFor();
    const shown = await snapshot(page);
    assert.deepEqual(shown.bodyClasses, ["app"]);
    assert.equal(shown.background, "rgb(246, 246, 248)");
    assert.equal(shown.color, "rgb(23, 23, 28)");
    assert.match(shown.font, /^-apple-system, BlinkMacSystemFont, "Segoe UI", Inter/);
    assert.equal(shown.fullHeight, true);

    await page.emulateMedia({ colorScheme: "dark" });
    const dark = await snapshot(page);
    assert.equal(dark.background, "rgb(22, 22, 27)");
    assert.equal(dark.color, "rgb(236, 236, 241)");
    await page.emulateMedia({ colorScheme: "light" });
    assert.deepEqual(problems, []);
  });

  it("loads a frame into a canvas, or fails with the exact texts", async () => {
    const cases = [
      { path: "frame/overlay-0", expect: { pixels: PIXELS, width: 2, height: 2 } },
      { path: "frame/short", expect: { error: "Frame has 15 bytes, expected 16" } },
      { path: "frame/gone", expect: { error: "Failed to load frame (404)" } },
    ];
    for (const { path, expect } of cases) {
      const got = await page.evaluate(async (p) => {
        try {
          const canvas = await Pictavo.loadFrame(p, 2, 2);
          const data = canvas.getContext("2d").getImageData(0, 0, 2, 2).data;
          return { pixels: [...data], width: canvas.width, height: canvas.height };
        } catch (err) {
          return { error: Pictavo.errorText(err) };
        }
      }, path);
      assert.deepEqual(got, expect, path);
    }
    const routes = host.calls.filter((c) => c.route).map((c) => [c.route, c.method]);
    assert.deepEqual(
      routes,
      cases.map((c) => [c.path, "GET"]),
    );
  });

  it("sends commands over the channel and hands back results and error texts", async () => {
    const got = await page.evaluate(async () => {
      const finish = await Pictavo.api.finishCapture({ x: 1.5, y: 2, w: 30, h: 40 }, "save", {
        width: 1,
        height: 1,
        patches: [{ x: 0, y: 0, w: 1, h: 1 }],
        pixels: new Uint8Array([137, 80, 78, 71]),
      });
      const failure = await Pictavo.api.getSettings().then(
        () => "resolved",
        (err) => Pictavo.errorText(err),
      );
      const unknown = await Pictavo.api.checkScreenPermission().catch((err) => err);
      return { finish, failure, unknown };
    });
    assert.deepEqual(got, {
      finish: { path: "/home/u/Pictures/Pictavo/shot.png" },
      failure: "Settings store unavailable",
      unknown: "unknown command check_screen_permission",
    });
    const finish = host.calls.find((c) => c.name === "finish_capture");
    assert.equal(
      finish.headers["x-args"],
      '{"rect":{"x":1.5,"y":2,"w":30,"h":40},"action":"save","format":"rgba","width":1,"height":1,"patches":[[0,0,1,1]]}',
    );
    assert.equal(finish.headers["content-type"], "application/octet-stream");
    assert.deepEqual(finish.bytes, [137, 80, 78, 71]);
  });

  it("delivers core events to local listeners until they unlisten", async () => {
    const got = await page.evaluate(() => {
      const seen = [];
      const core = (event, payload) => window.__pictavoEvent && window.__pictavoEvent(event, payload);
      const stop = Pictavo.shell.listen("overlay-activated", (label) => seen.push(label));
      core("overlay-activated", "overlay-1");
      core("other", "x");
      stop();
      core("overlay-activated", "overlay-2");
      return seen;
    });
    assert.deepEqual(got, ["overlay-1"]);
    assert.equal(
      host.calls.some((c) => c.name === "shell/emit"),
      false,
    );
  });
});

describe("a window without an injected label", TIMEOUT, () => {
  it("asks the shell for it; a bare overlay- label gets the transparent overlay page", async () => {
    const { page, host, problems } = await openPage(browser.context, {
      label: null,
      commands: { "shell/label": { ok: "overlay-" } },
    });
    // the overlay page asks for its frame, which this fake core does not know
    const logged = await host.waitFor((c) => c.name === "shell/log");
    assert.deepEqual(
      host.calls.slice(0, 3).map((c) => c.name),
      ["shell/label", "get_frame_info", "shell/log"],
    );
    assert.deepEqual(logged.args, {
      level: 5,
      message: "overlay overlay- failed to load frame: unknown command get_frame_info",
      location: "overlay",
    });

    const shown = await snapshot(page);
    assert.deepEqual(shown.bodyClasses, ["overlay"]);
    assert.equal(shown.background, "rgba(0, 0, 0, 0)");
    assert.equal(shown.overflow, "hidden");
    assert.equal(shown.userSelect, "none");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("a spare window", TIMEOUT, () => {
  it("waits without a call until the core gives it its label, then starts as that window", async () => {
    const { page, host, problems } = await openPage(browser.context, { label: "spare" });
    await page.waitForFunction(() => typeof window.__pictavoAssign === "function");
    assert.deepEqual(host.calls, []);

    await page.evaluate(() => window.__pictavoAssign("overlay-0"));
    const logged = await host.waitFor((c) => c.name === "shell/log");
    assert.equal(
      logged.args.message,
      "overlay overlay-0 failed to load frame: unknown command get_frame_info",
    );
    assert.equal(await page.evaluate(() => window.__pictavoAssign), undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the built bundle", () => {
  it("is three files, the script classic and referenced relatively", async () => {
    const dist = fileURLToPath(new URL("../../dist/", import.meta.url));
    assert.deepEqual((await readdir(dist)).sort(), ["index.css", "index.html", "index.js"]);
    const html = await readFile(`${dist}index.html`, "utf8");
    const tags = html.match(/<(script|link)\b[^>]*>/g);
    assert.deepEqual(tags, [
      '<link rel="stylesheet" href="./index.css" />',
      '<script defer src="./index.js">',
    ]);
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
    const js = await readFile(`${dist}index.js`, "utf8");
    assert.doesNotMatch(js, /\bimport\s*\(|^import\s|^export\s/m);
  });
});
