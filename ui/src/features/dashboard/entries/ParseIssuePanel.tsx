import { cn } from "../../../components/ui";
import type { StoredParseIssue } from "../../../lib/types";

/** Lines the parser could not take; blank and comment lines are not issues to show. */
export function ParseIssuePanel({ issues, className }: { issues: readonly StoredParseIssue[]; className?: string }) {
  const shown = issues.filter((issue) => issue.issue_type === "invalid" || issue.issue_type === "duplicate");
  if (shown.length === 0) return null;
  return (
    <div data-testid="parse-issues" className={cn("border-t px-4 py-2 font-mono text-[11px] text-muted-foreground", className)}>
      {shown.map((issue) => (
        <div key={issue.id} className="wrap-anywhere">{`Line ${issue.line_number}: ${issue.message}`}</div>
      ))}
    </div>
  );
}
