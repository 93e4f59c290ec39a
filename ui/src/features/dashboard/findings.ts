// The findings list of the dashboard: health and git findings together,
// errors and git-safety findings first, cut to the rows that are shown.
import type { EnvFileDetail, GitFinding, HealthFinding, ProjectDetail } from "../../lib/types";

export const SHOWN_FINDINGS = 8;

export interface Finding {
  id: string;
  severity: string;
  message: string;
  env_file_id?: string | null;
  key_name?: string | null;
}

// A file that git may take in matters more than any number of empty values.
const RANK = { error: 0, gitSafety: 1, other: 2 } as const;

/**
 * Health findings then git findings, each in the core's order, ranked errors
 * first, then every git-safety finding, then the others, ties kept in that
 * order. Ranking before the cut keeps a duplicate key or a file outside
 * `.gitignore` in view when a project has many empty values.
 */
export function rankFindings(health: readonly HealthFinding[], git: readonly GitFinding[]): Finding[] {
  const ranked = [
    ...health.map((finding) => ({ finding, rank: finding.severity === "error" ? RANK.error : RANK.other })),
    ...git.map((finding) => ({ finding, rank: finding.severity === "error" ? RANK.error : RANK.gitSafety })),
  ];
  // A stable sort: equal ranks keep the order above.
  return ranked.sort((a, b) => a.rank - b.rank).map(({ finding }): Finding => finding);
}

export function projectFindings(detail: Pick<ProjectDetail, "health" | "git">): Finding[] {
  return rankFindings(detail.health, detail.git);
}

/** The small line under a finding: its file (or "Project") and its key. */
export function findingLocation(finding: Finding, envFiles: readonly EnvFileDetail[], projectWide: string): string {
  let place: string;
  if (finding.env_file_id) {
    place = envFiles.find((file) => file.id === finding.env_file_id)?.relative_path ?? "";
  } else {
    place = projectWide;
  }
  return finding.key_name ? `${place} / ${finding.key_name}` : place;
}
