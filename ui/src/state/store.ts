// The interface state: one store per page that holds the application data,
// runs every command call of the interface and tells React when it changed.
// Operations never reject: a failed call becomes an error notice (the command
// object has already reported it), and operations that the dashboard waits
// on answer true or false.
import { commands } from "../lib/commands";
import type {
  ComparisonResult,
  EnvFileDetail,
  ImportResult,
  ImportTarget,
  KeySearchHit,
  ProjectDetail,
  ProjectSummary,
  ReorderItem,
  ValueMode,
  WorkspaceStatus,
} from "../lib/types";
import type { Unlisten } from "../lib/shell";
import { toError } from "../lib/reporting";
import { trackUsage } from "../lib/usage";
import { subscribe } from "./events";
import type { StartableStore } from "./startedStore";
import { listenForImportDrops, pickEnvFile, pickProjectFolder } from "./importSources";
import { sortEnvFiles } from "../components/env-files";
import type {
  AppState,
  AppStateFields,
  AppStateOperations,
  EditingEntry,
  ImportSource,
  NoticeKind,
  PendingImportTarget,
  RefreshOptions,
} from "./types";

/** How long a revealed value stays in clear. */
export const REVEAL_MS = 12_000;
/** How long an error notice stays. */
export const ERROR_NOTICE_MS = 8_000;
/** How long a success or info notice stays. */
export const NOTICE_MS = 5_000;

/** The core event that names a project whose folder changed on disk. */
export const PROJECT_CHANGED_EVENT = "project-changed";

export const TEXTS = {
  unlocked: "Workspace unlocked.",
  locked: "Workspace locked.",
  projectDeleted: "Project deleted from Keyloft.",
  workspaceCreated: "Workspace encrypted and project imported.",
  alreadyImported: "Project already imported.",
  imported: "Project imported and encrypted.",
  chooseTarget: "Choose a project folder or .env file first.",
  valueSaved: "Value encrypted and saved.",
  keyDeleted: "Key deleted.",
  keysReordered: "Keys reordered.",
  missingKeysAdded: "Missing keys added.",
  chooseTwoFiles: "Choose at least two env files to compare.",
  editReset: "External change detected while editing. Local edit reset to latest file content.",
  reloaded: "Project files changed on disk — reloaded.",
  keyAdded: (key: string) => `Key ${key} added.`,
  created: (path: string) => `Created ${path}.`,
  exported: (path: string) => `Exported ${path}.`,
  rescan: (added: number, modified: number, removed: number, unchanged: number) =>
    `Rescan: ${added} added, ${modified} modified, ${removed} removed, ${unchanged} unchanged.`,
} as const;

const INITIAL_FIELDS: AppStateFields = {
  workspace: { initialized: false, unlocked: false, trusted_device: false },
  passphrase: "",
  projects: [],
  selectedProjectId: null,
  detail: null,
  selectedEnvFileId: null,
  envFilter: "",
  globalSearchResults: [],
  compareMatrix: null,
  pendingImportTarget: null,
  dragActive: false,
  revealedValues: new Map(),
  revealedExpirations: new Map(),
  editingEntry: null,
  notice: "",
  noticeKind: "",
  busy: false,
};

const EMPTY_MAP: ReadonlyMap<string, never> = new Map<string, never>();

/**
 * `start` runs the start sequence (once per store) and subscribes to drops
 * and project changes; the function it answers ends the subscriptions and
 * the timers.
 */
export type AppStore = StartableStore<AppState>;

type Outcome<T> = { ok: true; value: T } | { ok: false };

interface WrapOptions {
  successText?: string;
  preserveNotice?: boolean;
}

/** How a new selection came about. */
interface SelectionOrigin {
  /** The user chose it: its detail load clears the notice. */
  byUser?: boolean;
  /**
   * The detail given with it is a `get_project_detail` reply, which has also
   * made the core watch the project. A detail from any other reply (an
   * import's) still needs that load, or the core keeps watching the old one.
   */
  watched?: boolean;
}

function importSourceOf(target: ImportTarget): ImportSource {
  return target.kind === "auto" ? "drag_drop" : target.kind;
}

function envFileWithPath(detail: ProjectDetail, relativePath: string): EnvFileDetail | undefined {
  return detail.env_files.find((file) => file.relative_path === relativePath);
}

// A new detail may be newer than the list (an external change is not
// followed by a list refresh): its project's row takes the detail's counts,
// so the sidebar and the summary strip never tell two different numbers.
// The list stays the same object when nothing differs.
function withCountsOf(detail: ProjectDetail, projects: ProjectSummary[]): ProjectSummary[] {
  const { id, env_file_count, key_count } = detail.project;
  const index = projects.findIndex((project) => project.id === id);
  if (index < 0) return projects;
  const row = projects[index];
  if (row.env_file_count === env_file_count && row.key_count === key_count) return projects;
  const next = [...projects];
  next[index] = { ...row, env_file_count, key_count };
  return next;
}

export function createAppStore(): AppStore {
  let fields: AppStateFields = INITIAL_FIELDS;
  let snapshot: AppState;
  const listeners = new Set<() => void>();

  const revealTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  let started = false;
  let onboardingSent = false;
  let running = false;
  let endDrops: Unlisten | undefined;
  let endProjectChanges: Unlisten | undefined;

  // ---- fields and their reactions -------------------------------------------

  function update(patch: Partial<AppStateFields>, origin: SelectionOrigin = {}): void {
    const before = fields;
    let next: AppStateFields = { ...before, ...patch };

    const selectionChanged = next.selectedProjectId !== before.selectedProjectId;
    if (selectionChanged && next.selectedProjectId === null) next = { ...next, detail: null };

    if (next.detail !== before.detail) {
      const files = sortedEnvFilesOf(next.detail);
      const keep = files.some((file) => file.id === next.selectedEnvFileId);
      const selectedEnvFileId = keep ? next.selectedEnvFileId : (files[0]?.id ?? null);
      if (selectedEnvFileId !== next.selectedEnvFileId) next = { ...next, selectedEnvFileId };
      if (next.detail) next = { ...next, projects: withCountsOf(next.detail, next.projects) };
    }

    fields = next;
    snapshot = buildSnapshot();

    if (next.notice !== before.notice || next.noticeKind !== before.noticeKind) restartNoticeTimer();
    if (selectionChanged) {
      followProjectChanges();
      const id = next.selectedProjectId;
      if (id !== null && !origin.watched) void loadDetail(id, !origin.byUser);
    }
    for (const listener of [...listeners]) listener();
  }

  function restartNoticeTimer(): void {
    clearTimeout(noticeTimer);
    noticeTimer = undefined;
    if (!fields.notice || !running) return;
    const ms = fields.noticeKind === "error" ? ERROR_NOTICE_MS : NOTICE_MS;
    noticeTimer = setTimeout(() => {
      noticeTimer = undefined;
      update({ notice: "", noticeKind: "" });
    }, ms);
  }

  function showNotice(notice: string, noticeKind: Exclude<NoticeKind, "">): void {
    update({ notice, noticeKind });
  }

  // ---- the call wrapper -----------------------------------------------------

  async function wrapped<T>(call: () => Promise<T>, options: WrapOptions = {}): Promise<Outcome<T>> {
    update(options.preserveNotice ? { busy: true } : { busy: true, notice: "", noticeKind: "" });
    try {
      const value = await call();
      if (options.successText !== undefined) showNotice(options.successText, "success");
      return { ok: true, value };
    } catch (failure) {
      showNotice(toError(failure).message, "error");
      return { ok: false };
    } finally {
      update({ busy: false });
    }
  }

  // ---- revealed values ------------------------------------------------------

  function holdRevealed(entryId: string, value: string): void {
    const values = new Map(fields.revealedValues);
    const expirations = new Map(fields.revealedExpirations);
    values.set(entryId, value);
    expirations.set(entryId, Date.now() + REVEAL_MS);
    clearTimeout(revealTimers.get(entryId));
    revealTimers.set(
      entryId,
      setTimeout(() => hideRevealed(entryId), REVEAL_MS),
    );
    update({ revealedValues: values, revealedExpirations: expirations });
  }

  function hideRevealed(entryId: string): void {
    clearTimeout(revealTimers.get(entryId));
    revealTimers.delete(entryId);
    if (!fields.revealedValues.has(entryId) && !fields.revealedExpirations.has(entryId)) return;
    const values = new Map(fields.revealedValues);
    const expirations = new Map(fields.revealedExpirations);
    values.delete(entryId);
    expirations.delete(entryId);
    update({ revealedValues: values, revealedExpirations: expirations });
  }

  function hideAllRevealed(): Partial<AppStateFields> {
    for (const timer of revealTimers.values()) clearTimeout(timer);
    revealTimers.clear();
    return { revealedValues: EMPTY_MAP, revealedExpirations: EMPTY_MAP };
  }

  // ---- loads ----------------------------------------------------------------

  async function loadDetail(projectId: string, keepNotice: boolean): Promise<void> {
    const outcome = await wrapped(() => commands.getProjectDetail(projectId), { preserveNotice: keepNotice });
    // A later selection wins over a slower load of an earlier one.
    if (outcome.ok && fields.selectedProjectId === projectId) update({ detail: outcome.value });
  }

  async function refreshProjects(options: RefreshOptions = {}): Promise<void> {
    const outcome = await wrapped(() => commands.listProjects(), { preserveNotice: options.preserveNotice });
    if (!outcome.ok) return;
    const projects = outcome.value;
    const current = fields.selectedProjectId;
    const selectedProjectId = projects.some((p) => p.id === current) ? current : (projects[0]?.id ?? null);
    update({ projects, selectedProjectId });
  }

  function lockedFields(workspace: WorkspaceStatus): Partial<AppStateFields> {
    return {
      workspace,
      detail: null,
      projects: [],
      selectedProjectId: null,
      editingEntry: null,
      ...hideAllRevealed(),
    };
  }

  // After a failure that may have changed the workspace, believe the core.
  async function rereadWorkspace(): Promise<void> {
    const outcome = await wrapped(() => commands.workspaceStatus(), { preserveNotice: true });
    if (!outcome.ok) return;
    const status = outcome.value;
    if (!status.unlocked) {
      update(lockedFields(status));
      return;
    }
    const wasUnlocked = fields.workspace.unlocked;
    update({ workspace: status });
    if (!wasUnlocked) await refreshProjects({ preserveNotice: true });
  }

  async function showImportResult(result: ImportResult, text: string): Promise<void> {
    await refreshProjects();
    const files = sortEnvFiles(result.detail.env_files);
    update({
      selectedProjectId: result.detail.project.id,
      detail: result.detail,
      selectedEnvFileId: result.focused_env_file_id ?? files[0]?.id ?? null,
    });
    showNotice(text, "success");
  }

  async function runStartSequence(): Promise<void> {
    const outcome = await wrapped(() => commands.workspaceStatus());
    if (!outcome.ok) return;
    const workspace = outcome.value;
    update({ workspace });
    if (!workspace.initialized && !onboardingSent) {
      onboardingSent = true;
      void trackUsage("onboarding_started");
    }
    if (workspace.unlocked) await refreshProjects();
  }

  // ---- external changes -----------------------------------------------------

  function followProjectChanges(): void {
    endProjectChanges?.();
    endProjectChanges = undefined;
    const projectId = fields.selectedProjectId;
    if (!running || projectId === null) return;
    endProjectChanges = subscribe<{ project_id?: unknown }>(PROJECT_CHANGED_EVENT, (payload) => {
      if (payload?.project_id === projectId) void reloadAfterExternalChange(projectId);
    });
  }

  async function reloadAfterExternalChange(projectId: string): Promise<void> {
    try {
      const summary = await commands.rescanProject(projectId);
      if (!summary.added.length && !summary.modified.length && !summary.removed.length) return;
      const detail = await commands.getProjectDetail(projectId);
      if (fields.selectedProjectId !== projectId) return;
      if (fields.editingEntry) {
        update({ detail, editingEntry: null });
        showNotice(TEXTS.editReset, "error");
      } else {
        update({ detail });
        showNotice(TEXTS.reloaded, "info");
      }
    } catch {
      // The command object has reported the failure (or skipped a silenced
      // one); letting it escape would report it a second time, unfiltered.
    }
  }

  // ---- operations -----------------------------------------------------------

  const operations: AppStateOperations = {
    setPassphrase: (passphrase) => update({ passphrase }),
    setSelectedProjectId: (selectedProjectId) => update({ selectedProjectId }, { byUser: true }),
    setSelectedEnvFileId: (selectedEnvFileId) => update({ selectedEnvFileId }),
    setEnvFilter: (envFilter) => update({ envFilter }),
    setPendingImportTarget: (pendingImportTarget: PendingImportTarget | null) => update({ pendingImportTarget }),
    setEditingEntry: (editingEntry: EditingEntry | null) => update({ editingEntry }),
    clearNotice: () => update({ notice: "", noticeKind: "" }),

    async unlock() {
      const outcome = await wrapped(() => commands.unlockWorkspace(fields.passphrase), {
        successText: TEXTS.unlocked,
      });
      if (!outcome.ok) return;
      update({ workspace: outcome.value, passphrase: "" });
      await refreshProjects({ preserveNotice: true });
    },

    async lock() {
      // Nothing in clear survives a lock attempt, whatever its outcome.
      update({ editingEntry: null, ...hideAllRevealed() });
      const outcome = await wrapped(() => commands.lockWorkspace(), { successText: TEXTS.locked });
      if (outcome.ok) update(lockedFields(outcome.value));
      else await rereadWorkspace();
    },

    refreshProjects,

    async rescanProject() {
      const projectId = fields.selectedProjectId;
      if (projectId === null) return;
      const outcome = await wrapped(() => commands.rescanProject(projectId));
      if (!outcome.ok) return;
      const { added, modified, removed, unchanged } = outcome.value;
      showNotice(TEXTS.rescan(added.length, modified.length, removed.length, unchanged.length), "success");
      await refreshProjects({ preserveNotice: true });
      await loadDetail(projectId, true);
    },

    async deleteProject(projectId = fields.selectedProjectId ?? undefined) {
      if (!projectId) return;
      const nextSelection = fields.projects.find((p) => p.id !== projectId)?.id ?? null;
      const outcome = await wrapped(() => commands.deleteProject(projectId), { successText: TEXTS.projectDeleted });
      if (!outcome.ok) return;
      const reselect = nextSelection !== null && nextSelection === fields.selectedProjectId;
      update({
        projects: fields.projects.filter((p) => p.id !== projectId),
        selectedProjectId: nextSelection,
        detail: null,
        selectedEnvFileId: null,
        editingEntry: null,
        ...hideAllRevealed(),
      });
      // The selection did not move, but its detail was just dropped.
      if (reselect) void loadDetail(nextSelection, true);
      await refreshProjects({ preserveNotice: true });
    },

    async handleImportTarget(target) {
      const importSource = importSourceOf(target);
      const prepared = await wrapped(() => commands.prepareImportTarget(target));
      if (!prepared.ok) return;
      if (!fields.workspace.unlocked) {
        update({ pendingImportTarget: { ...prepared.value, import_source: importSource } });
        return;
      }
      const imported = await wrapped(() => commands.importTarget(prepared.value.target));
      if (!imported.ok) return;
      const result = imported.value;
      void trackUsage("project_imported", {
        import_source: importSource,
        was_existing: result.was_existing ? "yes" : "no",
      });
      await showImportResult(result, result.was_existing ? TEXTS.alreadyImported : TEXTS.imported);
    },

    async openProjectFolder() {
      await importPicked(pickProjectFolder);
    },

    async openEnvFile() {
      await importPicked(pickEnvFile);
    },

    async createWorkspaceAndImport(passphrase) {
      const pending = fields.pendingImportTarget;
      if (!pending) {
        showNotice(TEXTS.chooseTarget, "error");
        return;
      }
      const outcome = await wrapped(() => commands.createWorkspaceAndImport(pending.target, passphrase, false), {
        successText: TEXTS.workspaceCreated,
      });
      if (!outcome.ok) {
        // The core may have opened the workspace before the import failed.
        await rereadWorkspace();
        return;
      }
      void trackUsage("workspace_initialized", { import_source: pending.import_source });
      update({
        pendingImportTarget: null,
        workspace: { initialized: true, unlocked: true, trusted_device: false },
      });
      const result = outcome.value;
      await showImportResult(result, result.was_existing ? TEXTS.alreadyImported : TEXTS.workspaceCreated);
    },

    async globalSearch(text) {
      if (!text.trim()) {
        update({ globalSearchResults: [] });
        return [];
      }
      const outcome = await wrapped(() => commands.searchEnvKeys(text), { preserveNotice: true });
      if (!outcome.ok) return [];
      update({ globalSearchResults: outcome.value });
      return outcome.value;
    },

    async focusSearchResult(hit: KeySearchHit) {
      const outcome = await wrapped(() => commands.getProjectDetail(hit.project_id), { preserveNotice: true });
      if (!outcome.ok) return;
      update(
        {
          selectedProjectId: hit.project_id,
          detail: outcome.value,
          selectedEnvFileId: hit.env_file_id,
          envFilter: hit.key_name,
          globalSearchResults: [],
        },
        { watched: true },
      );
    },

    async reveal(entryId) {
      const shown = fields.revealedValues.get(entryId);
      if (shown) {
        hideRevealed(entryId);
        return;
      }
      const outcome = await wrapped(() => commands.revealEnvValue(entryId));
      if (outcome.ok) holdRevealed(entryId, outcome.value);
    },

    async startEdit(entryId) {
      const held = fields.revealedValues.get(entryId);
      if (held !== undefined) {
        update({ editingEntry: { id: entryId, value: held } });
        return;
      }
      const outcome = await wrapped(() => commands.revealEnvValue(entryId));
      if (!outcome.ok) return;
      holdRevealed(entryId, outcome.value);
      update({ editingEntry: { id: entryId, value: outcome.value } });
    },

    async saveEdit() {
      const edit = fields.editingEntry;
      if (!edit) return false;
      const outcome = await wrapped(() => commands.updateEnvValue(edit.id, edit.value), {
        successText: TEXTS.valueSaved,
      });
      if (!outcome.ok) return false;
      void trackUsage("env_entry_changed", { action: "update" });
      update({ detail: outcome.value, editingEntry: null, ...hideAllRevealed() });
      await refreshProjects({ preserveNotice: true });
      return true;
    },

    async addEntry(envFileId, keyName, value) {
      const outcome = await wrapped(() => commands.addEnvEntry(envFileId, keyName, value), {
        successText: TEXTS.keyAdded(keyName),
      });
      if (!outcome.ok) return false;
      void trackUsage("env_entry_changed", { action: "add" });
      update({ detail: outcome.value });
      await refreshProjects({ preserveNotice: true });
      return true;
    },

    async deleteEntry(entryId) {
      const outcome = await wrapped(() => commands.deleteEnvEntry(entryId), { successText: TEXTS.keyDeleted });
      if (!outcome.ok) return false;
      void trackUsage("env_entry_changed", { action: "delete" });
      update({ detail: outcome.value });
      hideRevealed(entryId);
      await refreshProjects({ preserveNotice: true });
      return true;
    },

    async reorderEntries(envFileId, items: ReorderItem[]) {
      const outcome = await wrapped(() => commands.reorderEnvEntries(envFileId, items), {
        successText: TEXTS.keysReordered,
      });
      if (!outcome.ok) return false;
      update({ detail: outcome.value });
      return true;
    },

    createEnvFileFromExisting: (sourceEnvFileId, targetRelativePath) =>
      fileTool(
        () => commands.createEnvFileFromExisting(sourceEnvFileId, targetRelativePath),
        TEXTS.created(targetRelativePath),
        "copy_existing",
        (detail) => envFileWithPath(detail, targetRelativePath)?.id ?? sourceEnvFileId,
      ),

    createEnvFileFromExample: (exampleEnvFileId, targetRelativePath, valueMode: ValueMode) =>
      fileTool(
        () => commands.createEnvFileFromExample(exampleEnvFileId, targetRelativePath, valueMode),
        TEXTS.created(targetRelativePath),
        "from_example",
        (detail) => envFileWithPath(detail, targetRelativePath)?.id,
      ),

    addMissingKeysFromExample: (exampleEnvFileId, targetEnvFileId, valueMode: ValueMode) =>
      fileTool(
        () => commands.addMissingKeysFromExample(exampleEnvFileId, targetEnvFileId, valueMode),
        TEXTS.missingKeysAdded,
        "add_missing",
        () => targetEnvFileId,
      ),

    exportRedactedEnvFile: (sourceEnvFileId, targetRelativePath, valueMode: ValueMode) =>
      fileTool(
        () => commands.exportRedactedEnvFile(sourceEnvFileId, targetRelativePath, valueMode),
        TEXTS.exported(targetRelativePath),
        "redacted_export",
        (detail) => envFileWithPath(detail, targetRelativePath)?.id,
      ),

    async compareSelectedEnvFiles(envFileIds): Promise<ComparisonResult | null> {
      if (envFileIds.length < 2) {
        showNotice(TEXTS.chooseTwoFiles, "error");
        return null;
      }
      const outcome = await wrapped(() => commands.compareEnvFiles(envFileIds), { preserveNotice: true });
      if (!outcome.ok) return null;
      void trackUsage("env_files_compared", { file_count: envFileIds.length });
      update({ compareMatrix: outcome.value });
      return outcome.value;
    },

    clearCompareMatrix: () => update({ compareMatrix: null }),
  };

  async function importPicked(pick: () => Promise<ImportTarget | null>): Promise<void> {
    let target: ImportTarget | null;
    try {
      target = await pick();
    } catch (failure) {
      showNotice(toError(failure).message, "error");
      return;
    }
    if (target) await operations.handleImportTarget(target);
  }

  // `choose` names the env file to show afterwards; none keeps the selection.
  async function fileTool(
    call: () => Promise<ProjectDetail>,
    successText: string,
    method: "copy_existing" | "from_example" | "add_missing" | "redacted_export",
    choose: (detail: ProjectDetail) => string | undefined,
  ): Promise<boolean> {
    const outcome = await wrapped(call, { successText });
    if (!outcome.ok) return false;
    void trackUsage("env_file_generated", { method });
    const detail = outcome.value;
    const chosen = choose(detail);
    update(chosen === undefined ? { detail } : { detail, selectedEnvFileId: chosen });
    await refreshProjects({ preserveNotice: true });
    return true;
  }

  // ---- snapshot and lifecycle -----------------------------------------------

  // The display order is worked out again only for a new detail, so that
  // every other change hands the screens the same list.
  let sortedFor: ProjectDetail | null = null;
  let sortedFiles: EnvFileDetail[] = [];
  function sortedEnvFilesOf(detail: ProjectDetail | null): EnvFileDetail[] {
    if (detail !== sortedFor) {
      sortedFor = detail;
      sortedFiles = detail ? sortEnvFiles(detail.env_files) : [];
    }
    return sortedFiles;
  }

  function buildSnapshot(): AppState {
    const sortedEnvFiles = sortedEnvFilesOf(fields.detail);
    return {
      ...fields,
      selectedProject: fields.projects.find((p) => p.id === fields.selectedProjectId) ?? null,
      sortedEnvFiles,
      activeEnvFile: sortedEnvFiles.find((f) => f.id === fields.selectedEnvFileId) ?? sortedEnvFiles[0] ?? null,
      ...operations,
    };
  }

  snapshot = buildSnapshot();

  return {
    getState: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      running = true;
      endDrops = listenForImportDrops(
        (dragActive) => {
          if (dragActive !== fields.dragActive) update({ dragActive });
        },
        (target) => void operations.handleImportTarget(target),
        (text) => showNotice(text, "error"),
      );
      followProjectChanges();
      restartNoticeTimer();
      if (!started) {
        started = true;
        void runStartSequence();
      }
      return () => {
        running = false;
        endDrops?.();
        endDrops = undefined;
        endProjectChanges?.();
        endProjectChanges = undefined;
        clearTimeout(noticeTimer);
        noticeTimer = undefined;
        for (const timer of revealTimers.values()) clearTimeout(timer);
        revealTimers.clear();
      };
    },
  };
}
