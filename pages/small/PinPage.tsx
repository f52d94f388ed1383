import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { api } from "../shell/api";
import { CanvasHost } from "../shell/CanvasHost";
import { errorText } from "../shell/errors";
import { loadFrame } from "../shell/frame";
import type { Point, Size } from "../shell/geometry";
import { logError, logInfo } from "../shell/log";
import type { PageProps } from "../shell/routing";
import { shell } from "../shell/shell";
import type { PinAction } from "../shell/types";

const MIN_ZOOM = 0.2;
const MAX_ZOOM = 4;
const ZOOM_STEP = 1.1;

/** Room kept for the context menu between its corner and the window's right and bottom edges. */
const MENU_ROOM: Size = { w: 136, h: 140 };

/** One wheel step: up (negative deltaY) zooms in, anything else zooms out. */
function nextZoom(zoom: number, deltaY: number): number {
  const z = deltaY < 0 ? zoom * ZOOM_STEP : zoom / ZOOM_STEP;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
}

/**
 * The window size for a zoom, always taken from the size at start so that
 * zooming in and back out returns to it instead of drifting by rounding.
 */
function zoomedSize(base: Size, zoom: number): Size {
  return { w: Math.round(base.w * zoom), h: Math.round(base.h * zoom) };
}

/** Corner of the context menu, pulled in from the right and bottom edges. */
function menuCorner(at: Point, viewport: Size): Point {
  return { x: Math.min(at.x, viewport.w - MENU_ROOM.w), y: Math.min(at.y, viewport.h - MENU_ROOM.h) };
}

const MENU_ITEMS: { text: string; action: PinAction }[] = [
  { text: "Copy", action: "copy" },
  { text: "Save", action: "save" },
  { text: "Save as…", action: "save_as" },
];

const ITEM_CLASS = "block w-full rounded-lg px-3 py-1.5 text-left hover:bg-white/15";

export function PinPage({ label }: PageProps) {
  const [image, setImage] = useState<HTMLCanvasElement | null>(null);
  const [menu, setMenu] = useState<Point | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Wheel events can come faster than renders, so the zoom is kept outside the render state;
  // the base is the size the window had when the page started.
  const view = useRef({ zoom: 1, base: { w: window.innerWidth, h: window.innerHeight } }).current;

  // Stable across renders, so the key handler set up once per label closes the same way.
  const fail = useCallback((err: unknown) => setError(errorText(err)), []);
  const close = useCallback(() => api.closePin().catch(fail), [fail]);

  useEffect(() => {
    void logInfo(`page pin ready, label=${label}`);
    let live = true;
    api
      .getPinInfo()
      .then((info) => loadFrame(info.imageUrl, info.width, info.height))
      .then(
        (canvas) => live && setImage(canvas),
        (err) => {
          const text = errorText(err);
          void logError(`pin load failed: ${text}`);
          if (live) setError(text);
        },
      );

    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void close();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      live = false;
      window.removeEventListener("keydown", onKey);
    };
  }, [label, close]);

  const onWheel = (e: WheelEvent) => {
    view.zoom = nextZoom(view.zoom, e.deltaY);
    const size = zoomedSize(view.base, view.zoom);
    shell.resizeWindow(size.w, size.h).catch((err) => logError(`pin resize failed: ${errorText(err)}`));
  };

  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || menu) return;
    shell.startDrag().catch((err) => logError(`pin drag failed: ${errorText(err)}`));
  };

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY });
  };

  const runAction = (action: PinAction) => {
    setMenu(null);
    api.pinAction(action).catch(fail);
  };

  const corner = menu && menuCorner(menu, { w: window.innerWidth, h: window.innerHeight });

  return (
    <main
      class="relative h-full w-full cursor-grab overflow-hidden"
      onWheel={onWheel}
      onMouseDown={onMouseDown}
      onDblClick={() => void close()}
      onContextMenu={onContextMenu}
      onClick={() => setMenu(null)}
    >
      {image && <CanvasHost canvas={image} />}
      {error && (
        <div role="alert" class="absolute inset-x-0 top-0 bg-red-600 p-1 text-xs text-white">
          {error}
        </div>
      )}
      {corner && (
        // Lines are tight so the whole menu fits in the room kept for it near the edges.
        <div
          role="menu"
          class="glass absolute z-50 min-w-32 rounded-xl p-1 text-sm leading-tight text-white"
          style={{ left: `${corner.x}px`, top: `${corner.y}px` }}
          onMouseDown={(e) => e.stopPropagation()}
        >
          {MENU_ITEMS.map((item) => (
            <button
              key={item.action}
              type="button"
              role="menuitem"
              class={ITEM_CLASS}
              onClick={() => runAction(item.action)}
            >
              {item.text}
            </button>
          ))}
          <div class="my-1 h-px bg-white/10" />
          <button
            type="button"
            role="menuitem"
            class={ITEM_CLASS}
            onClick={() => {
              setMenu(null);
              void close();
            }}
          >
            Close
          </button>
        </div>
      )}
    </main>
  );
}
