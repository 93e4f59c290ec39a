// A page-long store in the component tree: made once by the component that
// owns it, started after its first render (strict mode's remount stops and
// starts it again), and read through React's external-store subscription.
import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";

export interface StartableStore<S> {
  /** The current state; the same object until something changes. */
  getState(): S;
  /** Calls `listener` after every change; answers the function that stops it. */
  subscribe(listener: () => void): () => void;
  /** Starts the store's own work; answers the function that ends it. */
  start(): () => void;
}

export interface StartOptions {
  /**
   * Start as soon as the first render is in the document, before the page
   * draws it: for a store whose start asks the core what the first screen
   * shows, so that the question is on its way while the page draws.
   */
  beforePaint?: boolean;
}

/** Creates the store once, starts it, and answers its current state. */
export function useStartedStore<S>(create: () => StartableStore<S>, { beforePaint = false }: StartOptions = {}): S {
  const [store] = useState(create);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useLayoutEffect(() => (beforePaint ? store.start() : undefined), [store, beforePaint]);
  useEffect(() => (beforePaint ? undefined : store.start()), [store, beforePaint]);
  return state;
}
