// The shape of the interface state as the screens read and call it. Every
// field, derived value and operation is exposed under the name the screens
// use, grouped by the slice of the store that owns it (slices/); the store
// behind it (store.ts) composes them and owns every command call of the page.
import type {
  ComparisonResult,
  EnvFileDetail,
  ImportTarget,
  KeySearchHit,
  PreparedImportTarget,
  ProjectDetail,
  ProjectSummary,
  ReorderItem,
  ValueMode,
  WorkspaceStatus,
} from "../lib/types";

/** Kinds of the notice bar; empty while no notice is shown. */
export type NoticeKind = "success" | "error" | "info" | "";

/** Where an import came from, as the usage events name it. */
export type ImportSource = "folder" | "env_file" | "drag_drop";

/** A prepared import waiting for the create-workspace dialog. */
export interface PendingImportTarget extends PreparedImportTarget {
  /** The kind of the target as the user gave it (picker or drop). */
  import_source: ImportSource;
}

/** The entry being edited and the value typed so far. */
export interface EditingEntry {
  id: string;
  value: string;
}

export interface RefreshOptions {
  /** Keep the notice that is showing instead of clearing it. */
  preserveNotice?: boolean;
}

/** The stored fields of the workspace and its projects. */
export interface WorkspaceFields {
  /** Last workspace status received; all flags false until the first reply. */
  workspace: WorkspaceStatus;
  /** Passphrase typed on the unlock screen. */
  passphrase: string;
  /** The core's project list in the core's order (most recently scanned first). */
  projects: ProjectSummary[];
  /** Project shown in the dashboard view. */
  selectedProjectId: string | null;
  /** Prepared import waiting for the create-workspace dialog. */
  pendingImportTarget: PendingImportTarget | null;
  /** A file drag is over the window. */
  dragActive: boolean;
  /** A Refresh asked the core to compare the projects with their folders, and the run is not done. */
  comparingProjects: boolean;
}

/** The stored fields of the selected project's detail and its entries. */
export interface DetailFields {
  /** Detail of the selected project. */
  detail: ProjectDetail | null;
  /** Env file chosen in the dashboard view. */
  selectedEnvFileId: string | null;
  /** Key filter of the dashboard view. */
  envFilter: string;
  /** Result of the last comparison. */
  compareMatrix: ComparisonResult | null;
  /** Plain values fetched from the core and shown in clear, by entry id. */
  revealedValues: ReadonlyMap<string, string>;
  /** When each revealed value is hidden again (milliseconds since the epoch), by entry id. */
  revealedExpirations: ReadonlyMap<string, number>;
  /** The entry being edited, or none. */
  editingEntry: EditingEntry | null;
}

/** The stored fields of the search across projects. */
export interface SearchFields {
  /** Hits of the last global search. */
  globalSearchResults: KeySearchHit[];
}

/** The stored fields of the notice bar and the running call. */
export interface NoticeFields {
  /** Text of the notice bar; empty when there is none. */
  notice: string;
  /** Kind of the notice; empty when there is none. */
  noticeKind: NoticeKind;
  /** A call through the call wrapper is running. */
  busy: boolean;
}

/** The stored fields of the interface state. */
export interface AppStateFields extends WorkspaceFields, DetailFields, SearchFields, NoticeFields {}

/** Values computed from the fields on every read, never stored. */
export interface AppStateDerived {
  /** The listed project whose id is `selectedProjectId`, else none. */
  selectedProject: ProjectSummary | null;
  /** The detail's env files in display order; empty without a detail. */
  sortedEnvFiles: EnvFileDetail[];
  /** The env file `selectedEnvFileId` names, else the first in display order, else none. */
  activeEnvFile: EnvFileDetail | null;
}

/** The operations on the workspace and its projects. */
export interface WorkspaceOperations {
  /** Replaces `passphrase`. */
  setPassphrase(passphrase: string): void;
  /** Selects a project as the user's choice (its detail load clears the notice). */
  setSelectedProjectId(projectId: string | null): void;
  /** Replaces `pendingImportTarget`; none cancels the pending import. */
  setPendingImportTarget(target: PendingImportTarget | null): void;
  /** Unlocks with `passphrase`, then loads the project list. */
  unlock(): Promise<void>;
  /** Locks the workspace and forgets the projects, detail, edit and revealed values. */
  lock(): Promise<void>;
  /** Reloads the project list, keeping the selection while it is listed. */
  refreshProjects(options?: RefreshOptions): Promise<void>;
  /**
   * The Refresh buttons: reloads the project list and asks the core to
   * compare every project with its folder; `comparingProjects` holds until
   * that run is done, and the list and a shown search follow what it rescanned.
   */
  rescanChangedProjects(): Promise<void>;
  /** Rescans the selected project and shows the summary. */
  rescanProject(): Promise<void>;
  /** Deletes a project (default: the selected one) from the workspace. */
  deleteProject(projectId?: string): Promise<void>;
  /** Prepares a target and imports it, or holds it for the create-workspace dialog. */
  handleImportTarget(target: ImportTarget): Promise<void>;
  /** Asks for a project folder and imports it. */
  openProjectFolder(): Promise<void>;
  /** Asks for one .env file and imports it. */
  openEnvFile(): Promise<void>;
  /**
   * Creates (or opens) the workspace with `passphrase` and imports the pending
   * target; answers the failure's text (also shown as the notice), or none.
   */
  createWorkspaceAndImport(passphrase: string): Promise<string | null>;
}

/** The operations on the selected project's detail and its entries. */
export interface DetailOperations {
  /** Replaces `selectedEnvFileId`. */
  setSelectedEnvFileId(envFileId: string | null): void;
  /** Replaces `envFilter`. */
  setEnvFilter(filter: string): void;
  /** Replaces `editingEntry`; none closes the edit. */
  setEditingEntry(entry: EditingEntry | null): void;
  /** Shows an entry's value for 12 seconds, or hides it when it is showing. */
  reveal(entryId: string): Promise<void>;
  /** Opens the edit of an entry with its plain value. */
  startEdit(entryId: string): Promise<void>;
  // The writes answer the failure's text (also shown as the notice; empty
  // when there was nothing to write), or null when the core made the write.
  /** Saves the open edit. */
  saveEdit(): Promise<string | null>;
  /** Adds a key to an env file. */
  addEntry(envFileId: string, keyName: string, value: string): Promise<string | null>;
  /** Deletes one entry. */
  deleteEntry(entryId: string): Promise<string | null>;
  /** Moves entries to new line numbers. */
  reorderEntries(envFileId: string, items: ReorderItem[]): Promise<string | null>;
  /** Copies an env file to a new path. */
  createEnvFileFromExisting(sourceEnvFileId: string, targetRelativePath: string): Promise<string | null>;
  /** Creates an env file from an example. */
  createEnvFileFromExample(exampleEnvFileId: string, targetRelativePath: string, valueMode: ValueMode): Promise<string | null>;
  /** Adds the example's missing keys to a target file. */
  addMissingKeysFromExample(exampleEnvFileId: string, targetEnvFileId: string, valueMode: ValueMode): Promise<string | null>;
  /** Writes a copy with values replaced. */
  exportRedactedEnvFile(sourceEnvFileId: string, targetRelativePath: string, valueMode: ValueMode): Promise<string | null>;
  /** Compares two or more env files; answers the result, or none. */
  compareSelectedEnvFiles(envFileIds: string[]): Promise<ComparisonResult | null>;
  /** Forgets the last comparison. */
  clearCompareMatrix(): void;
}

/** The operations of the search across projects. */
export interface SearchOperations {
  /** Searches keys across projects; a blank text clears the hits. Answers the hits. */
  globalSearch(text: string): Promise<KeySearchHit[]>;
  /** Opens the project, env file and key filter of a search hit. */
  focusSearchResult(hit: KeySearchHit): Promise<void>;
}

/** The operations of the notice bar. */
export interface NoticeOperations {
  /** Empties `notice` and `noticeKind`. */
  clearNotice(): void;
}

/** What the screens may call. Operations never reject; failures become error notices. */
export interface AppStateOperations extends WorkspaceOperations, DetailOperations, SearchOperations, NoticeOperations {}

/** The whole interface state as `useAppState()` returns it. */
export type AppState = AppStateFields & AppStateDerived & AppStateOperations;

/** Where the update flow stands. */
export type UpdateStatus = "idle" | "checking" | "available" | "downloading" | "installing" | "up-to-date" | "failed";

/**
 * Whether the build has an update feed: known once the shell has answered
 * the first check (a build without one answers that at once).
 */
export type UpdateFeed = "unknown" | "present" | "absent";

/** The update state as `useUpdater()` returns it. */
export interface UpdateState {
  /** Where the update flow stands. */
  status: UpdateStatus;
  /** Whether the build has an update feed; only a build with one offers a check. */
  feed: UpdateFeed;
  /** The application's version, read from the shell at each check. */
  currentVersion: string;
  /** Version of the offered update; empty when none is offered. */
  nextVersion: string;
  /** Notes of the offered update when given as text, else empty. */
  releaseNotes: string;
  /** Bytes received so far in the current download. */
  downloadedBytes: number;
  /** Size of the download when the shell announced it. */
  totalBytes: number | null;
  /** The update dialog is shown. */
  dialogOpen: boolean;
  /** Download percent (0..100), or none while the size is unknown. */
  downloadPercent: number | null;
  /** A manual check; opens the dialog at once. */
  checkForUpdate(): Promise<void>;
  /** Downloads and installs the offered update, then restarts. */
  installUpdate(): Promise<void>;
  /** Closes the dialog unless a download or install is running. */
  closeDialog(): void;
}
