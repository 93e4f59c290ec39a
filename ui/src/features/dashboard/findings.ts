// The findings list of the dashboard: health and git findings together,
// most severe first, cut to the rows that are shown.
import type { EnvFileDetail, GitFinding, HealthFinding, ProjectDetail } from "../../lib/types";

export const SHOWN_FINDINGS = 8;

export interface Finding {
  id: string;
  severity: string;
  message: string;
  env_file_id?: string | null;
  key_name?: string | null;
}

const SEVERITY_RANK: Record<string, number> = { error: 0, warning: 1, info: 2 };

function rank(severity: string): number {
  return SEVERITY_RANK[severity] ?? 3;
}

/**
 * Health findings then git findings, each in the core's order, ranked by
 * severity (error, warning, info, anything else) with ties kept in that
 * order. Ranking before the cut keeps a duplicate key or a git exposure in
 * view when a project has many empty values.
 */
export function rankFindings(health: readonly HealthFinding[], git: readonly GitFinding[]): Finding[] {
  const all: Finding[] = [...health, ...git];
  return all
    .map((finding, index) => ({ finding, index }))
    .sort((a, b) => rank(a.finding.severity) - rank(b.finding.severity) || a.index - b.index)
    .map(({ finding }) => finding);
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
