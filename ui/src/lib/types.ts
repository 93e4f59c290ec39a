// The records the core sends and accepts, field for field as they travel as
// JSON (snake_case members). Optional texts are `string | null`: the core
// writes absent values as null, never leaves the member out.

/** The reply of every workspace command. */
export interface WorkspaceStatus {
  initialized: boolean;
  unlocked: boolean;
  trusted_device: boolean;
}

/** One stored project with its counts, as listed. */
export interface ProjectSummary {
  id: string;
  name: string;
  /** The stored canonical root folder. */
  root_path: string;
  env_file_count: number;
  key_count: number;
  health_issue_count: number;
  last_scanned_at: string | null;
}

/** One key of an env file; the value itself never leaves the core here. */
export interface MaskedEnvEntry {
  id: string;
  env_file_id: string;
  key_name: string;
  /** "********" for a non-empty value, "empty" for an empty one. */
  masked_value: string;
  value_preview: string | null;
  is_secret: boolean;
  is_empty: boolean;
  is_placeholder: boolean;
  line_number: number;
  updated_at: string;
}

export type ParseIssueType = "blank" | "comment" | "invalid" | "duplicate";

export interface StoredParseIssue {
  id: string;
  env_file_id: string;
  issue_type: ParseIssueType;
  line_number: number;
  message: string;
}

export interface EnvFileDetail {
  id: string;
  /** Relative to the project root, "/" separators, unique in the project. */
  relative_path: string;
  environment_name: string;
  /** SHA-256 of the bytes last read from disk; empty for a file never read from disk. */
  file_hash: string;
  exists_on_disk: boolean;
  last_modified_at: string | null;
  entries: MaskedEnvEntry[];
  parse_issues: StoredParseIssue[];
}

export type Severity = "error" | "warning" | "info";

export interface HealthFinding {
  id: string;
  project_id: string;
  env_file_id: string | null;
  key_name: string | null;
  severity: Severity;
  finding_type: string;
  message: string;
}

export interface GitFinding {
  id: string;
  project_id: string;
  env_file_id: string;
  severity: Severity;
  finding_type: string;
  message: string;
}

/** One version snapshot without its payload. */
export interface SnapshotSummary {
  id: string;
  project_id: string;
  env_file_id: string | null;
  reason: string;
  created_at: string;
}

/**
 * A stored file that a scan found a different file on disk at the path of
 * (a file never read from disk, as a bundle brings): its values were kept
 * at `kept_path` before the disk file was taken in at `relative_path`.
 */
export interface KeptCopy {
  relative_path: string;
  kept_path: string;
}

/** A kept copy as a run over every project tells it. */
export interface ProjectKeptCopy extends KeptCopy {
  project_id: string;
}

/** One project in full: the reply of most project and entry commands. */
export interface ProjectDetail {
  project: ProjectSummary;
  env_files: EnvFileDetail[];
  health: HealthFinding[];
  git: GitFinding[];
  snapshots: SnapshotSummary[];
  /** The copies the scan that ended the command kept; present only when there are any. */
  kept?: KeptCopy[];
}

/** `auto` is what a dropped path carries; the core decides folder or file. */
export type ImportTargetKind = "folder" | "env_file" | "auto";

export interface ImportTarget {
  path: string;
  kind: ImportTargetKind;
}

/** A resolved import target: the kind is never `auto` any more. */
export interface PreparedImportTarget {
  target: { path: string; kind: "folder" | "env_file" };
  root_path: string;
  /** Null for a folder, the file name for an env file. */
  focus_relative_path: string | null;
}

export interface ImportResult {
  /** Written without its own `kept`: the copies come beside it. */
  detail: ProjectDetail;
  focused_env_file_id: string | null;
  was_existing: boolean;
  /** The copies the import's scan kept; present only when there are any. */
  kept?: KeptCopy[];
}

/** Relative paths of the env files, by what a rescan found. */
export interface RescanSummary {
  added: string[];
  modified: string[];
  removed: string[];
  unchanged: string[];
  kept: KeptCopy[];
}

/** The reply of `rescan_changed_projects`: the number its run's end event carries. */
export interface ComparisonRun {
  run: number;
}

/** The payload of the event "projects-compared": a run's end and what it rescanned. */
export interface ComparisonRunEnd {
  run: number;
  rescanned: string[];
  kept: ProjectKeptCopy[];
}

export type KeyStatus = "empty" | "placeholder" | "present";

export interface KeySearchHit {
  project_id: string;
  project_name: string;
  env_file_id: string;
  relative_path: string;
  key_name: string;
  line_number: number;
  status: KeyStatus;
}

/** One compared env file or snapshot (a snapshot column carries its reason). */
export interface ComparisonColumn {
  id: string;
  relative_path: string;
}

export interface ComparisonCell {
  env_file_id: string;
  /** "********", "empty" or "missing". */
  masked_value: string;
  /** Always null: comparisons carry masks and statuses only. */
  value: string | null;
  status: "present" | "empty" | "missing" | "placeholder";
}

export interface ComparisonRow {
  key_name: string;
  cells: ComparisonCell[];
  status: "same" | "different" | "missing" | "empty" | "placeholder";
}

export interface ComparisonResult {
  env_files: ComparisonColumn[];
  rows: ComparisonRow[];
}

/** One entry inserted by generate-from-example. */
export interface GeneratedEntry {
  key_name: string;
  env_file_id: string;
  line_number: number;
}

export interface BundleProjectSummary {
  name: string;
  root_path: string;
  env_file_count: number;
  snapshot_count: number;
}

/** What an encrypted bundle holds; the same reply in every import mode. */
export interface BundleImportSummary {
  format: string;
  bundle_version: number;
  projects: BundleProjectSummary[];
}

/** How generated files fill their values: "" or "CHANGE_ME". */
export type ValueMode = "empty" | "placeholder";

export type BundleImportMode = "preview" | "replace" | "merge" | "new" | "duplicate";

export interface ReorderItem {
  entry_id: string;
  new_line_number: number;
}
