// What an env file is, read from its file name alone, and the one order in
// which the interface shows a project's env files. The core's own order and
// its environment names are deliberately not used: the user should see the
// example first and production last, whatever the core stored.

export interface EnvFileClassification {
  /** DEFAULT, LOCAL, EXAMPLE, PRODUCTION, ENV or the upper-cased mode. */
  mode_label: string;
  /** The last segment of the path. */
  file_label: string;
  /** The whole path with "/" separators when it has a folder part, else "". */
  path_label: string;
  is_local: boolean;
  is_example: boolean;
  risk: "production" | "normal";
  sort_rank: number;
}

const RANKS: Record<string, number> = {
  EXAMPLE: 10,
  DEFAULT: 20,
  LOCAL: 30,
  DEVELOPMENT: 40,
  DEV: 41,
  TEST: 50,
  STAGING: 60,
  STAGE: 61,
  PREVIEW: 62,
  PRODUCTION: 70,
};
const UNRANKED = 100;

const EXACT_LABELS: Record<string, string> = {
  ".env": "DEFAULT",
  ".env.local": "LOCAL",
  ".env.example": "EXAMPLE",
};

function modeOf(fileName: string): string {
  const exact = EXACT_LABELS[fileName];
  if (exact !== undefined) return exact;
  if (!fileName.startsWith(".env.")) return fileName;
  let mode = fileName.slice(5);
  if (mode.endsWith(".local")) mode = mode.slice(0, -".local".length);
  return mode
    .replace(/[^A-Za-z0-9]+/g, " ")
    .trim()
    .toUpperCase();
}

/** Classifies one relative path; accepts any text and never fails. */
export function classifyEnvFile(relativePath: string): EnvFileClassification {
  const normalised = relativePath.replace(/\\/g, "/");
  const file_label = normalised.slice(normalised.lastIndexOf("/") + 1);
  const path_label = normalised === file_label ? "" : normalised;
  let mode_label = modeOf(file_label) || "ENV";
  if (mode_label === "PROD") mode_label = "PRODUCTION";
  return {
    mode_label,
    file_label,
    path_label,
    is_local: file_label === ".env.local" || file_label.endsWith(".local"),
    is_example: file_label === ".env.example",
    risk: mode_label === "PRODUCTION" ? "production" : "normal",
    sort_rank: RANKS[mode_label] ?? UNRANKED,
  };
}

// The interface locale's default collation.
const collator = new Intl.Collator();

/** Orders two env files for display: rank, then mode, then whole path. */
export function compareEnvFiles(a: { relative_path: string }, b: { relative_path: string }): number {
  const left = classifyEnvFile(a.relative_path);
  const right = classifyEnvFile(b.relative_path);
  return (
    left.sort_rank - right.sort_rank ||
    collator.compare(left.mode_label, right.mode_label) ||
    collator.compare(a.relative_path, b.relative_path)
  );
}

/** A new list in display order; the input is left as it is. Stable. */
export function sortEnvFiles<T extends { relative_path: string }>(files: readonly T[]): T[] {
  return [...files].sort(compareEnvFiles);
}
