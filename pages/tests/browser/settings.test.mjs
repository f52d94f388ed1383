import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage } from "./harness.mjs";

const TIMEOUT = { timeout: 30_000 };

const STORED = {
  hotkeyArea: "PrintScreen",
  hotkeyFullscreen: "CmdOrCtrl+Shift+1",
  hotkeyWindow: "CmdOrCtrl+Shift+7",
  saveFolder: "/home/u/Pictures/Pictavo",
  fileNamePattern: "Pictavo {YYYY-MM-DD} at {HH.mm.ss}",
  format: "jpg",
  jpgQuality: 75,
  afterCaptureDefault: "copy",
  autoSaveCopies: true,
  launchAtLogin: false,
  showSizeLabel: true,
  defaultColor: "#FF3B30",
  defaultStroke: 4,
};

let browser;
before(async () => {
  browser = await launchBrowser();
  // time flows as usual until a test pauses it
  await browser.context.clock.install();
});
after(async () => {
  await browser?.close();
});

/** The settings window over a core that stores whatever it is sent, unless told otherwise. */
async function openSettings(commands = {}, { session } = {}) {
  const opened = await openPage(browser.context, {
    label: "settings",
    session,
    commands: {
      get_settings: { ok: STORED },
      set_settings: ({ settings }) => ({ ok: settings }),
      ...commands,
    },
  });
  const { page } = opened;
  await page.getByRole("heading", { name: "Pictavo settings" }).waitFor();
  const button = (name) => page.getByRole("button", { name, exact: true });
  return {
    ...opened,
    button,
    hotkey: (row) => page.getByRole("button", { name: new RegExp(`^${row} `) }),
    status: page.getByRole("status"),
    /** [Revert enabled, Save enabled] */
    buttons: async () => [await button("Revert").isEnabled(), await button("Save").isEnabled()],
    sent: async (host) => (await host.waitFor((c) => c.name === "set_settings")).args.settings,
  };
}

describe("the settings page", TIMEOUT, () => {
  it("shows every section and row of the loaded record, clean", async () => {
    const { page, hotkey, buttons, problems } = await openSettings();
    const text = await page.locator("#root").innerText();
    for (const part of [
      "SHORTCUTS",
      "SAVING",
      "EDITOR",
      "SYSTEM",
      "Changes apply when you click Save.",
      "Desktops often bind PrintScreen to their own screenshot tool. When it is taken as Pictavo starts, area captures use Ctrl+Shift+2 until Pictavo quits",
      "Tokens: {YYYY} {MM} {DD} {HH} {mm} {ss}",
      "Keep a copy in History when copying",
      "Show selection size",
      "Launch Pictavo at login",
    ]) {
      assert.ok(text.includes(part), part);
    }
    assert.equal(await hotkey("Capture area").innerText(), "PrintScreen");
    assert.equal(await hotkey("Capture full screen").innerText(), "Ctrl+Shift+1");
    assert.equal(await hotkey("Capture window").innerText(), "Ctrl+Shift+7");
    assert.equal(await page.getByLabel("Save folder").inputValue(), STORED.saveFolder);
    assert.equal(await page.getByLabel("File name").inputValue(), STORED.fileNamePattern);
    assert.equal(await page.getByLabel("Format").inputValue(), "jpg");
    assert.equal(await page.getByRole("slider", { name: "Quality" }).inputValue(), "75");
    assert.equal(await page.getByLabel("Enter key").inputValue(), "copy");
    assert.equal(await page.getByLabel("Default stroke").inputValue(), "4");
    assert.equal(await page.getByRole("button", { name: "#FF3B30" }).getAttribute("aria-pressed"), "true");
    const switches = await page
      .getByRole("switch")
      .evaluateAll((all) => all.map((s) => s.getAttribute("aria-checked")));
    assert.deepEqual(switches, ["true", "true", "false"]);
    assert.deepEqual(await buttons(), [false, false]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("on a Wayland session the shortcut note tells which commands to bind in the desktop", async () => {
    const { page, problems } = await openSettings({}, { session: "wayland" });
    const text = await page.locator("#root").innerText();
    assert.ok(text.includes("On Wayland, Pictavo cannot listen for keys itself."), text);
    for (const mode of ["area", "fullscreen", "window"]) {
      assert.ok(text.includes(`pictavo --capture ${mode}`), mode);
    }
    assert.ok(!text.includes("Ctrl+Shift+2"));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("on a Wayland session each command has a Copy button that puts it on the clipboard", async () => {
    let copies = 0;
    const { page, host, status, problems } = await openSettings(
      // the first copy fails, as the clipboard may: the error shows, the next copy clears it
      { copy_text: () => (++copies === 1 ? { err: "Clipboard error: no seat" } : { ok: null }) },
      { session: "wayland" },
    );
    const list = page.getByRole("list", { name: "Commands for desktop shortcuts" });
    assert.deepEqual(await list.locator("code").allInnerTexts(), [
      "pictavo --capture area",
      "pictavo --capture fullscreen",
      "pictavo --capture window",
    ]);
    const copy = page.getByRole("button", { name: "Copy pictavo --capture fullscreen" });
    await copy.click();
    await status.filter({ hasText: "Clipboard error: no seat" }).waitFor();
    await copy.click();
    await status.filter({ hasText: "Copied “pictavo --capture fullscreen”" }).waitFor();
    const sent = await host.waitForCount((c) => c.name === "copy_text", 2);
    assert.deepEqual(
      sent.map((c) => c.args),
      [{ text: "pictavo --capture fullscreen" }, { text: "pictavo --capture fullscreen" }],
    );
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("records a hotkey: lone modifiers and other keys are swallowed, Escape keeps the old value", async () => {
    const { page, host, hotkey, button, buttons } = await openSettings();
    const field = hotkey("Capture window");
    await field.click();
    assert.equal(await field.innerText(), "Press keys… (Esc)");
    assert.equal(await field.getAttribute("aria-pressed"), "true");

    // nothing of this is recorded, and Tab does not even move the focus
    for (const key of ["Shift", "Control", "Tab", "Minus", "Numpad4", "Enter"])
      await page.keyboard.press(key);
    assert.equal(await field.innerText(), "Press keys… (Esc)");
    assert.equal(await page.evaluate(() => document.activeElement.id), "hotkeyWindow");

    await page.keyboard.press("Escape");
    assert.equal(await field.innerText(), "Ctrl+Shift+7");
    assert.deepEqual(await buttons(), [false, false]);

    // starting another field replaces the current one; clicking it again stops
    await field.click();
    await hotkey("Capture area").click();
    assert.equal(await field.innerText(), "Ctrl+Shift+7");
    await hotkey("Capture area").click();
    assert.equal(await hotkey("Capture area").innerText(), "PrintScreen");

    // keyboard only: the field is reached by Tab from the row above and started with Enter
    await hotkey("Capture full screen").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Clear");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    assert.equal(await field.innerText(), "Press keys… (Esc)");
    await page.keyboard.press("Control+Shift+KeyA");
    assert.equal(await field.innerText(), "Ctrl+Shift+A");
    assert.equal(await field.getAttribute("aria-pressed"), "false");
    assert.deepEqual(await buttons(), [true, true]);

    await button("Save").click();
    const sent = await host.waitFor((c) => c.name === "set_settings");
    assert.deepEqual(sent.args.settings, { ...STORED, hotkeyWindow: "CmdOrCtrl+Shift+A" });
    await page.close();
  });

  it("Space and a bare PrintScreen are recorded without pressing the focused button again", async () => {
    const { page, hotkey } = await openSettings();
    const field = hotkey("Capture full screen");
    await field.focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Alt+Space");
    assert.equal(await field.innerText(), "Alt+Space");
    await page.keyboard.press("Enter");
    await page.keyboard.press("PrintScreen");
    assert.equal(await field.innerText(), "PrintScreen");
    await page.close();
  });

  it("Clear shows Not set and enables Save; Revert brings the value back", async () => {
    const { page, hotkey, button, buttons } = await openSettings();
    await page.getByRole("button", { name: "Clear Capture area" }).click();
    assert.equal(await hotkey("Capture area").innerText(), "Not set");
    assert.equal(await page.getByRole("button", { name: "Clear Capture area" }).count(), 0);
    assert.deepEqual(await buttons(), [true, true]);
    await button("Revert").click();
    assert.equal(await hotkey("Capture area").innerText(), "PrintScreen");
    assert.deepEqual(await buttons(), [false, false]);
    await page.close();
  });

  it("typing the old file name back makes the page clean again", async () => {
    const { page, buttons } = await openSettings();
    const name = page.getByLabel("File name");
    await name.fill("Shot {HH}");
    assert.deepEqual(await buttons(), [true, true]);
    await name.fill(STORED.fileNamePattern);
    assert.deepEqual(await buttons(), [false, false]);
    await page.close();
  });

  it("PNG hides the quality slider but keeps the quality in the record", async () => {
    const { page, host, button, sent } = await openSettings();
    await page.getByRole("slider", { name: "Quality" }).fill("42");
    await page.getByLabel("Format").selectOption("PNG");
    assert.equal(await page.getByRole("slider", { name: "Quality" }).count(), 0);
    await button("Save").click();
    assert.deepEqual(await sent(host), { ...STORED, format: "png", jpgQuality: 42 });
    await page.close();
  });

  it("edits the other controls into the record", async () => {
    const { page, host, button, sent } = await openSettings();
    await page.getByLabel("Enter key").selectOption("Copy (default)");
    await page.getByLabel("Default stroke").selectOption("Large");
    await page.getByRole("button", { name: "#0A84FF" }).click();
    // a click on the row's text flips the switch just like one on the switch itself
    await page.getByText("Launch Pictavo at login").click();
    await page.getByRole("switch", { name: "Show selection size" }).focus();
    await page.keyboard.press("Space");
    assert.equal(
      await page.getByRole("switch", { name: "Show selection size" }).getAttribute("aria-checked"),
      "false",
    );
    await button("Save").click();
    assert.deepEqual(await sent(host), {
      ...STORED,
      afterCaptureDefault: "none",
      defaultStroke: 8,
      defaultColor: "#0A84FF",
      launchAtLogin: true,
      showSizeLabel: false,
    });
    await page.close();
  });

  it("shows the record as stored, and Settings saved for 1800 ms", async () => {
    const stored = { ...STORED, fileNamePattern: "Pictavo {YYYY-MM-DD} at {HH.mm.ss}" };
    const { page, status, buttons } = await openSettings({ set_settings: { ok: stored } });
    await page.getByLabel("File name").fill("   ");
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    try {
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await page.getByText("Settings saved").waitFor();
      assert.equal(await page.getByLabel("File name").inputValue(), stored.fileNamePattern);
      assert.deepEqual(await buttons(), [false, false]);
      assert.match(
        await status.evaluate((el) => getComputedStyle(el).color),
        /^oklch\(0\.627 0\.194 149\.214/,
      );
      await page.clock.runFor(1799);
      assert.equal(await status.innerText(), "Settings saved");
      await page.clock.runFor(1);
      assert.equal(await status.innerText(), "");
    } finally {
      await page.clock.resume();
    }
    await page.close();
  });

  it("shows the core's refusal in red and keeps the edits for another try", async () => {
    const refusal = 'Shortcut "CmdOrCtrl+Shift+A" is unavailable: taken by another program';
    const { page, host, hotkey, button, buttons, status } = await openSettings({
      set_settings: { err: refusal },
    });
    await hotkey("Capture window").click();
    await page.keyboard.press("Control+Shift+KeyA");
    await button("Save").click();
    await page.getByText(refusal).waitFor();
    assert.match(await status.evaluate((el) => getComputedStyle(el).color), /^oklch\(0\.637 0\.237 25\.331/);
    assert.equal(await hotkey("Capture window").innerText(), "Ctrl+Shift+A");
    assert.deepEqual(await buttons(), [true, true]);

    // the next save starts without the old error
    host.commands.set_settings = ({ settings }) => ({ ok: settings });
    await button("Save").click();
    await page.getByText("Settings saved").waitFor();
    assert.equal(await page.getByText(refusal).count(), 0);
    await page.close();
  });

  it("chooses the save folder through the directory dialog; a cancelled dialog changes nothing", async () => {
    const { page, host, button, buttons } = await openSettings({ "shell/open_directory": { ok: null } });
    await button("Choose…").click();
    const asked = await host.waitFor((c) => c.name === "shell/open_directory");
    assert.deepEqual(asked.args, { defaultPath: STORED.saveFolder });
    assert.equal(await page.getByLabel("Save folder").inputValue(), STORED.saveFolder);
    assert.deepEqual(await buttons(), [false, false]);

    host.commands["shell/open_directory"] = { ok: "/mnt/shots" };
    await button("Choose…").click();
    await page.waitForFunction(() => document.getElementById("saveFolder").value === "/mnt/shots");
    assert.deepEqual(await buttons(), [true, true]);
    await page.close();
  });

  it("a failed load stays on one line showing the error", async () => {
    const { page, problems } = await openPage(browser.context, {
      label: "settings",
      commands: { get_settings: { err: "Settings lock poisoned" } },
    });
    await page.getByText("Settings lock poisoned").waitFor();
    assert.equal(await page.locator("#root").innerText(), "Settings lock poisoned");
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("follows the light and dark schemes", async () => {
    const { page } = await openSettings();
    const look = () =>
      page.evaluate(() => {
        const bg = (el) => getComputedStyle(el).backgroundColor;
        return {
          card: bg(document.querySelector("section")),
          save: bg([...document.querySelectorAll("footer button")].at(-1)),
          body: bg(document.body),
        };
      });
    assert.deepEqual(await look(), {
      card: "rgb(255, 255, 255)",
      save: "oklch(0.205 0 none)",
      body: "rgb(246, 246, 248)",
    });
    await page.emulateMedia({ colorScheme: "dark" });
    const { card, ...rest } = await look();
    // white at 4%; the engine spells the mix with rounding noise in the hue
    assert.match(card, /^oklab\(.* \/ 0\.04\)$/);
    assert.deepEqual(rest, { save: "rgb(255, 255, 255)", body: "rgb(22, 22, 27)" });
    await page.close();
  });
});
