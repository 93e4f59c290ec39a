// The env-tool dialog's check of a new file's path, made before anything is
// sent. The core checks the path again and has the last word.
import type { EnvFileDetail } from "../../../lib/types";

export type PathProblem = "required" | "relative" | "filename" | "exists";

/** Trimmed, with every backslash turned into "/". */
export function normaliseTargetPath(text: string): string {
  return text.trim().replace(/\\/g, "/");
}

/** The first rule the typed path breaks, or null when it passes. */
export function checkTargetPath(text: string, envFiles: readonly Pick<EnvFileDetail, "relative_path">[]): PathProblem | null {
  const path = normaliseTargetPath(text);
  if (!path) return "required";
  if (path.startsWith("/") || /^[A-Za-z]:\//.test(path) || path.split("/").includes("..")) return "relative";
  const fileName = path.slice(path.lastIndexOf("/") + 1);
  if (fileName !== ".env" && fileName !== ".env.example" && !fileName.startsWith(".env.")) return "filename";
  if (envFiles.some((file) => file.relative_path === path)) return "exists";
  return null;
}
