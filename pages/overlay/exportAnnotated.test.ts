import type { Stage } from "konva/lib/Stage";
import { afterEach, describe, expect, it, vi } from "vitest";
import { exportAnnotated } from "./exportAnnotated";

afterEach(() => {
  vi.unstubAllGlobals();
});

/** A stage with one shown and one hidden transformer; records their visibility while rendering. */
function fakeStage(render: () => unknown) {
  const transformers = [true, false].map((shown) => ({
    shown,
    visible(v?: boolean) {
      if (v === undefined) return this.shown;
      this.shown = v;
      return this;
    },
  }));
  const seen: boolean[][] = [];
  const stage = {
    find: () => transformers,
    toCanvas: () => {
      seen.push(transformers.map((t) => t.shown));
      return render();
    },
  };
  return { stage: stage as unknown as Stage, transformers, seen };
}

/** Canvases that record their size and encode to `png` (null: encoding fails). */
function fakeCanvases(png: Uint8Array | null) {
  const made: { width: number; height: number }[] = [];
  vi.stubGlobal("document", {
    createElement: () => {
      const canvas = {
        width: 0,
        height: 0,
        getContext: () => ({ drawImage: () => {} }),
        toBlob: (done: (b: Blob | null) => void) => done(png && new Blob([png as BlobPart])),
      };
      made.push(canvas);
      return canvas;
    },
  });
  return made;
}

describe("exportAnnotated", () => {
  it.each([
    [{ x: 10, y: 10, w: 101, h: 51 }, { width: 126, height: 63 }],
    [{ x: 0, y: 0, w: 101, h: 51 }, { width: 126, height: 64 }],
  ])("renders %j at exactly the physical size %j without the transformers", async (selection, size) => {
    const made = fakeCanvases(new Uint8Array([137, 80, 78, 71]));
    const { stage, transformers, seen } = fakeStage(() => ({}));
    await expect(exportAnnotated(stage, selection, 1.25)).resolves.toEqual(new Uint8Array([137, 80, 78, 71]));
    expect(made).toMatchObject([size]);
    expect(seen).toEqual([[false, false]]);
    expect(transformers.map((t) => t.shown)).toEqual([true, false]);
  });

  it.each<[string, () => unknown, Uint8Array | null, string]>([
    [
      "rendering throws",
      () => {
        throw new Error("render failed");
      },
      new Uint8Array(1),
      "render failed",
    ],
    ["encoding yields nothing", () => ({}), null, "Could not encode image"],
  ])("fails when %s and shows the transformers again", async (_, render, png, message) => {
    fakeCanvases(png);
    const { stage, transformers } = fakeStage(render);
    await expect(exportAnnotated(stage, { x: 0, y: 0, w: 10, h: 10 }, 1)).rejects.toThrow(message);
    expect(transformers.map((t) => t.shown)).toEqual([true, false]);
  });
});
