// The interface's state: everything the screens read and call.
export { AppStateContext, AppStateProvider, useAppState } from "./appState";
export { workspaceStatusKnown } from "./slices/workspace";
export { UpdaterContext, UpdaterProvider, useUpdater } from "./updateState";
export type * from "./types";
