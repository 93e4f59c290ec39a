import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { useTranslation } from "react-i18next";

import type { MaskedEnvEntry } from "../../lib/types";
import type { EditingEntry } from "../../state/types";
import { AddKeyRow, type AddKeyRowProps } from "./AddKeyRow";
import { EntryRow } from "./EntryRow";

export interface EntryTableProps {
  /** The active file's rows that pass the key filter, in the file's order. */
  rows: readonly MaskedEnvEntry[];
  editingEntry: EditingEntry | null;
  revealedValues: ReadonlyMap<string, string>;
  revealedExpirations: ReadonlyMap<string, number>;
  now: number;
  setEditingEntry: (entry: EditingEntry | null) => void;
  onReveal: (id: string) => void;
  onStartEdit: (id: string) => void;
  onRequestSaveEdit: () => void;
  onRequestDeleteKey: (entry: MaskedEnvEntry) => void;
  /** A row was dropped on another row (or on itself). */
  onDrop: (draggedId: string, targetId: string | null) => void;
  /** The add row's inputs while it is open, else null. */
  addRow: AddKeyRowProps | null;
}

export function EntryTable(props: EntryTableProps) {
  const { t } = useTranslation("dashboard");
  const sensors = useSensors(
    // A press that moves 5 px or less stays a click on the handle.
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    props.onDrop(String(active.id), over ? String(over.id) : null);
  };
  const ids = props.rows.map((entry) => entry.id);
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <table className="w-full min-w-[620px] table-fixed border-collapse text-sm" data-testid="entry-table">
        <colgroup>
          <col className="w-7" />
          <col className="w-[32%]" />
          <col />
          <col className="w-24" />
          <col className="w-12" />
          <col className="w-36" />
        </colgroup>
        <thead className="sticky top-0 z-10 bg-muted/90 font-mono text-[10px] text-muted-foreground uppercase backdrop-blur">
          <tr className="h-8">
            <th />
            <th className="px-2 text-left font-medium">{t("tableHeaders.key")}</th>
            <th className="px-2 text-left font-medium">{t("tableHeaders.value")}</th>
            <th className="px-2 text-left font-medium">{t("tableHeaders.status")}</th>
            <th className="px-1 text-center font-medium">{t("tableHeaders.line")}</th>
            <th className="px-2 text-right font-medium">{t("tableHeaders.actions")}</th>
          </tr>
        </thead>
        <tbody>
          <SortableContext items={ids} strategy={verticalListSortingStrategy}>
            {props.rows.map((entry) => (
              <EntryRow
                key={entry.id}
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
            ))}
          </SortableContext>
          {props.addRow && <AddKeyRow {...props.addRow} />}
        </tbody>
      </table>
    </DndContext>
  );
}
