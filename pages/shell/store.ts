import { useLayoutEffect, useReducer, useRef } from "preact/hooks";
import type { StoreApi } from "zustand/vanilla";

/**
 * Subscribes a component to the selected slice of a vanilla store; the component
 * redraws only when the slice changes (by Object.is).
 */
export function useStore<S, T>(store: StoreApi<S>, selector: (state: S) => T): T {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const value = selector(store.getState());
  const latest = useRef({ selector, value });
  latest.current = { selector, value };

  useLayoutEffect(() => {
    const check = (state: S) => {
      if (!Object.is(latest.current.selector(state), latest.current.value)) redraw(0);
    };
    const unsubscribe = store.subscribe(check);
    // the store may have changed between rendering and subscribing
    check(store.getState());
    return unsubscribe;
  }, [store]);

  return value;
}
