// The env-tool dialog's form: what each mode starts with, and the compare
// selection's rule.
import type { EnvFileDetail, ValueMode } from "../../../lib/types";
import { checkTargetPath, normaliseTargetPath, type PathProblem } from "./pathCheck";

export type ToolMode = "createExisting" | "createExample" | "missing" | "export";
export type DialogMode = "compare" | ToolMode;

export const TOOL_MODES: readonly ToolMode[] = ["createExisting", "createExample", "missing", "export"];

export const MAX_COMPARED = 4;

/** The text keys of each mode: its title (the dialog's and its confirm's), its description, its action. */
export const MODE_TEXTS = {
  compare: ["tools.compareTitle", "tools.compareDescription", "tools.runCompare"],
  createExisting: ["tools.createExistingTitle", "tools.createExistingDescription", "tools.reviewAction"],
  createExample: ["tools.createExampleTitle", "tools.createExampleDescription", "tools.reviewAction"],
  missing: ["tools.missingTitle", "tools.missingDescription", "tools.reviewAction"],
  export: ["tools.exportTitle", "tools.exportDescription", "tools.reviewAction"],
} as const satisfies Record<DialogMode, readonly [string, string, string]>;

export interface ToolForm {
  mode: DialogMode;
  source: string;
  targetFile: string;
  targetPath: string;
  valueMode: ValueMode;
  error: string;
  /** What Review found that needs no write (no key missing), in place of a confirm. */
  note: string;
  compareSelection: string[];
}

const DEFAULT_PATH: Record<DialogMode, string> = {
  compare: "",
  createExisting: ".env.copy",
  createExample: ".env.local",
  missing: "",
  export: ".env.example",
};

/** The whole form as a mode opens with it; `envFiles` is in display order. */
export function toolDefaults(
  mode: DialogMode,
  envFiles: readonly EnvFileDetail[],
  activeEnvFile: EnvFileDetail | null | undefined,
): ToolForm {
  const first = envFiles[0]?.id ?? "";
  const active = activeEnvFile?.id ?? first;
  const example = envFiles.find((file) => file.relative_path.endsWith(".env.example"))?.id ?? first;
  return {
    mode,
    source: mode === "createExample" || mode === "missing" ? example : active,
    targetFile: active,
    targetPath: DEFAULT_PATH[mode],
    valueMode: "empty",
    error: "",
    note: "",
    compareSelection: envFiles.slice(0, 3).map((file) => file.id),
  };
}

/** Unticks a chosen file, or appends one while fewer than four are chosen. */
export function toggleCompared(selection: readonly string[], id: string): string[] {
  if (selection.includes(id)) return selection.filter((chosen) => chosen !== id);
  if (selection.length >= MAX_COMPARED) return [...selection];
  return [...selection, id];
}

/** A reviewed tool request waiting for the tool confirm. */
export interface PendingToolAction {
  mode: ToolMode;
  sourceEnvFileId: string;
  /** Clone, Example and Export: the new file's normalised path. */
  targetRelativePath?: string;
  /** Missing: the file to extend. */
  targetEnvFileId?: string;
  valueMode: ValueMode;
}

/** The file on disk a reviewed request writes, as its confirm names it. */
export function toolTargetPath(
  action: PendingToolAction | null,
  envFiles: readonly Pick<EnvFileDetail, "id" | "relative_path">[],
): string {
  if (!action) return "";
  if (action.targetRelativePath !== undefined) return action.targetRelativePath;
  return envFiles.find((file) => file.id === action.targetEnvFileId)?.relative_path ?? "";
}

export type ReviewOutcome =
  | { kind: "error"; problem: PathProblem | "selectSourceTarget" }
  | { kind: "nothing" }
  /** Missing: the target already holds every key of the example (by their stored entries). */
  | { kind: "noneMissing"; targetPath: string; examplePath: string }
  | { kind: "action"; action: PendingToolAction };

/** What Review makes of the form of a tool mode. */
export function reviewToolForm(form: ToolForm, mode: ToolMode, envFiles: readonly EnvFileDetail[]): ReviewOutcome {
  if (mode === "missing") {
    if (!form.source || !form.targetFile) return { kind: "error", problem: "selectSourceTarget" };
    const example = envFiles.find((file) => file.id === form.source);
    const target = envFiles.find((file) => file.id === form.targetFile);
    if (example && target) {
      const held = new Set(target.entries.map((entry) => entry.key_name));
      if (example.entries.every((entry) => held.has(entry.key_name))) {
        return { kind: "noneMissing", targetPath: target.relative_path, examplePath: example.relative_path };
      }
    }
    return {
      kind: "action",
      action: { mode, sourceEnvFileId: form.source, targetEnvFileId: form.targetFile, valueMode: form.valueMode },
    };
  }
  const problem = checkTargetPath(form.targetPath, envFiles);
  if (problem) return { kind: "error", problem };
  if (!form.source) return { kind: "nothing" };
  return {
    kind: "action",
    action: {
      mode,
      sourceEnvFileId: form.source,
      targetRelativePath: normaliseTargetPath(form.targetPath),
      valueMode: form.valueMode,
    },
  };
}
