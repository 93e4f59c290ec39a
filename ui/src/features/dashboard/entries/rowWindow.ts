// Long entry tables draw only the rows in and near the visible part of their
// scrolling card; spacers stand in for the rest, so the scroll bar and the
// rows' positions stay as if every row were drawn.

/** Tables up to this many rows draw every row. */
export const WINDOW_FROM = 150;
export const OVERSCAN = 12;
export const DEFAULT_ROW_HEIGHT = 40;
/** Rows drawn before the card has been measured. */
export const FIRST_DRAW_ROWS = 50;

export interface RowRange {
  /** First drawn row. */
  start: number;
  /** One past the last drawn row. */
  end: number;
}

/**
 * The rows to draw when the rows begin `offset` pixels below the top of the
 * visible part (negative once scrolled past their start) and `height` pixels
 * are visible.
 */
export function visibleRange(count: number, rowHeight: number, offset: number, height: number, overscan = OVERSCAN): RowRange {
  const size = rowHeight > 0 ? rowHeight : DEFAULT_ROW_HEIGHT;
  const first = Math.floor(-offset / size);
  const last = Math.ceil((height - offset) / size);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

export type RowPlanItem = { kind: "gap"; key: string; rows: number } | { kind: "row"; index: number };

/**
 * The rows drawn, in order, with gaps between them: the range, and one more
 * row outside it when given (the row being dragged stays drawn wherever the
 * list has scrolled).
 */
export function rowPlan(count: number, range: RowRange, keep: number | null = null): RowPlanItem[] {
  const drawn = new Set<number>();
  for (let index = range.start; index < range.end; index++) drawn.add(index);
  if (keep !== null && keep >= 0 && keep < count) drawn.add(keep);
  const order = [...drawn].sort((a, b) => a - b);
  const plan: RowPlanItem[] = [];
  let next = 0;
  for (const index of order) {
    if (index > next) plan.push({ kind: "gap", key: `gap-${next}`, rows: index - next });
    plan.push({ kind: "row", index });
    next = index + 1;
  }
  if (count > next) plan.push({ kind: "gap", key: `gap-${next}`, rows: count - next });
  return plan;
}

/** The drag library's names of a table's rows: one per place in the list. */
export function slotIds(count: number): string[] {
  return Array.from({ length: count }, (_, index) => `slot-${index}`);
}

/** The place in the list that a name of `slotIds` stands for (-1 for another name). */
export function slotIndex(id: string | number): number {
  const match = /^slot-(\d+)$/.exec(String(id));
  return match ? Number(match[1]) : -1;
}
