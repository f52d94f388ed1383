import { useLayoutEffect, useRef } from "preact/hooks";

export interface CanvasHostProps {
  canvas: HTMLCanvasElement;
  class?: string;
}

/**
 * Shows an existing canvas element. Without a class the host covers its
 * positioned parent and lets pointer events through to what lies beneath.
 */
export function CanvasHost({ canvas, class: className }: CanvasHostProps) {
  const ref = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const host = ref.current;
    if (!host) return;
    canvas.style.width = "100%";
    canvas.style.height = "100%";
    canvas.style.display = "block";
    host.appendChild(canvas);
    return () => {
      // the canvas may have moved to another host in the meantime
      if (canvas.parentNode === host) host.removeChild(canvas);
    };
  }, [canvas]);

  return className ? (
    <div ref={ref} class={className} />
  ) : (
    <div ref={ref} style={{ position: "absolute", inset: 0, pointerEvents: "none" }} />
  );
}
