// The workspace and its projects: the start sequence, unlock and lock, the
// project list and the selection in it, rescans and deletes, the comparison
// of every project with its folder, and imports (from the pickers, from
// drops, and into a workspace still to be created).
import { sortEnvFiles } from "../../components/env-files/classify";
import { commands } from "../../lib/commands";
import { toError } from "../../lib/reporting";
import type { Unlisten } from "../../lib/shell";
import type { ComparisonRunEnd, ImportResult, ImportTarget, ProjectKeptCopy, WorkspaceStatus } from "../../lib/types";
import { trackUsage } from "../../lib/usage";
import { subscribe } from "../events";
import { firstWorkspaceStatus } from "../firstStatus";
import { keptSentences, withKept } from "../keptCopies";
import { listenForImportDrops, pickEnvFile, pickProjectFolder } from "../importSources";
import type {
  AppStateDerived,
  AppStateFields,
  ImportSource,
  RefreshOptions,
  WorkspaceFields,
  WorkspaceOperations,
} from "../types";
import type { DetailSlice } from "./detail";
import type { Calls } from "./notices";
import type { Slice, StoreCore } from "./slice";
import { TEXTS } from "./texts";

// The workspace before the core's first answer: all flags false.
const STATUS_NOT_KNOWN: WorkspaceStatus = { initialized: false, unlocked: false, trusted_device: false };

/** True once the state holds a workspace status from the core. */
export function workspaceStatusKnown(workspace: WorkspaceStatus): boolean {
  return workspace !== STATUS_NOT_KNOWN;
}

export const WORKSPACE_FIELDS: WorkspaceFields = {
  workspace: STATUS_NOT_KNOWN,
  passphrase: "",
  projects: [],
  selectedProjectId: null,
  pendingImportTarget: null,
  dragActive: false,
  comparingProjects: false,
};

/** The core event that ends a comparison of every project with its folder. */
export const PROJECTS_COMPARED_EVENT = "projects-compared";

export interface WorkspaceSlice extends Slice<WorkspaceOperations> {
  derive(fields: AppStateFields): Pick<AppStateDerived, "selectedProject">;
  /** Reads the workspace status and, when it is open, the projects. Once per store. */
  runStartSequence(): Promise<void>;
}

function importSourceOf(target: ImportTarget): ImportSource {
  return target.kind === "auto" ? "drag_drop" : target.kind;
}

export function createWorkspace(
  core: StoreCore,
  { wrapped, showNotice }: Calls,
  { loadDetail, hideAllRevealed, reloadRescanned }: Pick<DetailSlice, "loadDetail" | "hideAllRevealed" | "reloadRescanned">,
  refreshShownSearch: () => Promise<void>,
): WorkspaceSlice {
  let onboardingSent = false;
  let endDrops: Unlisten | undefined;
  let endComparisons: Unlisten | undefined;
  // The run a Refresh waits for, and the last run whose end came (an end may
  // come before the reply that names its run has been taken in).
  let awaitedRun: number | null = null;
  let lastEndedRun = 0;
  // Counts the locks asked for: a list read before a lock was asked for is
  // not shown after it, and while a lock waits (it stops the comparison,
  // whose end still comes) nothing more is read.
  let locks = 0;
  let lockPending = false;

  function endWaitFor(run: number): void {
    if (awaitedRun === null || run < awaitedRun) return;
    awaitedRun = null;
    core.update({ comparingProjects: false });
  }

  // A run that rescanned anything changed counts and keys, and perhaps the
  // shown project; the copies it kept are told with the shown project's
  // reload, or alone. A copy of another project than the shown one is told
  // with that project's name.
  function takeComparisonEnd(end: ComparisonRunEnd | null): void {
    if (typeof end?.run !== "number") return;
    lastEndedRun = Math.max(lastEndedRun, end.run);
    endWaitFor(end.run);
    if (lockPending || !core.fields.workspace.unlocked) return;
    if (!Array.isArray(end.rescanned) || end.rescanned.length === 0) return;
    void refreshProjects({ preserveNotice: true });
    void refreshShownSearch();
    const shown = core.fields.selectedProjectId;
    const { projects } = core.fields;
    const kept = keptSentences<ProjectKeptCopy>(end.kept, (copy) => {
      const name = copy.project_id === shown ? undefined : projects.find((p) => p.id === copy.project_id)?.name;
      return name ? `${name}: ` : "";
    });
    if (shown !== null && end.rescanned.includes(shown)) void reloadRescanned(shown, kept);
    else if (kept.length) showNotice(withKept("", kept), "info");
  }

  async function refreshProjects(options: RefreshOptions = {}): Promise<void> {
    const asked = locks;
    const outcome = await wrapped(() => commands.listProjects(), { preserveNotice: options.preserveNotice });
    if (!outcome.ok || asked !== locks) return;
    const projects = outcome.value;
    const current = core.fields.selectedProjectId;
    const selectedProjectId = projects.some((p) => p.id === current) ? current : (projects[0]?.id ?? null);
    core.update({ projects, selectedProjectId });
  }

  function lockedFields(workspace: WorkspaceStatus): Partial<AppStateFields> {
    // A lock stops the core's comparison: no end is to come.
    awaitedRun = null;
    return {
      comparingProjects: false,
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
      core.update(lockedFields(status));
      return;
    }
    const wasUnlocked = core.fields.workspace.unlocked;
    // A lock that failed may have stopped a comparison all the same.
    awaitedRun = null;
    core.update({ workspace: status, comparingProjects: false });
    if (!wasUnlocked) await refreshProjects({ preserveNotice: true });
  }

  async function showImportResult(result: ImportResult, text: string): Promise<void> {
    const kept = keptSentences(result.kept);
    await refreshProjects();
    const files = sortEnvFiles(result.detail.env_files);
    core.update({
      selectedProjectId: result.detail.project.id,
      detail: result.detail,
      selectedEnvFileId: result.focused_env_file_id ?? files[0]?.id ?? null,
    });
    showNotice(withKept(text, kept), "success");
  }

  async function runStartSequence(): Promise<void> {
    const outcome = await wrapped(firstWorkspaceStatus);
    if (!outcome.ok) return;
    const workspace = outcome.value;
    core.update({ workspace });
    if (!workspace.initialized && !onboardingSent) {
      onboardingSent = true;
      void trackUsage("onboarding_started");
    }
    if (workspace.unlocked) await refreshProjects();
  }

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

  const operations: WorkspaceOperations = {
    setPassphrase: (passphrase) => core.update({ passphrase }),
    setSelectedProjectId: (selectedProjectId) => core.update({ selectedProjectId }, { byUser: true }),
    setPendingImportTarget: (pendingImportTarget) => core.update({ pendingImportTarget }),

    async unlock() {
      const outcome = await wrapped(() => commands.unlockWorkspace(core.fields.passphrase), {
        successText: TEXTS.unlocked,
      });
      if (!outcome.ok) return;
      core.update({ workspace: outcome.value, passphrase: "" });
      await refreshProjects({ preserveNotice: true });
    },

    async lock() {
      // Nothing in clear survives a lock attempt, whatever its outcome.
      core.update({ editingEntry: null, ...hideAllRevealed() });
      locks += 1;
      lockPending = true;
      const outcome = await wrapped(() => commands.lockWorkspace(), { successText: TEXTS.locked });
      lockPending = false;
      if (outcome.ok) core.update(lockedFields(outcome.value));
      else await rereadWorkspace();
    },

    refreshProjects,

    // Each press asks for a run of its own and waits for that one, so a run
    // whose end never came holds nothing up.
    async rescanChangedProjects() {
      const asked = locks;
      core.update({ comparingProjects: true });
      await refreshProjects();
      if (asked !== locks) return;
      const outcome = await wrapped(() => commands.rescanChangedProjects(), { preserveNotice: true });
      if (!outcome.ok) {
        core.update({ comparingProjects: false });
        return;
      }
      awaitedRun = outcome.value.run;
      endWaitFor(lastEndedRun);
    },

    async rescanProject() {
      const projectId = core.fields.selectedProjectId;
      if (projectId === null) return;
      const outcome = await wrapped(() => commands.rescanProject(projectId));
      if (!outcome.ok) return;
      const { added, modified, removed, unchanged, kept } = outcome.value;
      const counts = TEXTS.rescan(added.length, modified.length, removed.length, unchanged.length);
      showNotice(withKept(counts, keptSentences(kept)), "success");
      await refreshProjects({ preserveNotice: true });
      await loadDetail(projectId, true);
    },

    async deleteProject(projectId = core.fields.selectedProjectId ?? undefined) {
      if (!projectId) return;
      const nextSelection = core.fields.projects.find((p) => p.id !== projectId)?.id ?? null;
      const outcome = await wrapped(() => commands.deleteProject(projectId), { successText: TEXTS.projectDeleted });
      if (!outcome.ok) return;
      const reselect = nextSelection !== null && nextSelection === core.fields.selectedProjectId;
      core.update({
        projects: core.fields.projects.filter((p) => p.id !== projectId),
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
      if (!core.fields.workspace.unlocked) {
        core.update({ pendingImportTarget: { ...prepared.value, import_source: importSource } });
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
      const pending = core.fields.pendingImportTarget;
      if (!pending) {
        showNotice(TEXTS.chooseTarget, "error");
        return TEXTS.chooseTarget;
      }
      const outcome = await wrapped(() => commands.createWorkspaceAndImport(pending.target, passphrase, false), {
        successText: TEXTS.workspaceCreated,
      });
      if (!outcome.ok) {
        // The core may have opened the workspace before the import failed.
        await rereadWorkspace();
        return outcome.message;
      }
      void trackUsage("workspace_initialized", { import_source: pending.import_source });
      core.update({
        pendingImportTarget: null,
        workspace: { initialized: true, unlocked: true, trusted_device: false },
      });
      const result = outcome.value;
      await showImportResult(result, result.was_existing ? TEXTS.alreadyImported : TEXTS.workspaceCreated);
      return null;
    },
  };

  return {
    operations,
    runStartSequence,
    derive: (fields) => ({
      selectedProject: fields.projects.find((p) => p.id === fields.selectedProjectId) ?? null,
    }),
    start() {
      endDrops = listenForImportDrops(
        (dragActive) => {
          if (dragActive !== core.fields.dragActive) core.update({ dragActive });
        },
        (target) => void operations.handleImportTarget(target),
        (text) => showNotice(text, "error"),
      );
      endComparisons = subscribe<ComparisonRunEnd | null>(PROJECTS_COMPARED_EVENT, takeComparisonEnd);
    },
    stop() {
      endDrops?.();
      endDrops = undefined;
      endComparisons?.();
      endComparisons = undefined;
    },
  };
}
