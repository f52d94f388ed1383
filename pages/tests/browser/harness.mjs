// Runs the built bundle in Debian's chromium behind a fake core: the bundle is
// served from an http origin and the core's channel and image scheme are
// answered by a table kept on the Node side, which records every call.

import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const DIST = fileURLToPath(new URL("../../dist/", import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
export const ORIGIN = "http://pictavo.test";

// The policy the core sends with the bundle, so a violation fails the tests here too.
const CSP =
  "default-src 'self' ipc: http://ipc.localhost; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob: qvx: http://qvx.localhost; " +
  "connect-src 'self' ipc: http://ipc.localhost qvx: http://qvx.localhost";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// The fake core of each open page, for what the web view loads by itself from
// the image scheme (history thumbnails) rather than through fetch.
const hostsByPage = new WeakMap();

export async function launchBrowser() {
  if (!existsSync(join(DIST, "index.html"))) throw new Error(`no bundle in ${DIST}: run npm run build first`);
  const profile = await mkdtemp(join(tmpdir(), "pictavo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
  });
  // Only the three bundle files exist; anything else the page asks for is a bug.
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    const file = url.pathname.slice(1);
    if (url.origin === ORIGIN && ["index.html", "index.js", "index.css"].includes(file)) {
      await route.fulfill({
        status: 200,
        headers: { "content-type": TYPES[extname(file)], "content-security-policy": CSP },
        body: await readFile(join(DIST, file)),
      });
    } else if (url.protocol === "qvx:" && hostsByPage.has(route.request().frame().page())) {
      const host = hostsByPage.get(route.request().frame().page());
      const answer = host.handle({ url: route.request().url(), method: route.request().method() });
      await route.fulfill({
        status: answer.status,
        headers: answer.headers,
        body: answer.bytes ? Buffer.from(answer.bytes) : answer.text,
      });
    } else {
      await route.abort();
    }
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The core as the page sees it. `commands` maps a command or shell operation to
 * its answer: { ok: value } or { err: value }, or to a function of the call's
 * arguments giving that answer. `scheme` maps an image route to
 * { status, bytes } or { status, text }.
 */
export class FakeHost {
  calls = [];
  #waiters = [];

  constructor({ commands = {}, scheme = {} } = {}) {
    this.commands = { "shell/log": { ok: null }, ...commands };
    this.scheme = scheme;
  }

  handle({ url, method, headers, text, bytes }) {
    const ipc = /^ipc:\/\/localhost\/(.*)$/.exec(url);
    const call = ipc
      ? {
          name: ipc[1],
          method,
          headers,
          args: ipc[1] === "finish_capture" ? JSON.parse(headers["x-args"] ?? "null") : JSON.parse(text),
          bytes,
        }
      : { route: url.replace(/^qvx:\/\/localhost\//, ""), method };
    this.calls.push(call);
    this.#waiters = this.#waiters.filter((w) => !(w.match(call) && (w.resolve(call), true)));
    if (!ipc) {
      const answer = this.scheme[call.route] ?? { status: 404, text: "not found" };
      return { headers: { "content-type": "application/octet-stream" }, ...answer };
    }
    const entry = this.commands[call.name] ?? { err: `unknown command ${call.name}` };
    const answer = typeof entry === "function" ? entry(call.args) : entry;
    return {
      status: "ok" in answer ? 200 : 400,
      headers: { "content-type": "application/json", "access-control-allow-origin": "*" },
      text: JSON.stringify("ok" in answer ? answer.ok : answer.err),
    };
  }

  /** Resolves with the first recorded call, past or future, that matches. */
  waitFor(match, timeoutMs = 10_000) {
    const seen = this.calls.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`no matching call; calls: ${JSON.stringify(this.calls)}`)),
        timeoutMs,
      );
      this.#waiters.push({ match, resolve: (call) => (clearTimeout(timer), resolve(call)) });
    });
  }

  /** Resolves with all matching calls once there are at least `count` of them. */
  async waitForCount(match, count, timeoutMs = 10_000) {
    await this.waitFor(() => this.calls.filter(match).length >= count, timeoutMs);
    return this.calls.filter(match);
  }
}

/**
 * Runs in the page before the bundle: what the core injects, plus the fake channel.
 * Bodies cross the channel as base64: an array of numbers is serialised element by
 * element, which takes seconds for a frame of a few hundred thousand bytes.
 */
function installFakeCore({ label, session, injected }) {
  if (label !== null)
    window.__PICTAVO__ = Object.freeze({ label, ...(session ? { session } : {}), ...injected });
  // in chunks: spreading a whole frame into one call overflows the stack
  const toBase64 = (bytes) => {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const pageFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const url = typeof input === "string" ? input : input.url;
    if (!/^(ipc|qvx):\/\/localhost\//.test(url)) return pageFetch(input, init);
    const body = init.body;
    const request = {
      url,
      method: init.method ?? "GET",
      headers: Object.fromEntries(new Headers(init.headers)),
      text: typeof body === "string" ? body : null,
      base64: ArrayBuffer.isView(body)
        ? toBase64(new Uint8Array(body.buffer, body.byteOffset, body.byteLength))
        : null,
    };
    window.__fakeUnanswered = (window.__fakeUnanswered ?? 0) + 1;
    try {
      const answer = await window.__fakeHost(request);
      const payload = answer.base64 != null ? fromBase64(answer.base64) : answer.text;
      return new Response(payload, { status: answer.status, headers: answer.headers });
    } finally {
      window.__fakeUnanswered -= 1;
    }
  };
}

/**
 * Waits until the page has every answer the fake core owes it and has had a few turns of its
 * event loop to act on them: a call the host has seen may still be on its way back. The turns
 * go through a message channel, which a paused page clock does not hold up.
 */
export async function settle(page) {
  await page.evaluate(async () => {
    const turn = () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      });
    while ((window.__fakeUnanswered ?? 0) > 0) await turn();
    for (let i = 0; i < 4; i++) await turn();
  });
}

/**
 * Opens the bundle in a new tab of a window labelled `label` (null: no injected
 * label), optionally with the window's inner size `viewport` {width, height}.
 */
export async function openPage(context, { label, session, injected, viewport, ...table }) {
  const host = new FakeHost(table);
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  hostsByPage.set(page, host);
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" || msg.type() === "warning")
      problems.push(`console ${msg.type()}: ${msg.text()}`);
  });
  await page.exposeFunction("__fakeHost", ({ base64, ...request }) => {
    const bytes = base64 == null ? null : Array.from(Buffer.from(base64, "base64"));
    const { bytes: body, ...answer } = host.handle({ ...request, bytes });
    return body ? { ...answer, base64: Buffer.from(body).toString("base64") } : answer;
  });
  await page.addInitScript(installFakeCore, { label, session, injected });
  await page.goto(`${ORIGIN}/index.html`);
  return { page, host, problems };
}

/**
 * The RGBA pixel at (x, y) of the image a finish_capture call sent, where one of its patches
 * covers it; undefined where the core keeps the frame's own pixel.
 */
export function patchPixel(call, x, y) {
  let at = 0;
  for (const [px, py, pw, ph] of call.args.patches ?? []) {
    if (x >= px && x < px + pw && y >= py && y < py + ph) {
      const from = at + ((y - py) * pw + (x - px)) * 4;
      return Array.from(call.bytes.slice(from, from + 4));
    }
    at += pw * ph * 4;
  }
  return undefined;
}
