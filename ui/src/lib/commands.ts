// The interface's client of the core: one method per command, each shaping its
// parameters into the one argument object the command reads (camelCase keys
// at the top, snake_case members inside `request`). Replies come back
// unchanged; every failure is re-thrown as an Error whose message is the
// core's text, so callers can show it as it is, and reported once, tagged
// with the command (all but the usage question's, which only decides
// whether usage events are sent).

import { reportError, toError } from "./reporting";
import { invoke } from "./shell";
import type {
  BundleImportMode,
  BundleImportSummary,
  ComparisonResult,
  ComparisonRun,
  GeneratedEntry,
  ImportResult,
  ImportTarget,
  KeySearchHit,
  PreparedImportTarget,
  ProjectDetail,
  ProjectSummary,
  ReorderItem,
  RescanSummary,
  ValueMode,
  WorkspaceStatus,
} from "./types";

/** Prefix of the operation tag of a failed command: `shell.list_projects`. */
export const COMMAND_TAG_PREFIX = "shell";

/** The operation tag that a failure of `command` is reported with. */
export function commandTag(command: string): string {
  return `${COMMAND_TAG_PREFIX}.${command}`;
}

// Applies the failure rule to the reply of one call of `command`.
async function settle<T>(command: string, send: () => Promise<T>, reported: boolean): Promise<T> {
  try {
    return await send();
  } catch (failure) {
    const error = toError(failure);
    if (reported) reportError(error, commandTag(command));
    throw error;
  }
}

// Sends one command and applies the failure rule. No validation, defaults or
// trimming: texts go to the core exactly as the caller gave them.
function call<T>(command: string, args: Record<string, unknown> = {}, reported = true): Promise<T> {
  return settle(command, () => invoke<T>(command, args), reported);
}

/**
 * The reply of a call of `command` that was sent through the shell's bridge
 * directly (the page's first workspace_status, sent before this code is
 * loaded), under the same failure rule as the methods of `commands`.
 */
export function replyOfSentCall<T>(command: string, sent: Promise<unknown>): Promise<T> {
  return settle(command, () => sent as Promise<T>, true);
}

export const commands = {
  workspaceStatus: () => call<WorkspaceStatus>("workspace_status"),

  unlockWorkspace: (passphrase: string) => call<WorkspaceStatus>("unlock_workspace", { passphrase }),

  unlockWithTrustedDevice: () => call<WorkspaceStatus>("unlock_with_trusted_device"),

  lockWorkspace: () => call<WorkspaceStatus>("lock_workspace"),

  forgetTrustedDevice: () => call<WorkspaceStatus>("forget_trusted_device"),

  listProjects: () => call<ProjectSummary[]>("list_projects"),

  getProjectDetail: (projectId: string) => call<ProjectDetail>("get_project_detail", { projectId }),

  importProject: (rootPath: string) => call<ProjectDetail>("import_project", { rootPath }),

  prepareImportTarget: (target: ImportTarget) =>
    call<PreparedImportTarget>("prepare_import_target", { request: target }),

  /** Imports a target that `prepareImportTarget` resolved (its `target`). */
  importTarget: (target: ImportTarget) => call<ImportResult>("import_target", { request: target }),

  /** Creates the workspace (or unlocks it with a matching passphrase) and imports. */
  createWorkspaceAndImport: (target: ImportTarget, passphrase: string, trustDevice: boolean = false) =>
    call<ImportResult>("create_workspace_and_import", {
      request: { target, passphrase, trust_device: trustDevice },
    }),

  rescanProject: (projectId: string) => call<RescanSummary>("rescan_project", { projectId }),

  /**
   * Asks the core to compare every project with its folder and rescan each
   * that differs; answers at once with the run's number, which the event
   * "projects-compared" carries when the run is done.
   */
  rescanChangedProjects: () => call<ComparisonRun>("rescan_changed_projects"),

  /** Resolves with null on success. */
  deleteProject: (projectId: string) => call<null>("delete_project", { projectId }),

  searchEnvKeys: (query: string) => call<KeySearchHit[]>("search_env_keys", { query }),

  compareEnvFiles: (envFileIds: string[]) => call<ComparisonResult>("compare_env_files", { envFileIds }),

  compareSnapshots: (snapshotIds: string[]) => call<ComparisonResult>("compare_snapshots", { snapshotIds }),

  /** Resolves with the plain value. */
  revealEnvValue: (entryId: string) => call<string>("reveal_env_value", { entryId }),

  updateEnvValue: (entryId: string, value: string) =>
    call<ProjectDetail>("update_env_value", { request: { entry_id: entryId, value } }),

  addEnvEntry: (envFileId: string, keyName: string, value: string) =>
    call<ProjectDetail>("add_env_entry", {
      request: { env_file_id: envFileId, key_name: keyName, value },
    }),

  deleteEnvEntry: (entryId: string) =>
    call<ProjectDetail>("delete_env_entry", { request: { entry_id: entryId } }),

  reorderEnvEntries: (envFileId: string, items: ReorderItem[]) =>
    call<ProjectDetail>("reorder_env_entries", { request: { env_file_id: envFileId, items } }),

  createEnvFileFromExisting: (sourceEnvFileId: string, targetRelativePath: string) =>
    call<ProjectDetail>("create_env_file_from_existing", {
      request: { source_env_file_id: sourceEnvFileId, target_relative_path: targetRelativePath },
    }),

  createEnvFileFromExample: (exampleEnvFileId: string, targetRelativePath: string, valueMode: ValueMode) =>
    call<ProjectDetail>("create_env_file_from_example", {
      request: {
        example_env_file_id: exampleEnvFileId,
        target_relative_path: targetRelativePath,
        value_mode: valueMode,
      },
    }),

  addMissingKeysFromExample: (exampleEnvFileId: string, targetEnvFileId: string, valueMode: ValueMode) =>
    call<ProjectDetail>("add_missing_keys_from_example", {
      request: {
        example_env_file_id: exampleEnvFileId,
        target_env_file_id: targetEnvFileId,
        value_mode: valueMode,
      },
    }),

  exportRedactedEnvFile: (sourceEnvFileId: string, targetRelativePath: string, valueMode: ValueMode) =>
    call<ProjectDetail>("export_redacted_env_file", {
      request: {
        source_env_file_id: sourceEnvFileId,
        target_relative_path: targetRelativePath,
        value_mode: valueMode,
      },
    }),

  writeEnvFile: (envFileId: string, entryIds: string[]) =>
    call<ProjectDetail>("write_env_file", { request: { env_file_id: envFileId, entry_ids: entryIds } }),

  /** A null default value is sent as null, which the core takes as empty. */
  generateFromExample: (exampleEnvFileId: string, targetEnvFileId: string, defaultValue: string | null = null) =>
    call<GeneratedEntry[]>("generate_from_example", {
      request: {
        example_env_file_id: exampleEnvFileId,
        target_env_file_id: targetEnvFileId,
        default_value: defaultValue,
      },
    }),

  /** Resolves with the export path. */
  exportEncryptedBundle: (projectId: string, exportPath: string, passphrase: string) =>
    call<string>("export_encrypted_bundle", {
      request: { project_id: projectId, export_path: exportPath, passphrase },
    }),

  importEncryptedBundle: (bundlePath: string, passphrase: string, mode: BundleImportMode) =>
    call<BundleImportSummary>("import_encrypted_bundle", {
      request: { bundle_path: bundlePath, passphrase, mode },
    }),

  /**
   * Whether usage events are sent (false when the build carries no analytics
   * key); the reply is passed on unchecked. A failure is not reported: the
   * usage gate takes it as "off".
   */
  analyticsEnabled: () => call<unknown>("analytics_enabled", {}, false),
};

export type Commands = typeof commands;
