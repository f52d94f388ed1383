import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, settle } from "./harness.mjs";

const TIMEOUT = { timeout: 30_000 };

// 2 × 1 pixels, one red and one blue
const PNG = [
  ...Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQv8BD/kD/YURmXYAAAAASUVORK5CYII=",
    "base64",
  ),
];

const NEW = {
  id: "new-1",
  path: "/home/u/Pictures/Pictavo/b.png",
  width: 1920,
  height: 1080,
  createdAt: "2025-03-07T09:05:02.123456700+01:00",
};
const OLD = {
  id: "old-2",
  path: "/home/u/Pictures/Pictavo/a.jpg",
  width: 640,
  height: 480,
  createdAt: "2024-12-31T23:59:59+00:00",
};
const OLD_TIME = Date.UTC(2024, 11, 31, 23, 59, 59);

let browser;
before(async () => {
  browser = await launchBrowser();
  // time flows as usual until a test pauses it
  await browser.context.clock.install();
});
after(async () => {
  await browser?.close();
});

/** The history window over a core whose list is `list` until a test changes it. */
async function openHistory(commands = {}, scheme = {}) {
  const opened = await openPage(browser.context, {
    label: "history",
    commands: {
      list_history: { ok: [NEW, OLD] },
      open_history_item: { ok: null },
      copy_history_item: { ok: null },
      reveal_in_folder: { ok: null },
      delete_history_item: { ok: null },
      open_save_folder: { ok: null },
      ...commands,
    },
    scheme,
  });
  const { page, host } = opened;
  await page.getByRole("heading", { name: "History" }).waitFor();
  const tiles = page.getByRole("listitem");
  return {
    ...opened,
    tiles,
    tileButton: (index, name) => tiles.nth(index).getByRole("button", { name, exact: true }),
    notice: page.getByRole("status"),
    error: page.getByRole("alert"),
    focusWindow: () => page.evaluate(() => window.dispatchEvent(new Event("focus"))),
    listings: () => host.calls.filter((c) => c.name === "list_history").length,
    itemCalls: () => host.calls.filter((c) => c.args?.id !== undefined).map((c) => [c.name, c.args.id]),
  };
}

/** Pauses the page clock for the rest of `body`, then lets time flow again. */
async function withPausedClock(page, body) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  try {
    await body();
  } finally {
    await page.clock.resume();
  }
}

describe("the history page", TIMEOUT, () => {
  it("shows a tile per item: the image from the scheme, local date and time, the size", async () => {
    const { page, host, tiles, problems } = await openHistory(
      {},
      {
        "hist/new-1": { status: 200, bytes: PNG, headers: { "content-type": "image/png" } },
        "hist/old-2": { status: 404, text: "History item not found" },
      },
    );
    await tiles.nth(1).waitFor();
    const expected = await page.evaluate(
      ([a, b]) => [new Date(a).toLocaleString(), new Date(b).toLocaleString()],
      [Date.UTC(2025, 2, 7, 8, 5, 2, 123), OLD_TIME],
    );
    assert.deepEqual(
      await tiles.evaluateAll((all) => all.map((li) => li.getAttribute("aria-label"))),
      expected,
    );
    assert.deepEqual(await tiles.allInnerTexts(), [
      `${expected[0]}\n1920 × 1080`,
      `${expected[1]}\n640 × 480`,
    ]);

    await host.waitFor((c) => c.route === "hist/old-2");
    await page.waitForFunction(() => document.querySelector("li img")?.naturalWidth === 2);
    const image = await page.locator("li img").evaluate((img) => ({
      src: img.getAttribute("src"),
      alt: img.getAttribute("alt"),
      loading: img.loading,
      fit: getComputedStyle(img).objectFit,
    }));
    assert.deepEqual(image, { src: "qvx://localhost/hist/new-1", alt: "", loading: "lazy", fit: "contain" });
    // the missing file leaves the second tile an empty checkerboard, still usable
    await page.waitForFunction(() => document.querySelectorAll("li img").length === 1);
    assert.equal(await tiles.nth(1).getByRole("button", { name: "Double-click to open" }).count(), 1);
    // the 404 of the missing file is the only complaint
    assert.deepEqual(
      problems.filter((p) => !p.includes("404")),
      [],
    );
    await page.close();
  });

  it("runs each tile command with the item's id; a double-click or Enter on the image opens", async () => {
    const { page, host, tileButton, tiles, itemCalls } = await openHistory();
    await tiles.nth(1).waitFor();
    for (const name of ["Open", "Copy", "Show in folder", "Delete file"]) await tileButton(1, name).click();
    const thumbnail = tiles.nth(0).getByRole("button", { name: "Double-click to open" });
    await thumbnail.click();
    await thumbnail.dblclick();
    await thumbnail.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Open save folder" }).press("Space");
    await host.waitFor((c) => c.name === "open_save_folder");
    assert.deepEqual(itemCalls(), [
      ["open_history_item", "old-2"],
      ["copy_history_item", "old-2"],
      ["reveal_in_folder", "old-2"],
      ["delete_history_item", "old-2"],
      // a single click does nothing; the double-click and the key each open once
      ["open_history_item", "new-1"],
      ["open_history_item", "new-1"],
    ]);
    await page.close();
  });

  it("shows Copied for 1500 ms from each success, and an error beside it", async () => {
    const { page, host, tileButton, tiles, notice, error } = await openHistory();
    await tiles.nth(0).waitFor();
    await withPausedClock(page, async () => {
      await tileButton(0, "Copy").click();
      await notice.waitFor();
      assert.equal(await notice.innerText(), "Copied");
      assert.match(
        await notice.evaluate((el) => getComputedStyle(el).color),
        /^oklch\(0\.627 0\.194 149\.214/,
      );
      await page.clock.runFor(1000);
      await tileButton(1, "Copy").click();
      await host.waitFor((c) => c.name === "copy_history_item" && c.args.id === "old-2");
      await settle(page); // the second copy's answer taken in before the clock moves on
      // the first copy's timer still ends the notice, 500 ms after the second copy
      await page.clock.runFor(499);
      assert.equal(await notice.count(), 1);
      await page.clock.runFor(1);
      assert.equal(await notice.count(), 0);

      await tileButton(0, "Copy").click();
      await notice.waitFor();
      host.commands.copy_history_item = { err: "Clipboard error: no display" };
      await page.clock.runFor(200);
      await tileButton(0, "Copy").click();
      await error.waitFor();
      assert.deepEqual(
        [await notice.innerText(), await error.innerText()],
        ["Copied", "Clipboard error: no display"],
      );
      assert.match(await error.evaluate((el) => getComputedStyle(el).color), /^oklch\(0\.637 0\.237 25\.331/);
      await page.clock.runFor(1300);
      assert.equal(await notice.count(), 0);
      assert.equal(await error.innerText(), "Clipboard error: no display");
    });
    await page.close();
  });

  it("a failed first load keeps Loading… and shows the error until the next action", async () => {
    const { page, host, tiles, error, focusWindow, listings } = await openHistory({
      list_history: { err: "History lock poisoned" },
    });
    await error.waitFor();
    assert.equal(await error.innerText(), "History lock poisoned");
    assert.equal(await page.locator("main").innerText(), "Loading…");

    // the next focus tries again; its success leaves the error in place
    host.commands.list_history = { ok: [NEW] };
    await focusWindow();
    await tiles.nth(0).waitFor();
    assert.equal(listings(), 2);
    assert.equal(await error.innerText(), "History lock poisoned");

    await page.getByRole("button", { name: "Open save folder" }).click();
    await host.waitFor((c) => c.name === "open_save_folder");
    await error.waitFor({ state: "detached" });
    await page.close();
  });

  it("shows the empty-state text for an empty history, and new items when the window comes to the front", async () => {
    const { page, host, tiles, focusWindow } = await openHistory({ list_history: { ok: [] } });
    const empty = page.getByText("No screenshots yet. Press your capture shortcut to take one.");
    await empty.waitFor();
    assert.equal(await page.getByRole("list").count(), 0);

    host.commands.list_history = { ok: [NEW] };
    await focusWindow();
    await tiles.nth(0).waitFor();
    assert.equal(await empty.count(), 0);
    await page.close();
  });

  it("reloads the list after a delete; a refused delete keeps the tile and shows the error", async () => {
    let stored = [NEW, OLD];
    const { page, host, tiles, tileButton, error, listings } = await openHistory({
      list_history: () => ({ ok: stored }),
      delete_history_item: ({ id }) => {
        stored = stored.filter((item) => item.id !== id);
        return { ok: null };
      },
    });
    await tiles.nth(1).waitFor();
    await tileButton(0, "Delete file").click();
    await page.waitForFunction(() => document.querySelectorAll("li").length === 1);
    assert.equal(listings(), 2);
    const oldText = await page.evaluate((t) => new Date(t).toLocaleString(), OLD_TIME);
    assert.equal(await tiles.nth(0).getAttribute("aria-label"), oldText);

    host.commands.delete_history_item = { err: "Permission denied (os error 13)" };
    await tileButton(0, "Delete file").click();
    await error.waitFor();
    assert.equal(await error.innerText(), "Permission denied (os error 13)");
    assert.equal(await tiles.count(), 1);
    assert.equal(listings(), 2);
    await page.close();
  });

  it("asks again for a thumbnail that failed, once the list is reloaded", async () => {
    const { page, host, tiles, focusWindow, listings } = await openHistory({ list_history: { ok: [NEW] } });
    await tiles.nth(0).waitFor();
    await host.waitFor((c) => c.route === "hist/new-1");
    await page.waitForFunction(() => document.querySelectorAll("li img").length === 0);

    // the file is back by the time the window comes to the front again
    host.scheme["hist/new-1"] = { status: 200, bytes: PNG, headers: { "content-type": "image/png" } };
    await focusWindow();
    await page.waitForFunction(() => document.querySelector("li img")?.naturalWidth === 2);
    assert.equal(listings(), 2);
    assert.equal(host.calls.filter((c) => c.route === "hist/new-1").length, 2);
    await page.close();
  });

  it("follows the light and dark schemes", async () => {
    const { page, tiles } = await openHistory();
    await tiles.nth(0).waitFor();
    const tile = () => tiles.nth(0).evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(await tile(), "rgb(255, 255, 255)");
    await page.emulateMedia({ colorScheme: "dark" });
    // white at 5%; the engine spells the mix with rounding noise in the hue
    assert.match(await tile(), /^oklab\(.* \/ 0\.05\)$/);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      "rgb(22, 22, 27)",
    );
    await page.close();
  });
});
