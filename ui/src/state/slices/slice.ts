// What the slices of the interface state share. Each slice owns some of the
// fields and the operations on them, but all of them read one set of fields
// and change it only through `update`, so that every change is settled,
// reacted to and handed to the screens the same way, whichever slice made it.
import type { AppStateFields } from "../types";

/** How a new selection came about. */
export interface SelectionOrigin {
  /** The user chose it: its detail load clears the notice. */
  byUser?: boolean;
  /**
   * The detail given with it is a `get_project_detail` reply, which has also
   * made the core watch the project. A detail from any other reply (an
   * import's) still needs that load, or the core keeps watching the old one.
   */
  watched?: boolean;
}

/** What every slice is given. */
export interface StoreCore {
  /** The fields as they stand. */
  readonly fields: AppStateFields;
  /** The store is started: its timers and subscriptions may run. */
  readonly running: boolean;
  /** Merges `patch` into the fields, lets every slice settle and react to it, and tells the screens. */
  update(patch: Partial<AppStateFields>, origin?: SelectionOrigin): void;
}

export interface Slice<Operations> {
  /** What the screens may call. */
  operations: Operations;
  /** Fields that follow from others, worked out on every change before it is stored. */
  settle?(before: AppStateFields, next: AppStateFields): AppStateFields;
  /** What a stored change sets off (timers, loads, subscriptions), before the screens hear of it. */
  react?(before: AppStateFields, after: AppStateFields, origin: SelectionOrigin): void;
  /** Starts the slice's subscriptions and timers; again after `stop` (strict mode remounts). */
  start?(): void;
  /** Ends what `start` began. */
  stop?(): void;
}
