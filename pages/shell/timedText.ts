import { useCallback, useEffect, useRef, useState } from "preact/hooks";

/**
 * A short confirmation that goes away by itself. Every `show` starts its own
 * timer and any timer that runs out clears the text, so two confirmations in
 * quick succession end when the first one's time is up.
 */
export function useTimedText(durationMs: number): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const show = useCallback(
    (value: string) => {
      setText(value);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setText(null);
      }, durationMs);
      timers.current.add(timer);
    },
    [durationMs],
  );

  return [text, show];
}
