import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragStartEvent,
  type UniqueIdentifier,
} from "@dnd-kit/core";
import { SortableContext, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import type { MaskedEnvEntry } from "../../../lib/types";
import { AddKeyRow, type AddKeyRowProps } from "./AddKeyRow";
import { EntryRow, EntryRowIcons, type EntryRowProps } from "./EntryRow";
import { orderedKeyboardCoordinates, type KeyboardMove } from "./keyboardMove";
import { reorderAnnouncements, reorderInstructions, type ReorderView } from "./reorderAnnouncements";
import {
  DEFAULT_ROW_HEIGHT,
  FIRST_DRAW_ROWS,
  rowPlan,
  slotIds,
  slotIndex,
  visibleRange,
  WINDOW_FROM,
  type RowRange,
} from "./rowWindow";

export interface EntryTableProps
  extends Pick<
    EntryRowProps,
    | "editingEntry"
    | "revealedValues"
    | "revealedExpirations"
    | "now"
    | "setEditingEntry"
    | "onReveal"
    | "onStartEdit"
    | "onRequestDeleteKey"
  > {
  /** The active file's rows that pass the key filter, in the file's order. */
  rows: readonly MaskedEnvEntry[];
  onRequestSaveEdit: () => void;
  /** A row was dropped on another row (or on itself). */
  onDrop: (draggedId: string, targetId: string | null) => void;
  /** The add row's inputs while it is open, else null. */
  addRow: AddKeyRowProps | null;
  /** The scrolling element the table sits in (long tables draw only what it shows). */
  scrollRef: RefObject<HTMLElement | null>;
}

// Where the table's rows stand in its scrolling card: where they begin below
// the top of the visible part (negative once scrolled past), how much of the
// card is visible, and the height of a row.
interface ScrollSpot {
  offset: number;
  height: number;
  rowHeight: number;
}

// Which rows of a long table to draw: those the scrolling card shows, and a
// margin around them. The spot is measured as the card scrolls or changes
// size; the rows follow from it and the number of rows, so a new filter draws
// its rows in one pass.
function useRowWindow(count: number, scrollRef: RefObject<HTMLElement | null>, bodyRef: RefObject<HTMLTableSectionElement | null>) {
  const windowed = count > WINDOW_FROM;
  const [spot, setSpot] = useState<ScrollSpot | null>(null);
  const rowHeight = useRef(DEFAULT_ROW_HEIGHT);
  const measure = useCallback(() => {
    const container = scrollRef.current;
    const body = bodyRef.current;
    if (!container || !body) return;
    const row = body.querySelector("tr[data-key]");
    if (row) rowHeight.current = row.getBoundingClientRect().height || rowHeight.current;
    const next = {
      offset: body.getBoundingClientRect().top - container.getBoundingClientRect().top,
      height: container.clientHeight,
      rowHeight: rowHeight.current,
    };
    setSpot((current) =>
      current && current.offset === next.offset && current.height === next.height && current.rowHeight === next.rowHeight
        ? current
        : next,
    );
  }, [scrollRef, bodyRef]);
  // Content above the rows may have moved them (a warning strip of another
  // file): every drawn table is measured again before it is painted, which
  // costs no second pass while the spot holds.
  useLayoutEffect(() => {
    if (windowed) measure();
  });
  useLayoutEffect(() => {
    if (!windowed) return;
    const container = scrollRef.current;
    if (!container) return;
    container.addEventListener("scroll", measure, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(container);
    return () => {
      container.removeEventListener("scroll", measure);
      observer.disconnect();
    };
  }, [windowed, measure, scrollRef]);
  const range: RowRange = spot
    ? visibleRange(count, spot.rowHeight, spot.offset, spot.height)
    : { start: 0, end: Math.min(count, FIRST_DRAW_ROWS) };
  return { windowed, range, rowHeight: spot?.rowHeight ?? DEFAULT_ROW_HEIGHT };
}

export function EntryTable(props: EntryTableProps) {
  const { t } = useTranslation("dashboard");
  // The drag library knows each row by its place in the list, not by its
  // entry: a new filter leaves the places of the drawn rows as they were, so
  // the library has nothing to register again (which would draw every row a
  // second time). Drops and announcements name the entries, read from the
  // places; the dragged entry is the one picked up.
  const slots = useMemo(() => slotIds(props.rows.length), [props.rows.length]);
  const rowsNow = useRef(props.rows);
  rowsNow.current = props.rows;
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  // A keyboard move counts its places itself and drops at the place it
  // counted, not at the row the library last measured it over.
  const keyboardMove = useRef<KeyboardMove | null>(null);
  const keyboardCoordinates = useMemo(
    () =>
      orderedKeyboardCoordinates(
        keyboardMove,
        () => rowsNow.current.length,
        (place) => {
          const id = rowsNow.current[place]?.id;
          return id === undefined
            ? null
            : (bodyRef.current?.querySelector<HTMLElement>(`tr[data-entry-id="${CSS.escape(id)}"]`) ?? null);
        },
      ),
    [],
  );
  const sensors = useSensors(
    // A press that moves 5 px or less stays a click on the handle.
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    // A step that needs the card scrolled scrolls it at once, so that the
    // next key finds the rows where they are.
    useSensor(KeyboardSensor, { coordinateGetter: keyboardCoordinates, scrollBehavior: "auto" }),
  );
  const [dragged, setDragged] = useState<number | null>(null);
  const draggedEntry = useRef<string | null>(null);
  // The move just ended, for the announcement that follows its end (the
  // library announces after the handlers have let go of the move).
  const ended = useRef<{ entryId: string | null; keyboardTo: number | null } | null>(null);
  const entryAt = useCallback((slot: UniqueIdentifier) => rowsNow.current[slotIndex(slot)]?.id ?? null, []);
  const onDragStart = ({ active, activatorEvent }: DragStartEvent) => {
    draggedEntry.current = entryAt(active.id);
    const place = slotIndex(active.id);
    keyboardMove.current = activatorEvent instanceof KeyboardEvent ? { from: place, to: place } : null;
    ended.current = null;
    setDragged(place);
  };
  const endMove = () => {
    ended.current = { entryId: draggedEntry.current, keyboardTo: keyboardMove.current?.to ?? null };
    draggedEntry.current = null;
    keyboardMove.current = null;
    setDragged(null);
  };
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const draggedId = draggedEntry.current ?? entryAt(active.id);
    const counted = keyboardMove.current;
    endMove();
    if (draggedId === null) return;
    props.onDrop(draggedId, counted ? (rowsNow.current[counted.to]?.id ?? null) : over ? entryAt(over.id) : null);
  };
  const accessibility = useMemo(() => {
    const view: ReorderView = {
      dragged(active) {
        const id = draggedEntry.current ?? ended.current?.entryId ?? entryAt(active);
        const place = rowsNow.current.findIndex((entry) => entry.id === id);
        return place < 0 ? null : { key: rowsNow.current[place].key_name, place };
      },
      placeOver(over) {
        const keyboardTo = keyboardMove.current?.to ?? ended.current?.keyboardTo ?? null;
        if (keyboardTo !== null) return keyboardTo;
        const place = over === null ? -1 : slotIndex(over);
        return place < 0 || place >= rowsNow.current.length ? null : place;
      },
      count: () => rowsNow.current.length,
    };
    return { announcements: reorderAnnouncements(t, view), screenReaderInstructions: reorderInstructions(t) };
  }, [entryAt, t]);
  const { windowed, range, rowHeight } = useRowWindow(props.rows.length, props.scrollRef, bodyRef);
  const plan = windowed ? rowPlan(props.rows.length, range, dragged) : null;
  // A long table keys its drawn rows by their place in the list: a new
  // filter then redraws those rows in place with their new entries, instead
  // of building every drawn row anew.
  const row = (entry: MaskedEnvEntry, index: number) => (
    <EntryRow
      key={plan ? `row-${index}` : entry.id}
      sortableId={slots[index]}
      entry={entry}
      editingEntry={props.editingEntry}
      revealedValues={props.revealedValues}
      revealedExpirations={props.revealedExpirations}
      now={props.now}
      setEditingEntry={props.setEditingEntry}
      onReveal={props.onReveal}
      onStartEdit={props.onStartEdit}
      onSaveEdit={props.onRequestSaveEdit}
      onRequestDeleteKey={props.onRequestDeleteKey}
    />
  );
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCenter}
      accessibility={accessibility}
      onDragStart={onDragStart}
      onDragCancel={endMove}
      onDragEnd={onDragEnd}
    >
      <EntryRowIcons />
      {/* Separate borders, drawn by each cell: a cell that stays at an edge
          takes its own border along, where a collapsed one would stay behind. */}
      <table className="w-(--entry-table-w) table-fixed border-separate border-spacing-0 text-sm" data-testid="entry-table">
        {/* The widths are the card's (entry-columns); the value takes the rest. */}
        <colgroup>
          <col className="w-(--entry-handle-w)" />
          <col className="w-(--entry-key-w)" />
          <col />
          <col className="w-(--entry-status-w)" />
          <col className="w-(--entry-line-w)" />
          <col className="w-(--entry-actions-w)" />
        </colgroup>
        <thead className="sticky top-0 z-10 font-mono text-[10px] text-muted-foreground uppercase backdrop-blur">
          <tr className="h-8 entry-row-tint [--row-tint:color-mix(in_oklab,var(--color-muted)_90%,transparent)]">
            <th className="sticky-cell left-0" />
            <th className="sticky-cell left-7 px-2 text-left font-medium">{t("tableHeaders.key")}</th>
            <th className="px-2 text-left font-medium">{t("tableHeaders.value")}</th>
            <th className="px-2 text-left font-medium">{t("tableHeaders.status")}</th>
            <th className="px-1 text-center font-medium">{t("tableHeaders.line")}</th>
            <th className="sticky-cell right-0 px-1 text-right font-medium">{t("tableHeaders.actions")}</th>
          </tr>
        </thead>
        <tbody ref={bodyRef}>
          <SortableContext items={slots} strategy={verticalListSortingStrategy}>
            {plan
              ? plan.map((item) =>
                  item.kind === "gap" ? (
                    <tr key={item.key} aria-hidden="true">
                      <td colSpan={6} style={{ height: item.rows * rowHeight, padding: 0 }} />
                    </tr>
                  ) : (
                    row(props.rows[item.index], item.index)
                  ),
                )
              : props.rows.map(row)}
          </SortableContext>
          {props.addRow && <AddKeyRow {...props.addRow} />}
        </tbody>
      </table>
    </DndContext>
  );
}
