// Lets the scene library run under Node for unit tests: canvases whose 2D
// context accepts every call and draws nothing. Node trees, events and
// attributes behave as in a browser; pixels and hit tests do not exist.

import Konva from "konva/lib/Core";

function fakeContext(canvas: { width: number; height: number }): CanvasRenderingContext2D {
  const state: Record<string | symbol, unknown> = {
    canvas,
    getImageData: (_x: number, _y: number, w: number, h: number) => {
      if (readFailure) throw readFailure;
      return { width: w, height: h, data: new Uint8ClampedArray(Math.max(0, w * h * 4)) };
    },
    createImageData: (w: number, h: number) => ({
      width: w,
      height: h,
      data: new Uint8ClampedArray(w * h * 4),
    }),
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
    measureText: (text: string) => ({
      width: text.length * 8,
      actualBoundingBoxAscent: 8,
      actualBoundingBoxDescent: 2,
    }),
    getLineDash: () => [],
  };
  const noop = () => undefined;
  return new Proxy(state, {
    get: (target, prop) => (prop in target ? target[prop] : noop),
    set: (target, prop, value) => {
      target[prop] = value;
      return true;
    },
    // no native canvas filters here: filters take the script path
    has: (target, prop) => prop !== "filter" && prop in target,
  }) as unknown as CanvasRenderingContext2D;
}

let readFailure: Error | null = null;

/** What reading pixels from any fake canvas throws from now on; null makes reads work. */
export function fakeReadFailure(error: Error | null): void {
  readFailure = error;
}

export function fakeCanvas(): HTMLCanvasElement {
  const canvas: Record<string, unknown> = { width: 300, height: 150, style: {} };
  const context = fakeContext(canvas as { width: number; height: number });
  canvas.getContext = () => context;
  return canvas as unknown as HTMLCanvasElement;
}

export function installFakeCanvas(): void {
  Konva.Util.createCanvasElement = fakeCanvas;
  Konva.Util.createImageElement = () => ({}) as HTMLImageElement;
}
