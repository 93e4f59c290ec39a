// The interface state: one store per page that holds the application data,
// runs every command call of the interface and tells React when it changed.
// It is composed of slices (slices/): the workspace and its projects, the
// selected project's detail and entries, the search, and the notices with
// the call wrapper. Operations never reject: a failed call becomes an error
// notice (the command object has already reported it), and operations that
// the dashboard waits on answer true or false.
import { arrivedWorkspaceStatus } from "./firstStatus";
import { createDetail, DETAIL_FIELDS } from "./slices/detail";
import { createNotices, NOTICE_FIELDS } from "./slices/notices";
import { createSearch, SEARCH_FIELDS } from "./slices/search";
import type { SelectionOrigin, StoreCore } from "./slices/slice";
import { createWorkspace, WORKSPACE_FIELDS } from "./slices/workspace";
import { createStoreCell, type StartableStore } from "./startedStore";
import type { AppState, AppStateFields, AppStateOperations } from "./types";

export { REVEAL_MS, PROJECT_CHANGED_EVENT } from "./slices/detail";
export { PROJECTS_COMPARED_EVENT } from "./slices/workspace";
export { ERROR_NOTICE_MS, NOTICE_MS } from "./slices/notices";
export { TEXTS } from "./slices/texts";

/**
 * `start` runs the start sequence (once per store) and subscribes to drops
 * and project changes; the function it answers ends the subscriptions and
 * the timers.
 */
export type AppStore = StartableStore<AppState>;

export function createAppStore(): AppStore {
  // A first status already in is the first workspace; the start sequence still takes it.
  const arrived = arrivedWorkspaceStatus();
  let fields: AppStateFields = {
    ...WORKSPACE_FIELDS,
    ...(arrived ? { workspace: arrived } : {}),
    ...DETAIL_FIELDS,
    ...SEARCH_FIELDS,
    ...NOTICE_FIELDS,
  };
  let running = false;
  let started = false;

  const core: StoreCore = {
    get fields() {
      return fields;
    },
    get running() {
      return running;
    },
    update,
  };
  const notices = createNotices(core);
  // The detail's writes reload the project list, which the workspace slice
  // owns; it is made next, before anything can call.
  const detail = createDetail(core, notices, (options) => workspace.operations.refreshProjects(options));
  // The search, made after it, follows what a comparison of the projects rescanned.
  const workspace = createWorkspace(core, notices, detail, () => search.refreshShownSearch());
  const search = createSearch(core, notices);
  // In this order the slices settle a change and react to it: the notice
  // timer before the loads a new selection starts.
  const slices = [notices, detail, workspace, search];

  const operations: AppStateOperations = {
    ...workspace.operations,
    ...detail.operations,
    ...search.operations,
    ...notices.operations,
  };

  function snapshotOf(current: AppStateFields): AppState {
    return { ...current, ...workspace.derive(current), ...detail.derive(current), ...operations };
  }

  const cell = createStoreCell(snapshotOf(fields));

  function update(patch: Partial<AppStateFields>, origin: SelectionOrigin = {}): void {
    const before = fields;
    let next: AppStateFields = { ...before, ...patch };
    for (const slice of slices) if (slice.settle) next = slice.settle(before, next);
    fields = next;
    cell.set(snapshotOf(next));
    for (const slice of slices) slice.react?.(before, next, origin);
    cell.notify();
  }

  return {
    getState: cell.getState,
    subscribe: cell.subscribe,
    start() {
      running = true;
      workspace.start?.();
      detail.start?.();
      notices.start?.();
      if (!started) {
        started = true;
        void workspace.runStartSequence();
      }
      return () => {
        running = false;
        workspace.stop?.();
        detail.stop?.();
        notices.stop?.();
      };
    },
  };
}
