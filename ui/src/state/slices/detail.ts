// The selected project's detail and its entries: loading the detail (again
// when the core says the project's folder changed on disk), the revealed
// values and the open edit, the entry writes, the env-file tools and the
// comparison.
import { sortEnvFiles } from "../../components/env-files/classify";
import { commands } from "../../lib/commands";
import type { EnvFileDetail, ProjectDetail, ProjectSummary } from "../../lib/types";
import { trackUsage } from "../../lib/usage";
import type { Unlisten } from "../../lib/shell";
import { subscribe } from "../events";
import { keptSentences, withKept } from "../keptCopies";
import type { AppStateDerived, AppStateFields, DetailFields, DetailOperations, RefreshOptions } from "../types";
import type { Calls } from "./notices";
import type { Slice, StoreCore } from "./slice";
import { TEXTS } from "./texts";

/** How long a revealed value stays in clear. */
export const REVEAL_MS = 12_000;

/** The core event that names a project whose folder changed on disk. */
export const PROJECT_CHANGED_EVENT = "project-changed";

export const DETAIL_FIELDS: DetailFields = {
  detail: null,
  selectedEnvFileId: null,
  envFilter: "",
  compareMatrix: null,
  revealedValues: new Map(),
  revealedExpirations: new Map(),
  editingEntry: null,
};

const EMPTY_MAP: ReadonlyMap<string, never> = new Map<string, never>();

export interface DetailSlice extends Slice<DetailOperations> {
  derive(fields: AppStateFields): Pick<AppStateDerived, "sortedEnvFiles" | "activeEnvFile">;
  /** Loads a project's detail; `keepNotice` leaves the notice that is showing. */
  loadDetail(projectId: string, keepNotice: boolean): Promise<void>;
  /** The fields that hide every revealed value (their timers stop once they are stored). */
  hideAllRevealed(): Partial<AppStateFields>;
  /**
   * Takes in the shown project's detail after the core rescanned it, as an
   * external change is; `kept` (the sentences of the copies the rescan kept)
   * follows the notice, and is shown also when the detail is not taken in.
   */
  reloadRescanned(projectId: string, kept?: readonly string[]): Promise<void>;
}

function envFileWithPath(detail: ProjectDetail, relativePath: string): EnvFileDetail | undefined {
  return detail.env_files.find((file) => file.relative_path === relativePath);
}

function envFileWithId(detail: ProjectDetail, id: string): EnvFileDetail | undefined {
  return detail.env_files.find((file) => file.id === id);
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

// The revealed values a new detail leaves standing: those whose entry it
// still lists in a file whose content (`file_hash`) is the one the value was
// revealed from. A value of a file that changed on disk, or of an entry that
// is gone, may no longer be the file's. Answers `revealed` itself when every
// value stays.
function revealedStillTrue(
  revealed: ReadonlyMap<string, string>,
  held: ProjectDetail | null,
  next: ProjectDetail | null,
): ReadonlyMap<string, string> {
  if (revealed.size === 0) return revealed;
  const hashes = (detail: ProjectDetail | null) => {
    const byEntry = new Map<string, string>();
    for (const file of detail?.env_files ?? []) for (const entry of file.entries) byEntry.set(entry.id, file.file_hash);
    return byEntry;
  };
  const before = hashes(held);
  const after = hashes(next);
  const kept = new Map<string, string>();
  for (const [id, value] of revealed) {
    const hash = after.get(id);
    if (hash !== undefined && hash === before.get(id)) kept.set(id, value);
  }
  return kept.size === revealed.size ? revealed : kept;
}

// The key names of the env file `envFileId` in `detail`, or none when it is not listed.
function keyNamesOf(detail: ProjectDetail | null, envFileId: string): Set<string> | null {
  const file = detail ? envFileWithId(detail, envFileId) : undefined;
  return file ? new Set(file.entries.map((entry) => entry.key_name)) : null;
}

// The entries of `map` whose key `keys` also holds.
function onlyKeysOf<V>(map: ReadonlyMap<string, V>, keys: ReadonlyMap<string, unknown>): ReadonlyMap<string, V> {
  return new Map([...map].filter(([id]) => keys.has(id)));
}

/** `refreshProjects` reloads the project list after a write changed its counts. */
export function createDetail(
  core: StoreCore,
  { wrapped, showNotice }: Calls,
  refreshProjects: (options: RefreshOptions) => Promise<void>,
): DetailSlice {
  const revealTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let endProjectChanges: Unlisten | undefined;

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

  // ---- revealed values ------------------------------------------------------

  function holdRevealed(entryId: string, value: string): void {
    const { fields } = core;
    const values = new Map(fields.revealedValues);
    const expirations = new Map(fields.revealedExpirations);
    values.set(entryId, value);
    expirations.set(entryId, Date.now() + REVEAL_MS);
    stopRevealTimers([entryId]);
    revealTimers.set(
      entryId,
      setTimeout(() => hideRevealed(entryId), REVEAL_MS),
    );
    core.update({ revealedValues: values, revealedExpirations: expirations });
  }

  function hideRevealed(entryId: string): void {
    const { fields } = core;
    if (!fields.revealedValues.has(entryId) && !fields.revealedExpirations.has(entryId)) return;
    const values = new Map(fields.revealedValues);
    const expirations = new Map(fields.revealedExpirations);
    values.delete(entryId);
    expirations.delete(entryId);
    core.update({ revealedValues: values, revealedExpirations: expirations });
  }

  // The one place a reveal timer ends: when its value is held anew, is no
  // longer held (`react` follows every change of the held values), or the
  // store stops.
  function stopRevealTimers(entryIds: Iterable<string>): void {
    for (const id of [...entryIds]) {
      clearTimeout(revealTimers.get(id));
      revealTimers.delete(id);
    }
  }

  function hideAllRevealed(): Partial<AppStateFields> {
    return { revealedValues: EMPTY_MAP, revealedExpirations: EMPTY_MAP };
  }

  // ---- loads and external changes -------------------------------------------

  async function loadDetail(projectId: string, keepNotice: boolean): Promise<void> {
    const outcome = await wrapped(() => commands.getProjectDetail(projectId), { preserveNotice: keepNotice });
    // A later selection wins over a slower load of an earlier one.
    if (outcome.ok && core.fields.selectedProjectId === projectId) core.update({ detail: outcome.value });
  }

  function endFollowing(): void {
    endProjectChanges?.();
    endProjectChanges = undefined;
  }

  function followProjectChanges(): void {
    endFollowing();
    const projectId = core.fields.selectedProjectId;
    if (!core.running || projectId === null) return;
    endProjectChanges = subscribe<{ project_id?: unknown }>(PROJECT_CHANGED_EVENT, (payload) => {
      if (payload?.project_id === projectId) void reloadAfterExternalChange(projectId);
    });
  }

  // A failed call below has been reported by the command object (or a
  // silenced one skipped); letting it escape would report it a second time,
  // unfiltered.
  async function reloadAfterExternalChange(projectId: string): Promise<void> {
    const summary = await commands.rescanProject(projectId).catch(() => null);
    if (!summary) return;
    const kept = keptSentences(summary.kept);
    if (!summary.added.length && !summary.modified.length && !summary.removed.length && !kept.length) return;
    await reloadRescanned(projectId, kept);
  }

  async function reloadRescanned(projectId: string, kept: readonly string[] = []): Promise<void> {
    const detail = await commands.getProjectDetail(projectId).catch(() => null);
    if (!detail || core.fields.selectedProjectId !== projectId) {
      // The copy was kept all the same.
      if (kept.length) showNotice(withKept("", kept), "info");
      return;
    }
    if (core.fields.editingEntry) {
      core.update({ detail, editingEntry: null });
      showNotice(withKept(TEXTS.editReset, kept), "error");
    } else {
      core.update({ detail });
      showNotice(withKept(TEXTS.reloaded, kept), "info");
    }
  }

  // ---- writes ---------------------------------------------------------------

  // What a write's notice says of the detail it answered: a success text,
  // or a text and its kind.
  type Told = string | ((detail: ProjectDetail) => { text: string; kind: "success" | "info" });

  // Shows the notice of a write that answered `detail`, followed by the
  // copies that the scan ending it kept.
  function tell(told: Told, detail: ProjectDetail): void {
    const { text, kind } = typeof told === "string" ? { text: told, kind: "success" as const } : told(detail);
    showNotice(withKept(text, keptSentences(detail.kept)), kind);
  }

  // A write that answers the new detail: `apply` takes it in (with the usage
  // event) once the core has written, then the project list takes the new
  // counts. Answers the failure's text, or none.
  async function write(
    call: () => Promise<ProjectDetail>,
    told: Told,
    apply: (detail: ProjectDetail) => void,
  ): Promise<string | null> {
    const outcome = await wrapped(call);
    if (!outcome.ok) return outcome.message;
    tell(told, outcome.value);
    apply(outcome.value);
    await refreshProjects({ preserveNotice: true });
    return null;
  }

  // `choose` names the env file to show afterwards; none keeps the selection.
  function fileTool(
    method: "copy_existing" | "from_example" | "add_missing" | "redacted_export",
    told: Told,
    choose: (detail: ProjectDetail) => string | undefined,
    call: () => Promise<ProjectDetail>,
  ): Promise<string | null> {
    return write(call, told, (detail) => {
      void trackUsage("env_file_generated", { method });
      const chosen = choose(detail);
      core.update(chosen === undefined ? { detail } : { detail, selectedEnvFileId: chosen });
    });
  }

  // The file a tool wrote, found by its path, else `fallback`.
  const fileAt = (path: string, fallback?: string) => (detail: ProjectDetail) =>
    envFileWithPath(detail, path)?.id ?? fallback;

  const operations: DetailOperations = {
    setSelectedEnvFileId: (selectedEnvFileId) => core.update({ selectedEnvFileId }),
    setEnvFilter: (envFilter) => core.update({ envFilter }),
    setEditingEntry: (editingEntry) => core.update({ editingEntry }),

    async reveal(entryId) {
      const shown = core.fields.revealedValues.get(entryId);
      if (shown) {
        hideRevealed(entryId);
        return;
      }
      const outcome = await wrapped(() => commands.revealEnvValue(entryId));
      if (outcome.ok) holdRevealed(entryId, outcome.value);
    },

    async startEdit(entryId) {
      const held = core.fields.revealedValues.get(entryId);
      if (held !== undefined) {
        core.update({ editingEntry: { id: entryId, value: held } });
        return;
      }
      const outcome = await wrapped(() => commands.revealEnvValue(entryId));
      if (!outcome.ok) return;
      holdRevealed(entryId, outcome.value);
      core.update({ editingEntry: { id: entryId, value: outcome.value } });
    },

    async saveEdit() {
      const edit = core.fields.editingEntry;
      // Nothing to save, and nothing to tell.
      if (!edit) return "";
      return write(() => commands.updateEnvValue(edit.id, edit.value), TEXTS.valueSaved, (detail) => {
        void trackUsage("env_entry_changed", { action: "update" });
        core.update({ detail, editingEntry: null, ...hideAllRevealed() });
      });
    },

    addEntry: (envFileId, keyName, value) =>
      write(() => commands.addEnvEntry(envFileId, keyName, value), TEXTS.keyAdded(keyName), (detail) => {
        void trackUsage("env_entry_changed", { action: "add" });
        core.update({ detail });
      }),

    deleteEntry: (entryId) =>
      write(() => commands.deleteEnvEntry(entryId), TEXTS.keyDeleted, (detail) => {
        void trackUsage("env_entry_changed", { action: "delete" });
        core.update({ detail });
      }),

    async reorderEntries(envFileId, items) {
      const outcome = await wrapped(() => commands.reorderEnvEntries(envFileId, items));
      if (!outcome.ok) return outcome.message;
      tell(TEXTS.keysReordered, outcome.value);
      core.update({ detail: outcome.value });
      return null;
    },

    createEnvFileFromExisting: (sourceId, path) =>
      fileTool("copy_existing", TEXTS.created(path), fileAt(path, sourceId), () =>
        commands.createEnvFileFromExisting(sourceId, path),
      ),
    createEnvFileFromExample: (exampleId, path, valueMode) =>
      fileTool("from_example", TEXTS.created(path), fileAt(path), () =>
        commands.createEnvFileFromExample(exampleId, path, valueMode),
      ),
    addMissingKeysFromExample(exampleId, targetId, valueMode) {
      // Whether keys were added is read from the target's key names before and after.
      const held = core.fields.detail;
      const before = keyNamesOf(held, targetId);
      const told = (detail: ProjectDetail) => {
        const after = keyNamesOf(detail, targetId);
        if (!before || !after || [...after].some((key) => !before.has(key))) {
          return { text: TEXTS.missingKeysAdded, kind: "success" as const };
        }
        const pathOf = (id: string) =>
          (envFileWithId(detail, id) ?? (held ? envFileWithId(held, id) : undefined))?.relative_path ?? "";
        return { text: TEXTS.noKeyMissing(pathOf(targetId), pathOf(exampleId)), kind: "info" as const };
      };
      return fileTool("add_missing", told, () => targetId, () =>
        commands.addMissingKeysFromExample(exampleId, targetId, valueMode),
      );
    },
    exportRedactedEnvFile: (sourceId, path, valueMode) =>
      fileTool("redacted_export", TEXTS.exported(path), fileAt(path), () =>
        commands.exportRedactedEnvFile(sourceId, path, valueMode),
      ),

    async compareSelectedEnvFiles(envFileIds) {
      if (envFileIds.length < 2) {
        showNotice(TEXTS.chooseTwoFiles, "error");
        return null;
      }
      const outcome = await wrapped(() => commands.compareEnvFiles(envFileIds), { preserveNotice: true });
      if (!outcome.ok) return null;
      void trackUsage("env_files_compared", { file_count: envFileIds.length });
      core.update({ compareMatrix: outcome.value });
      return outcome.value;
    },

    clearCompareMatrix: () => core.update({ compareMatrix: null }),
  };

  return {
    operations,
    loadDetail,
    hideAllRevealed,
    reloadRescanned,

    // No selection, no detail; a new detail keeps the chosen env file while
    // it is listed (else the first in display order), gives its project's
    // row its counts, and hides every revealed value it no longer backs,
    // whichever reply brought it (a reload, a rescan, a write, a tool).
    settle(before, next) {
      if (next.selectedProjectId !== before.selectedProjectId && next.selectedProjectId === null) {
        next = { ...next, detail: null };
      }
      if (next.detail !== before.detail) {
        const revealedValues = revealedStillTrue(next.revealedValues, before.detail, next.detail);
        if (revealedValues !== next.revealedValues) {
          next = {
            ...next,
            revealedValues,
            revealedExpirations: onlyKeysOf(next.revealedExpirations, revealedValues),
          };
        }
        const files = sortedEnvFilesOf(next.detail);
        const keep = files.some((file) => file.id === next.selectedEnvFileId);
        const selectedEnvFileId = keep ? next.selectedEnvFileId : (files[0]?.id ?? null);
        if (selectedEnvFileId !== next.selectedEnvFileId) next = { ...next, selectedEnvFileId };
        if (next.detail) next = { ...next, projects: withCountsOf(next.detail, next.projects) };
      }
      return next;
    },

    // A new selection is followed on disk and its detail loaded, unless the
    // change brought a watched one.
    react(before, after, origin) {
      // A value no longer held has no timer left to hide it later.
      if (after.revealedValues !== before.revealedValues) {
        stopRevealTimers([...revealTimers.keys()].filter((id) => !after.revealedValues.has(id)));
      }
      if (after.selectedProjectId === before.selectedProjectId) return;
      followProjectChanges();
      const id = after.selectedProjectId;
      if (id !== null && !origin.watched) void loadDetail(id, !origin.byUser);
    },

    derive(fields) {
      const sortedEnvFiles = sortedEnvFilesOf(fields.detail);
      return {
        sortedEnvFiles,
        activeEnvFile: sortedEnvFiles.find((f) => f.id === fields.selectedEnvFileId) ?? sortedEnvFiles[0] ?? null,
      };
    },

    start: followProjectChanges,
    stop() {
      endFollowing();
      stopRevealTimers(revealTimers.keys());
    },
  };
}
