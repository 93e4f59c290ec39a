// The interface state's place in the component tree: the root switch mounts
// the provider once for the page, and every screen reads and calls the state
// through `useAppState()`.
import { createContext, useContext, type ReactNode } from "react";

import { useStartedStore } from "./startedStore";
import { createAppStore } from "./store";
import type { AppState } from "./types";

export type * from "./types";

/** Screens' tests may provide a ready value here instead of mounting the provider. */
export const AppStateContext = createContext<AppState | null>(null);

export interface AppStateProviderProps {
  children?: ReactNode;
}

/** Creates the interface state once, starts it, and provides it to the children. */
export function AppStateProvider({ children }: AppStateProviderProps) {
  const state = useStartedStore(createAppStore, { beforePaint: true });
  return <AppStateContext.Provider value={state}>{children}</AppStateContext.Provider>;
}

/** The interface state; only inside `AppStateProvider`. */
export function useAppState(): AppState {
  const state = useContext(AppStateContext);
  if (!state) throw new Error("useAppState() is used outside AppStateProvider");
  return state;
}
