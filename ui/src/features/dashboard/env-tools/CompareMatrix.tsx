import type { ComparisonResult } from "../../../lib/types";
import { StatusChip } from "../StatusChip";

/**
 * Key coverage of the compared files. Only masks and statuses are drawn; a
 * cell's value field is never read.
 */
export function CompareMatrix({ matrix }: { matrix: ComparisonResult }) {
  return (
    <div className="overflow-x-auto rounded-lg border" data-testid="compare-matrix">
      <table className="w-full min-w-[620px] table-fixed border-collapse text-xs">
        <thead className="bg-muted font-mono text-[10px] text-muted-foreground uppercase">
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
