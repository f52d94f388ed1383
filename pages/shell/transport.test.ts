import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "./api";
import { logError, logInfo } from "./log";
import { asciiJson, invoke, ipcUrl, schemeUrl } from "./transport";

const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15";

describe("URL forms", () => {
  it.each([
    [LINUX_UA, "ipc://localhost/get_settings", "qvx://localhost/hist/ab-12"],
    [MAC_UA, "ipc://localhost/get_settings", "qvx://localhost/hist/ab-12"],
    [WINDOWS_UA, "http://ipc.localhost/get_settings", "http://qvx.localhost/hist/ab-12"],
  ])("user agent %s", (ua, ipc, qvx) => {
    expect(ipcUrl("get_settings", ua)).toBe(ipc);
    expect(schemeUrl("hist/ab-12", ua)).toBe(qvx);
  });

  it("keeps the slash of shell operation names", () => {
    expect(ipcUrl("shell/open_directory", LINUX_UA)).toBe("ipc://localhost/shell/open_directory");
  });
});

describe("asciiJson", () => {
  it.each<[unknown, string]>([
    [{ action: "copy" }, '{"action":"copy"}'],
    [{ t: "é" }, '{"t":"\\u00e9"}'],
    [{ t: "Ā€" }, '{"t":"\\u0100\\u20ac"}'],
    // astral characters go out as their surrogate pair
    [{ t: "😀" }, '{"t":"\\ud83d\\ude00"}'],
    [{ t: "\u007f" }, '{"t":"\\u007f"}'],
    [{ t: 'a"\n' }, '{"t":"a\\"\\n"}'],
  ])("%j", (value, text) => {
    const out = asciiJson(value);
    expect(out).toBe(text);
    expect(/^[\x20-\x7e]*$/.test(out)).toBe(true);
    expect(JSON.parse(out)).toEqual(value);
  });
});

interface Sent {
  url: string;
  method: string | undefined;
  headers: Record<string, string>;
  body: unknown;
}

/** Replaces fetch with one answer and records what was sent. */
function fakeFetch(status: number, body: string) {
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
    sent.push({
      url,
      method: init.method,
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body,
    });
    return new Response(body, { status });
  });
  return sent;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("invoke", () => {
  it("posts the JSON arguments and resolves with the parsed result", async () => {
    const sent = fakeFetch(200, '{"imageUrl":"frame/overlay-0","imageW":4}');
    await expect(invoke("get_frame_info")).resolves.toEqual({ imageUrl: "frame/overlay-0", imageW: 4 });
    expect(sent).toEqual([
      {
        url: "ipc://localhost/get_frame_info",
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: "{}",
      },
    ]);
  });

  it.each<[string, number, string, unknown]>([
    ["a JSON error text", 400, '"Selection is empty"', "Selection is empty"],
    ["a JSON error object", 400, '{"code":7}', { code: 7 }],
    ["another failing status", 500, '"boom"', "boom"],
    ["a plain-text error", 404, "unknown command nope", "unknown command nope"],
    ["an empty body", 400, "", null],
  ])("rejects with %s", async (_, status, body, value) => {
    fakeFetch(status, body);
    await expect(invoke("cmd")).rejects.toEqual(value);
  });

  it.each<[number, string, unknown]>([
    [200, "null", null],
    [200, "", null],
    [200, "true", true],
  ])("resolves status %d body %j as %j", async (status, body, value) => {
    fakeFetch(status, body);
    await expect(invoke("cmd")).resolves.toEqual(value);
  });

  it("treats other success statuses as failures", async () => {
    fakeFetch(201, '"made"');
    await expect(invoke("cmd")).rejects.toBe("made");
  });
});

describe("api", () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ["overlayReady", () => api.overlayReady(true), "overlay_ready", { focus: true }],
    ["cancelCapture", () => api.cancelCapture(), "cancel_capture", {}],
    ["startCapture", () => api.startCapture("window", 3), "start_capture", { mode: "window", delayS: 3 }],
    [
      "startCapture without delay",
      () => api.startCapture("area"),
      "start_capture",
      { mode: "area", delayS: null },
    ],
    ["pinAction", () => api.pinAction("save_as"), "pin_action", { action: "save_as" }],
    ["deleteHistoryItem", () => api.deleteHistoryItem("id-1"), "delete_history_item", { id: "id-1" }],
    ["restartApp", () => api.restartApp(), "restart_app", {}],
  ])("%s", async (_, call, name, args) => {
    const sent = fakeFetch(200, "null");
    await call();
    expect(sent[0]!.url).toBe(`ipc://localhost/${name}`);
    expect(JSON.parse(sent[0]!.body as string)).toEqual(args);
  });

  it("sends finishCapture's patches raw with their places and the image's size in x-args", async () => {
    const sent = fakeFetch(200, '{"path":null}');
    const pixels = new Uint8Array([1, 2, 3, 255, 4, 5, 6, 255]);
    const rect = { x: 1.5, y: 2, w: 30, h: 40 };
    const image = { width: 38, height: 50, patches: [{ x: 3, y: 4, w: 2, h: 1 }], pixels };
    await expect(api.finishCapture(rect, "save_as", image)).resolves.toEqual({ path: null });
    expect(sent[0]!.url).toBe("ipc://localhost/finish_capture");
    expect(sent[0]!.body).toBe(pixels);
    expect(sent[0]!.headers["x-args"]).toBe(
      '{"rect":{"x":1.5,"y":2,"w":30,"h":40},"action":"save_as","format":"rgba","width":38,"height":50,"patches":[[3,4,2,1]]}',
    );
  });

  it("sends only the places when the page shared finishCapture's patches", async () => {
    const sent = fakeFetch(200, '{"path":null}');
    const image = {
      width: 1,
      height: 1,
      patches: [{ x: 0, y: 0, w: 1, h: 1 }],
      pixels: new Uint8Array([1, 2, 3, 255]),
    };
    await api.finishCapture({ x: 0, y: 0, w: 1, h: 1 }, "copy", image, true);
    expect(sent[0]!.body).toEqual(new Uint8Array(0));
    expect(sent[0]!.headers["x-args"]).toBe(
      '{"rect":{"x":0,"y":0,"w":1,"h":1},"action":"copy","format":"rgba","width":1,"height":1,"patches":[[0,0,1,1]],"shared":true}',
    );
  });

  it("sends an empty body and no format when finishCapture has no pixels", async () => {
    const sent = fakeFetch(200, '{"path":"/p.png"}');
    await api.finishCapture({ x: 0, y: 0, w: 1, h: 1 }, "copy");
    expect(sent[0]!.body).toEqual(new Uint8Array(0));
    expect(sent[0]!.headers["x-args"]).toBe('{"rect":{"x":0,"y":0,"w":1,"h":1},"action":"copy"}');
  });
});

describe("log", () => {
  it.each([
    ["logInfo", logInfo, 3],
    ["logError", logError, 5],
  ] as const)("%s sends level %i", async (_, fn, level) => {
    const sent = fakeFetch(200, "null");
    await fn("capture failed: ünïcode");
    expect(sent[0]!.url).toBe("ipc://localhost/shell/log");
    expect(JSON.parse(sent[0]!.body as string)).toMatchObject({ level, message: "capture failed: ünïcode" });
  });

  it.each([
    ["a rejected call", () => fakeFetch(400, '"no"')],
    [
      "a failed request",
      () =>
        vi.stubGlobal("fetch", () => {
          throw new TypeError("Failed to fetch");
        }),
    ],
  ])("swallows %s", async (_, install) => {
    install();
    await expect(logInfo("x")).resolves.toBeUndefined();
  });
});
