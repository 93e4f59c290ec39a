import { GitBranch } from "lucide-react";
import { useTranslation } from "react-i18next";

import { markCutText } from "../../components/ui";
import type { EnvFileDetail } from "../../lib/types";
import { findingLocation, SHOWN_FINDINGS, type Finding } from "./findings";
import { StatusChip } from "./StatusChip";

// Marks a finding's button when its text or its place is cut by the list's
// width, so that both show whole while the pointer is on it or it has the
// focus, inside the scrolling part that the list shows in (its holder marks
// it `data-findings-view`).
function markCutFinding(button: HTMLElement) {
  const [text, place] = button.querySelectorAll("[data-cut-text]");
  const whole = button.querySelector(".finding-whole");
  if (!whole) return;
  markCutText(button, [text, place], whole, { view: button.closest("[data-findings-view]") });
}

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
        findings.slice(0, SHOWN_FINDINGS).map((finding) => {
          const place = findingLocation(finding, envFiles, t("issues.projectWide"));
          return (
            <button
              key={finding.id}
              type="button"
              data-testid={`finding-${finding.id}`}
              onClick={() => onSelect(finding)}
              onPointerEnter={(event) => markCutFinding(event.currentTarget)}
              onFocus={(event) => markCutFinding(event.currentTarget)}
              className="finding-row relative flex w-full items-start gap-2 rounded-lg px-2 py-1.5 text-left hover:bg-muted"
            >
              <GitBranch className="mt-0.5 size-3.5 shrink-0 text-muted-foreground" />
              <span className="flex min-w-0 flex-1 flex-col">
                <span data-cut-text className="truncate text-xs">
                  {finding.message}
                </span>
                <span data-cut-text className="truncate font-mono text-[10px] text-muted-foreground">
                  {place}
                </span>
              </span>
              <StatusChip value={finding.severity} />
              <span
                aria-hidden="true"
                data-testid={`finding-whole-${finding.id}`}
                className="cut-text-whole finding-whole rounded-md bg-foreground px-2 py-1 text-xs text-background shadow-md"
              >
                <span className="block">{finding.message}</span>
                <span className="mt-0.5 block font-mono text-[10px] opacity-80">{place}</span>
              </span>
            </button>
          );
        })
      )}
    </section>
  );
}
