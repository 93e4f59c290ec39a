// The dashboard's left card: the project's env files as a folder tree, and
// the findings under it.
import { memo, useMemo } from "react";
import { useTranslation } from "react-i18next";

import { Card } from "../../components/ui";
import type { EnvFileDetail, ProjectDetail } from "../../lib/types";
import type { AppState } from "../../state/appState";
import { FileTree } from "./FileTree";
import { projectFindings, type Finding } from "./findings";
import { FindingsList } from "./FindingsList";
import { buildFileTree } from "./folderTree";

export interface FilesCardProps extends Pick<AppState, "setSelectedEnvFileId" | "setEnvFilter"> {
  detail: ProjectDetail;
  /** The project's env files in the tree's order. */
  envFiles: readonly EnvFileDetail[];
  activeEnvFile: EnvFileDetail | null;
}

/** Drawn again only when its own data changes (not on a keystroke in the key filter). */
export const FilesCard = memo(function FilesCard({
  detail,
  envFiles,
  activeEnvFile,
  setSelectedEnvFileId,
  setEnvFilter,
}: FilesCardProps) {
  const { t } = useTranslation("dashboard");
  const tree = useMemo(() => buildFileTree(envFiles), [envFiles]);
  const findings = useMemo(() => projectFindings(detail), [detail]);

  const selectFinding = (finding: Finding) => {
    if (finding.env_file_id) setSelectedEnvFileId(finding.env_file_id);
    if (finding.key_name) setEnvFilter(finding.key_name);
  };

  return (
    <Card className="min-h-0 gap-2 py-3">
      <h2 className="px-4 font-mono text-xs tracking-wide text-muted-foreground uppercase">{t("envFiles")}</h2>
      <div data-findings-view className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-2">
        <FileTree node={tree} selectedEnvFileId={activeEnvFile?.id ?? null} setSelectedEnvFileId={setSelectedEnvFileId} />
        <FindingsList findings={findings} envFiles={envFiles} onSelect={selectFinding} />
      </div>
    </Card>
  );
});
