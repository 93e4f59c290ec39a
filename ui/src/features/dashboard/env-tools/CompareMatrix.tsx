import type { KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import type { ComparisonResult } from "../../../lib/types";
import { StatusChip } from "../StatusChip";

// A step of the arrow keys, about one row; a page keeps this much of the
// part seen before in view.
const LINE_PX = 36;

/**
 * Scrolls `region` for a key as a page scrolls: the arrows by a row, Page Up
 * and Page Down by what it shows less a row, Home and End to its ends.
 * Answers whether the key was one of these.
 */
function scrollForKey(region: HTMLElement, key: string): boolean {
  const page = Math.max(LINE_PX, region.clientHeight - LINE_PX);
  const moves: Record<string, () => void> = {
    ArrowDown: () => (region.scrollTop += LINE_PX),
    ArrowUp: () => (region.scrollTop -= LINE_PX),
    ArrowRight: () => (region.scrollLeft += LINE_PX),
    ArrowLeft: () => (region.scrollLeft -= LINE_PX),
    PageDown: () => (region.scrollTop += page),
    PageUp: () => (region.scrollTop -= page),
    Home: () => (region.scrollTop = 0),
    End: () => (region.scrollTop = region.scrollHeight),
  };
  const move = moves[key];
  if (!move) return false;
  move();
  return true;
}

/**
 * Key coverage of the compared files. Only masks and statuses are drawn; a
 * cell's value field is never read. The rows scroll in a region of their own
 * that takes the focus, so that a keyboard reaches every row: it holds
 * nothing else that could.
 */
export function CompareMatrix({ matrix }: { matrix: ComparisonResult }) {
  const { t } = useTranslation("dashboard");
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
    if (scrollForKey(event.currentTarget, event.key)) event.preventDefault();
  };
  return (
    <div
      role="region"
      aria-label={t("tools.compareResults")}
      tabIndex={0}
      onKeyDown={onKeyDown}
      className="min-h-32 flex-1 overflow-auto rounded-lg border outline-none focus-ring:border-ring focus-ring:ring-[3px] focus-ring:ring-ring/50"
      data-testid="compare-matrix"
    >
      <table className="w-full min-w-[620px] table-fixed border-collapse text-xs">
        <thead className="sticky top-0 z-10 bg-muted font-mono text-[10px] text-muted-foreground uppercase">
          <tr className="h-8">
            <th className="w-48 px-2 text-left font-medium">Key</th>
            {matrix.env_files.map((file) => (
              <th key={file.id} className="truncate px-2 text-left font-medium" title={file.relative_path}>
                {file.relative_path}
              </th>
            ))}
            <th className="w-24 px-2 text-left font-medium">Status</th>
          </tr>
        </thead>
        <tbody>
          {matrix.rows.map((row) => (
            <tr key={row.key_name} data-testid={`compare-row-${row.key_name}`} className="h-9 border-t hover:bg-muted/40">
              <td className="truncate px-2 font-mono font-semibold" title={row.key_name}>
                {row.key_name}
              </td>
              {row.cells.map((cell, index) => (
                <td key={index} className="px-2">
                  <StatusChip value={cell.status}>{cell.masked_value}</StatusChip>
                </td>
              ))}
              <td className="px-2">
                <StatusChip value={row.status} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
