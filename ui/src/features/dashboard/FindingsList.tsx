import { GitBranch } from "lucide-react";
import { useTranslation } from "react-i18next";

import type { EnvFileDetail } from "../../lib/types";
import { findingLocation, SHOWN_FINDINGS, type Finding } from "./findings";
import { StatusChip } from "./StatusChip";

export interface FindingsListProps {
  /** Already ranked (`rankFindings`); only the first rows are listed. */
  findings: readonly Finding[];
  envFiles: readonly EnvFileDetail[];
  onSelect: (finding: Finding) => void;
}

export function FindingsList({ findings, envFiles, onSelect }: FindingsListProps) {
  const { t } = useTranslation("dashboard");
  return (
    <section className="flex flex-col gap-2" data-testid="findings-list">
      <div className="flex items-center justify-between px-1">
        <h3 className="font-mono text-xs tracking-wide text-muted-foreground uppercase">{t("issues.title")}</h3>
        <span data-testid="findings-count" className="rounded-md border px-1.5 font-mono text-[10px] text-muted-foreground">
          {findings.length}
        </span>
      </div>
      {findings.length === 0 ? (
        <p className="px-1 text-xs text-muted-foreground">{t("issues.empty")}</p>
      ) : (
        findings.slice(0, SHOWN_FINDINGS).map((finding) => (
          <button
            key={finding.id}
            type="button"
            data-testid={`finding-${finding.id}`}
            onClick={() => onSelect(finding)}
            className="flex w-full items-start gap-2 rounded-lg px-2 py-1.5 text-left hover:bg-muted"
          >
            <GitBranch className="mt-0.5 size-3.5 shrink-0 text-muted-foreground" />
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="truncate text-xs">{finding.message}</span>
              <span className="truncate font-mono text-[10px] text-muted-foreground">
                {findingLocation(finding, envFiles, t("issues.projectWide"))}
              </span>
            </span>
            <StatusChip value={finding.severity} />
          </button>
        ))
      )}
    </section>
  );
}
