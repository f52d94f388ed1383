import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "./shell";

beforeEach(() => {
  vi.stubGlobal("window", {});
});

afterEach(() => {
  vi.unstubAllGlobals();
});

/** What the core does to deliver an event. */
function coreDelivers(event: string, payload: unknown) {
  const w = window as Window;
  if (w.__pictavoEvent) w.__pictavoEvent(event, payload);
}

describe("shell.listen", () => {
  it("delivers only the named event, to every handler, until unlistened", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = shell.listen("overlay-activated", (p) => a.push(p));
    const stopB = shell.listen("overlay-activated", (p) => b.push(p));
    coreDelivers("overlay-activated", "overlay-1");
    coreDelivers("something-else", "x");
    stopA();
    coreDelivers("overlay-activated", { label: "overlay-0" });
    stopB();
    coreDelivers("overlay-activated", "late");
    expect(a).toEqual(["overlay-1"]);
    expect(b).toEqual(["overlay-1", { label: "overlay-0" }]);
  });

  it("keeps delivering when a handler throws or unlistens during delivery", () => {
    const seen: string[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stop = shell.listen("e", () => {
      seen.push("first");
      stop();
    });
    shell.listen("e", () => {
      throw new Error("broken");
    });
    const stopLast = shell.listen("e", () => seen.push("last"));
    coreDelivers("e", null);
    coreDelivers("e", null);
    stopLast();
    expect(seen).toEqual(["first", "last", "last"]);
  });
});

describe("shell operations", () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    [
      "emit",
      () => shell.emit("overlay-activated", "overlay-2"),
      "shell/emit",
      { event: "overlay-activated", payload: "overlay-2" },
    ],
    ["emit without payload", () => shell.emit("ping"), "shell/emit", { event: "ping", payload: null }],
    ["resizeWindow", () => shell.resizeWindow(320, 180.5), "shell/resize", { width: 320, height: 180.5 }],
    ["destroyWindow", () => shell.destroyWindow(), "shell/destroy", {}],
    ["startDrag", () => shell.startDrag(), "shell/start_drag", {}],
    [
      "openDirectory",
      () => shell.openDirectory({ title: "Choose", defaultPath: "/home/u" }),
      "shell/open_directory",
      { title: "Choose", defaultPath: "/home/u" },
    ],
    ["label", () => shell.label(), "shell/label", {}],
  ])("%s", async (_, call, name, args) => {
    const sent: { url: string; body: string }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      sent.push({ url, body: init.body as string });
      return new Response("null", { status: 200 });
    });
    await call();
    expect(sent).toHaveLength(1);
    expect(sent[0]!.url).toBe(`ipc://localhost/${name}`);
    expect(JSON.parse(sent[0]!.body)).toEqual(args);
  });
});
