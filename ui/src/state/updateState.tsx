// The update state's place in the component tree: created once for the page
// by the root switch, read by the update dialog and the app shell's check
// button through `useUpdater()`.
import { createContext, useContext, type ReactNode } from "react";

import { useStartedStore } from "./startedStore";
import type { UpdateState } from "./types";
import { createUpdateStore } from "./updateStore";
import type { UpdaterShell } from "./updateShell";

/** Screens' tests may provide a ready value here instead of mounting the provider. */
export const UpdaterContext = createContext<UpdateState | null>(null);

export interface UpdaterProviderProps {
  children?: ReactNode;
  /** The shell's updater; the real one unless a test gives another. */
  shell?: UpdaterShell;
}

/** Creates the update state once, runs its silent check and provides it. */
export function UpdaterProvider({ children, shell }: UpdaterProviderProps) {
  const state = useStartedStore(() => createUpdateStore(shell));
  return <UpdaterContext.Provider value={state}>{children}</UpdaterContext.Provider>;
}

/** The update state; only inside `UpdaterProvider`. */
export function useUpdater(): UpdateState {
  const state = useContext(UpdaterContext);
  if (!state) throw new Error("useUpdater() is used outside UpdaterProvider");
  return state;
}
