import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { Eye, EyeOff, GripVertical, Trash2 } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";

import { Badge, Button, Input } from "../../components/ui";
import type { MaskedEnvEntry } from "../../lib/types";
import type { EditingEntry } from "../../state/types";
import { isRevealed, secondsLeft } from "./countdown";

export type RowStatus = "empty" | "placeholder" | "secret";

export function rowStatus(entry: Pick<MaskedEnvEntry, "is_empty" | "is_placeholder">): RowStatus {
  if (entry.is_empty) return "empty";
  if (entry.is_placeholder) return "placeholder";
  return "secret";
}

export interface EntryRowProps {
  entry: MaskedEnvEntry;
  editingEntry: EditingEntry | null;
  revealedValues: ReadonlyMap<string, string>;
  revealedExpirations: ReadonlyMap<string, number>;
  /** The view clock (milliseconds since the epoch). */
  now: number;
  setEditingEntry: (entry: EditingEntry | null) => void;
  onReveal: (id: string) => void;
  onStartEdit: (id: string) => void;
  /** Asks to save the open edit (the view then asks for confirmation). */
  onSaveEdit: () => void;
  onRequestDeleteKey: (entry: MaskedEnvEntry) => void;
}

/**
 * One key of the active file. The row reads only its own slice of the reveal
 * and edit state, so a change elsewhere does not draw it again.
 */
export function EntryRow({
  entry,
  editingEntry,
  revealedValues,
  revealedExpirations,
  now,
  ...actions
}: EntryRowProps) {
  const editing = editingEntry?.id === entry.id;
  const held = revealedValues.get(entry.id);
  const revealed = isRevealed(revealedValues, entry.id);
  const seconds = revealed ? secondsLeft(revealedExpirations.get(entry.id), now) : 0;
  return (
    <EntryRowView
      entry={entry}
      editValue={editing ? editingEntry.value : null}
      held={held}
      revealed={revealed}
      seconds={seconds}
      {...actions}
    />
  );
}

interface EntryRowViewProps extends Omit<EntryRowProps, "editingEntry" | "revealedValues" | "revealedExpirations" | "now"> {
  /** The typed text while this row is edited, else null. */
  editValue: string | null;
  held: string | undefined;
  revealed: boolean;
  seconds: number;
}

const EntryRowView = memo(function EntryRowView({
  entry,
  editValue,
  held,
  revealed,
  seconds,
  setEditingEntry,
  onReveal,
  onStartEdit,
  onSaveEdit,
  onRequestDeleteKey,
}: EntryRowViewProps) {
  const { t } = useTranslation("dashboard");
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: entry.id,
  });
  const status = rowStatus(entry);
  const editing = editValue !== null;
  return (
    <tr
      ref={setNodeRef}
      data-testid={`env-entry-${entry.id}`}
      data-key={entry.key_name}
      style={{ transform: CSS.Translate.toString(transform), transition, opacity: isDragging ? 0.5 : undefined }}
      className="h-10 border-b border-border/60 hover:bg-muted/40"
    >
      <td className="px-1">
        <button
          ref={setActivatorNodeRef}
          type="button"
          data-testid={`drag-entry-${entry.id}`}
          title="Drag to reorder"
          aria-label="Drag to reorder"
          className="flex size-6 cursor-grab items-center justify-center rounded-md text-muted-foreground hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:outline-none"
          {...attributes}
          {...listeners}
        >
          <GripVertical className="size-3.5" />
        </button>
      </td>
      <td className="truncate px-2 font-mono text-xs font-semibold" title={entry.key_name}>
        {entry.key_name}
      </td>
      <td className="px-2 py-1.5">
        {editing ? (
          <Input
            autoFocus
            data-testid={`edit-value-${entry.id}`}
            className="h-7 font-mono text-xs"
            placeholder="value"
            value={editValue}
            onChange={(event) => setEditingEntry({ id: entry.id, value: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                onSaveEdit();
              } else if (event.key === "Escape") {
                event.preventDefault();
                setEditingEntry(null);
              }
            }}
          />
        ) : (
          // The whole value, wrapped inside the cell (a long address is never
          // cut to its first characters); the countdown goes under it when
          // there is no room beside it.
          <div className="flex min-w-0 flex-wrap items-center gap-x-2 gap-y-1">
            <span
              data-testid={`value-entry-${entry.id}`}
              className="min-w-0 font-mono text-xs whitespace-pre-wrap wrap-anywhere"
            >
              {held !== undefined ? held : entry.masked_value}
            </span>
            {revealed && seconds > 0 && (
              <span
                data-testid={`countdown-entry-${entry.id}`}
                className="shrink-0 rounded-md bg-muted px-1.5 py-0.5 text-[10px] text-muted-foreground"
              >
                {t("autoHidesIn", { seconds })}
              </span>
            )}
          </div>
        )}
      </td>
      <td className="px-2">
        <Badge variant={status === "secret" ? "default" : "secondary"}>{status}</Badge>
      </td>
      <td className="px-1 text-center font-mono text-[11px] text-muted-foreground">{entry.line_number}</td>
      <td className="px-2">
        <div className="flex items-center justify-end gap-1">
          {editing ? (
            <>
              <Button size="sm" data-testid={`save-entry-${entry.id}`} onClick={onSaveEdit}>
                Save
              </Button>
              <Button size="sm" variant="ghost" data-testid={`cancel-edit-entry-${entry.id}`} onClick={() => setEditingEntry(null)}>
                Cancel
              </Button>
            </>
          ) : (
            <>
              <Button
                size="icon-sm"
                variant="ghost"
                data-testid={`reveal-entry-${entry.id}`}
                data-revealed={revealed}
                title="Reveal temporarily"
                aria-label="Reveal temporarily"
                onClick={() => onReveal(entry.id)}
              >
                {revealed ? <EyeOff /> : <Eye />}
              </Button>
              <Button size="sm" variant="outline" data-testid={`edit-entry-${entry.id}`} onClick={() => onStartEdit(entry.id)}>
                Edit
              </Button>
            </>
          )}
          <Button
            size="icon-sm"
            variant="ghost"
            data-testid={`delete-entry-${entry.id}`}
            title="Delete key"
            aria-label="Delete key"
            className="text-muted-foreground hover:text-destructive"
            onClick={() => onRequestDeleteKey(entry)}
          >
            <Trash2 />
          </Button>
        </div>
      </td>
    </tr>
  );
});
