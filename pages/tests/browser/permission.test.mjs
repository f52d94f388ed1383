import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./harness.mjs";

const TIMEOUT = { timeout: 30_000 };
const NOTE = "Permission granted. Restart Pictavo to start capturing.";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const named = (name) => (c) => c.name === name;

describe("the permission window", TIMEOUT, () => {
  it("asks again on focus, keeps the last answer when the check fails, and runs its buttons", async () => {
    const { page, host, problems } = await openPage(browser.context, {
      label: "permission",
      commands: {
        check_screen_permission: { ok: false },
        request_screen_permission: { ok: true },
        restart_app: { ok: null },
      },
    });
    await page.getByRole("heading", { name: "Allow Pictavo to record the screen" }).waitFor();
    await host.waitFor(named("check_screen_permission"));
    const steps = await page.locator("ol li").allTextContents();
    assert.deepEqual(steps, [
      "Click Open System Settings.",
      "Go to Privacy & Security → Screen & System Audio Recording.",
      "Turn on Pictavo.",
      "Come back and click Restart Pictavo.",
    ]);
    assert.equal(await page.getByText(NOTE).count(), 0);

    // granted in the system settings, then back to this window
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
    host.commands.check_screen_permission = { ok: true };
    await focus();
    await page.getByText(NOTE).waitFor();

    host.commands.check_screen_permission = { err: "not available" };
    await focus();
    await host.waitFor(
      (c) => c.name === "shell/log" && c.args.message === "permission check failed: not available",
    );
    assert.equal(await page.getByText(NOTE).count(), 1);

    await page.getByRole("button", { name: "Open System Settings" }).click();
    await host.waitFor(named("request_screen_permission"));
    await page.getByRole("button", { name: "Restart Pictavo" }).click();
    await host.waitFor(named("restart_app"));
    assert.deepEqual(problems, []);
    await page.close();
  });
});
