// What a drop in the entry table asks the core to write.
import type { ReorderItem } from "../../../lib/types";

/**
 * The new line numbers of every entry of the file after `draggedId` is moved
 * to the place of `targetId`. Positions are taken in the full entry list,
 * so entries hidden by the filter keep their places. Answers null when the
 * drop changes nothing (no target, the row itself, an unknown id).
 */
export function reorderItems(
  entries: readonly { id: string }[],
  draggedId: string,
  targetId: string | null | undefined,
): ReorderItem[] | null {
  if (!targetId || targetId === draggedId) return null;
  const from = entries.findIndex((entry) => entry.id === draggedId);
  const to = entries.findIndex((entry) => entry.id === targetId);
  if (from < 0 || to < 0) return null;
  const order = entries.map((entry) => entry.id);
  const [moved] = order.splice(from, 1);
  order.splice(to, 0, moved);
  return order.map((entryId, index) => ({ entry_id: entryId, new_line_number: index + 1 }));
}
