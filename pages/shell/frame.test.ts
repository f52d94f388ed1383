import { afterEach, describe, expect, it, vi } from "vitest";
import { loadFrame, prepareFrameCanvas } from "./frame";

afterEach(() => {
  vi.unstubAllGlobals();
});

function serve(status: number, length: number) {
  const urls: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    urls.push(url);
    return new Response(status === 200 ? new Uint8Array(length) : "no frame", { status });
  });
  return urls;
}

/** A document whose canvases report `context`; records what was drawn. */
function fakeDocument(context: object | null) {
  const created: { width: number; height: number }[] = [];
  vi.stubGlobal("document", {
    createElement: () => {
      const canvas = { width: 0, height: 0, getContext: () => context };
      created.push(canvas);
      return canvas;
    },
  });
  return created;
}

describe("loadFrame", () => {
  it.each([
    ["a 404", 404, 0, 2, 2, "Failed to load frame (404)"],
    ["a server error", 500, 0, 2, 2, "Failed to load frame (500)"],
    ["a body one byte short", 200, 15, 2, 2, "Frame has 15 bytes, expected 16"],
    ["a body one byte long", 200, 17, 2, 2, "Frame has 17 bytes, expected 16"],
    ["an empty body", 200, 0, 3, 1, "Frame has 0 bytes, expected 12"],
  ])("fails on %s without drawing", async (_, status, length, w, h, message) => {
    serve(status, length);
    const created = fakeDocument({});
    await expect(loadFrame("frame/overlay-0", w, h)).rejects.toThrow(new Error(message));
    expect(created).toEqual([]);
  });

  it("fails with status 0 when the request itself fails", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(loadFrame("frame/overlay-0", 1, 1)).rejects.toThrow(new Error("Failed to load frame (0)"));
  });

  it("fails when the canvas has no 2D context", async () => {
    serve(200, 8);
    fakeDocument(null);
    await expect(loadFrame("pin/pin-1", 2, 1)).rejects.toThrow(new Error("Canvas is not available"));
  });

  it("fetches the scheme URL of the path", async () => {
    const urls = serve(404, 0);
    await loadFrame("frame/overlay-3", 1, 1).catch(() => {});
    expect(urls).toEqual(["qvx://localhost/frame/overlay-3"]);
  });

  it("puts the bytes unchanged into a canvas of the frame size", async () => {
    const drawn: { data: Uint8ClampedArray; width: number; height: number }[] = [];
    vi.stubGlobal(
      "ImageData",
      class {
        constructor(
          public data: Uint8ClampedArray,
          public width: number,
          public height: number,
        ) {}
      },
    );
    vi.stubGlobal(
      "fetch",
      async () => new Response(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), { status: 200 }),
    );
    fakeDocument({ putImageData: (img: (typeof drawn)[number]) => drawn.push(img) });
    const canvas = await loadFrame("frame/overlay-0", 2, 1);
    expect(canvas).toMatchObject({ width: 2, height: 1 });
    expect(drawn).toHaveLength(1);
    expect([...drawn[0]!.data]).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(drawn[0]).toMatchObject({ width: 2, height: 1 });
  });

  it("draws into the canvas prepared ahead only when it has the frame's size, and only once", async () => {
    vi.stubGlobal(
      "ImageData",
      class {
        constructor(public data: Uint8ClampedArray) {}
      },
    );
    vi.stubGlobal("fetch", async () => new Response(new Uint8Array(8), { status: 200 }));
    const calls: string[] = [];
    const created = fakeDocument({
      fillRect: () => calls.push("fill"),
      putImageData: () => calls.push("put"),
    });
    prepareFrameCanvas(2, 1);
    prepareFrameCanvas(2, 1); // the same size again keeps the one there is
    expect(created).toHaveLength(1);
    expect(calls).toEqual(["fill"]);
    expect(await loadFrame("frame/overlay-0", 2, 1)).toBe(created[0]);
    expect(await loadFrame("frame/overlay-0", 2, 1)).toBe(created[1]);
    prepareFrameCanvas(3, 1);
    expect(await loadFrame("frame/overlay-0", 2, 1)).toBe(created[3]);
    expect(created.map(({ width, height }) => [width, height])).toEqual([
      [2, 1],
      [2, 1],
      [3, 1],
      [2, 1],
    ]);
    expect(calls).toEqual(["fill", "put", "put", "fill", "put"]);
  });

  describe("through the core's extension", () => {
    const bytes = [1, 2, 3, 4, 5, 6, 7, 8];
    const shared = () => ({ width: 2, height: 1, pixels: new Uint8Array(bytes).buffer });

    function stubReader(reader: (label: string) => unknown) {
      const labels: string[] = [];
      vi.stubGlobal("window", {
        __pictavoReadFrame: (label: string) => {
          labels.push(label);
          return reader(label);
        },
      });
      return labels;
    }

    it("reads a frame route without fetching", async () => {
      const urls = serve(404, 0);
      const labels = stubReader(shared);
      const drawn: Uint8ClampedArray[] = [];
      vi.stubGlobal(
        "ImageData",
        class {
          constructor(public data: Uint8ClampedArray) {}
        },
      );
      fakeDocument({ putImageData: (img: { data: Uint8ClampedArray }) => drawn.push(img.data) });
      await loadFrame("frame/overlay-2", 2, 1);
      expect(labels).toEqual(["overlay-2"]);
      expect(urls).toEqual([]);
      expect(drawn.map((d) => [...d])).toEqual([bytes]);
    });

    it.each([
      ["the frame was not shared", "frame/overlay-0", () => null],
      [
        "the reader throws",
        "frame/overlay-0",
        () => {
          throw new Error("gone");
        },
      ],
      ["the path is a pin", "pin/pin-1", shared],
    ])("fetches the route when %s", async (_, path, reader) => {
      const urls = serve(404, 0);
      stubReader(reader);
      await expect(loadFrame(path, 2, 1)).rejects.toThrow(new Error("Failed to load frame (404)"));
      expect(urls).toEqual([`qvx://localhost/${path}`]);
    });

    it("checks the length of a shared frame like a fetched one", async () => {
      stubReader(shared);
      const created = fakeDocument({});
      await expect(loadFrame("frame/overlay-0", 2, 2)).rejects.toThrow(
        new Error("Frame has 8 bytes, expected 16"),
      );
      expect(created).toEqual([]);
    });
  });
});
