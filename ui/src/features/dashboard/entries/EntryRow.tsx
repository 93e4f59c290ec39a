import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { Eye, EyeOff, GripVertical, Trash2 } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { Badge, Button, cn, focusFell, Input, markCutText, useFocusTarget } from "../../../components/ui";
import type { MaskedEnvEntry } from "../../../lib/types";
import type { EditingEntry } from "../../../state/types";
import { isRevealed, secondsLeft } from "./countdown";
import { focusNames } from "./focusNames";
import { newValueProblem, valueProblemText, type ValueProblem } from "./newValue";

export type RowStatus = "empty" | "placeholder" | "secret";

export function rowStatus(entry: Pick<MaskedEnvEntry, "is_empty" | "is_placeholder">): RowStatus {
  if (entry.is_empty) return "empty";
  if (entry.is_placeholder) return "placeholder";
  return "secret";
}

export interface EntryRowProps {
  /** The drag library's name of the row: its place in the list. */
  sortableId: string;
  entry: MaskedEnvEntry;
  editingEntry: EditingEntry | null;
  revealedValues: ReadonlyMap<string, string>;
  revealedExpirations: ReadonlyMap<string, number>;
  /** The view clock (milliseconds since the epoch). */
  now: number;
  setEditingEntry: (entry: EditingEntry | null) => void;
  // The state's operations, which report their own failures: a click
  // starts one and waits for nothing.
  onReveal: (id: string) => void | Promise<void>;
  onStartEdit: (id: string) => void | Promise<void>;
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
    <SortableEntryRow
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

// The icons of the rows, drawn once by the table (`EntryRowIcons`) and
// referenced by every row: a long table draws many rows at a time, and each
// would otherwise build the same icons anew.
const ICONS = {
  grip: "keyloft-entry-grip",
  reveal: "keyloft-entry-reveal",
  hide: "keyloft-entry-hide",
  remove: "keyloft-entry-delete",
} as const;

function RowIcon({ icon, className }: { icon: keyof typeof ICONS; className?: string }) {
  return (
    <svg aria-hidden="true" viewBox="0 0 24 24" className={className}>
      <use href={`#${ICONS[icon]}`} />
    </svg>
  );
}

/** The icons every entry row refers to; drawn once beside the table. */
export const EntryRowIcons = memo(function EntryRowIcons() {
  return (
    <svg aria-hidden="true" width="0" height="0" className="absolute">
      <symbol id={ICONS.grip} viewBox="0 0 24 24">
        <GripVertical />
      </symbol>
      <symbol id={ICONS.reveal} viewBox="0 0 24 24">
        <Eye />
      </symbol>
      <symbol id={ICONS.hide} viewBox="0 0 24 24">
        <EyeOff />
      </symbol>
      <symbol id={ICONS.remove} viewBox="0 0 24 24">
        <Trash2 />
      </symbol>
    </svg>
  );
});

/**
 * Marks the key cell `cell` when its key is cut by the column, so that the
 * whole key shows under it while the pointer is on it or the focus in its row
 * (above it instead when the card's visible part, under the table's sticky
 * header, ends before the whole key and has more room above).
 */
function markCutKey(cell: Element | null | undefined) {
  const text = cell?.firstElementChild;
  const whole = cell?.lastElementChild;
  if (!(cell instanceof HTMLElement) || !text || !whole) return;
  markCutText(cell, [text], whole, {
    view: cell.closest(".entry-columns"),
    coveredTop: () => cell.closest("table")?.querySelector("thead")?.getBoundingClientRect().height ?? 0,
  });
}

// The part of the row that follows the reorder gesture: the row itself and
// its handle. The gesture's state changes all rows at once (each drawn row
// hears it), so the cells are apart and drawn again only for their own data.
const SortableEntryRow = memo(function SortableEntryRow(props: EntryRowViewProps) {
  const { entry, sortableId } = props;
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: sortableId,
  });
  // A long table reuses a drawn row for the next key that comes into view.
  // Focus held in the row stays with the key it was on: it leaves the row,
  // as it would leave a row that is no longer drawn.
  const rowNode = useRef<HTMLTableRowElement | null>(null);
  const setRow = useCallback(
    (node: HTMLTableRowElement | null) => {
      rowNode.current = node;
      setNodeRef(node);
    },
    [setNodeRef],
  );
  const handleTarget = useFocusTarget(focusNames.handle(entry.id));
  const setHandle = useCallback(
    (node: HTMLButtonElement | null) => {
      setActivatorNodeRef(node);
      const unfile = handleTarget(node);
      return () => {
        setActivatorNodeRef(null);
        unfile?.();
      };
    },
    [setActivatorNodeRef, handleTarget],
  );
  const shownId = useRef(entry.id);
  useLayoutEffect(() => {
    if (shownId.current === entry.id) return;
    shownId.current = entry.id;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && rowNode.current?.contains(focused)) focused.blur();
  }, [entry.id]);
  // Escape ends the edit wherever the focus is in its row: the input, Save,
  // Cancel (where a confirm's Cancel gives the focus back).
  const { editValue, setEditingEntry } = props;
  const endEditOnEscape =
    editValue === null
      ? undefined
      : (event: KeyboardEvent<HTMLTableRowElement>) => {
          if (event.key !== "Escape" || event.defaultPrevented) return;
          event.preventDefault();
          setEditingEntry(null);
        };
  return (
    <tr
      ref={setRow}
      data-testid={`env-entry-${entry.id}`}
      data-entry-id={entry.id}
      data-key={entry.key_name}
      onKeyDown={endEditOnEscape}
      onFocus={() => markCutKey(rowNode.current?.children[1])}
      // The dragged row passes over the others' cells that stay at the card's edges.
      style={{
        transform: CSS.Translate.toString(transform),
        transition,
        opacity: isDragging ? 0.5 : undefined,
        position: isDragging ? "relative" : undefined,
        zIndex: isDragging ? 2 : undefined,
      }}
      // Each cell draws its own bottom border; the hover tint is the row's,
      // which the cells at the card's edges lay over the card's colour.
      className="h-10 entry-row-tint *:border-b *:border-border/60 hover:[--row-tint:color-mix(in_oklab,var(--color-muted)_40%,transparent)]"
    >
      <td className="sticky-cell left-0 px-1">
        <button
          ref={setHandle}
          type="button"
          data-testid={`drag-entry-${entry.id}`}
          title="Drag to reorder"
          aria-label="Drag to reorder"
          className="flex size-6 cursor-grab items-center justify-center rounded-md text-muted-foreground hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:outline-none"
          {...attributes}
          {...listeners}
        >
          <RowIcon icon="grip" className="size-3.5" />
        </button>
      </td>
      <EntryCells {...props} />
    </tr>
  );
});

function Countdown({ id, seconds }: { id: string; seconds: number }) {
  const { t } = useTranslation("dashboard");
  return (
    <span
      data-testid={`countdown-entry-${id}`}
      className="shrink-0 rounded-md bg-muted px-1.5 py-0.5 text-[10px] text-muted-foreground"
    >
      {t("autoHidesIn", { seconds })}
    </span>
  );
}

// Apart from the cells, so that only a row showing a refusal reads the catalogue.
function ValueProblemLine({ entryId, problem }: { entryId: string; problem: ValueProblem }) {
  const { t } = useTranslation("dashboard");
  return (
    <p role="alert" data-testid={`edit-value-problem-${entryId}`} className="mt-1 text-xs wrap-break-word text-destructive">
      {t(valueProblemText(problem))}
    </p>
  );
}

const EntryCells = memo(function EntryCells({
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
  const status = rowStatus(entry);
  const editing = editValue !== null;
  // The input takes the focus when the edit begins, not when a reused row
  // comes to show a key that was being edited already. An edit that ends
  // with the focus on its controls or gone with them (Escape, Cancel, a
  // reset) gives it to the row's Edit.
  const editInput = useRef<HTMLInputElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const before = useRef<{ id: string; editing: boolean } | null>(null);
  useLayoutEffect(() => {
    const last = before.current;
    before.current = { id: entry.id, editing };
    const sameEntry = last !== null && last.id === entry.id;
    if (editing && (last === null || (sameEntry && !last.editing))) editInput.current?.focus();
    if (!editing && sameEntry && last.editing) {
      const button = editButton.current;
      if (focusFell() || button?.closest("tr")?.contains(document.activeElement)) button?.focus();
    }
  }, [entry.id, editing]);
  // A value the core would refuse is refused here, before the confirm
  // opens; the refusal stands while the input still holds the text it refused.
  const [refused, setRefused] = useState<{ id: string; value: string; problem: ValueProblem } | null>(null);
  const problem = editing && refused?.id === entry.id && refused.value === editValue ? refused.problem : null;
  const requestSave = () => {
    if (editValue === null) return;
    const refusal = newValueProblem(editValue);
    setRefused(refusal ? { id: entry.id, value: editValue, problem: refusal } : null);
    if (!refusal) onSaveEdit();
  };
  const editTarget = useFocusTarget(focusNames.edit(entry.env_file_id, entry.key_name));
  const setEditButton = useCallback(
    (node: HTMLButtonElement | null) => {
      editButton.current = node;
      const unfile = editTarget(node);
      return () => {
        editButton.current = null;
        unfile?.();
      };
    },
    [editTarget],
  );
  return (
    <>
      <td
        className="entry-key-cell sticky-cell left-7 px-2 font-mono text-xs font-semibold"
        onPointerEnter={(event) => markCutKey(event.currentTarget)}
      >
        <span data-testid={`key-entry-${entry.id}`} className="block truncate">
          {entry.key_name}
        </span>
        <span
          aria-hidden="true"
          data-testid={`key-whole-${entry.id}`}
          className="cut-text-whole entry-key-whole rounded-md bg-foreground px-2 py-1 text-background shadow-md"
        >
          {entry.key_name}
        </span>
      </td>
      <td className="px-2 py-1.5">
        {editing ? (
          <>
            <Input
              ref={editInput}
              data-testid={`edit-value-${entry.id}`}
              className="h-7 font-mono text-xs"
              placeholder="value"
              aria-invalid={problem ? true : undefined}
              value={editValue}
              onChange={(event) => setEditingEntry({ id: entry.id, value: event.target.value })}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  requestSave();
                }
              }}
            />
            {problem && <ValueProblemLine entryId={entry.id} problem={problem} />}
          </>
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
            {revealed && seconds > 0 && <Countdown id={entry.id} seconds={seconds} />}
          </div>
        )}
      </td>
      <td className="px-2">
        <Badge variant={status === "secret" ? "default" : "secondary"}>{status}</Badge>
      </td>
      <td className="px-1 text-center font-mono text-[11px] text-muted-foreground">{entry.line_number}</td>
      <td className="sticky-cell right-0 px-1">
        <div className={cn("flex items-center justify-end", editing ? "gap-0.5" : "gap-1")}>
          {editing ? (
            <>
              {/* Narrower than the kit's small buttons: with the delete they fit the actions column. */}
              <Button size="sm" className="px-1" data-testid={`save-entry-${entry.id}`} onClick={requestSave}>
                Save
              </Button>
              <Button
                size="sm"
                variant="ghost"
                className="px-1"
                data-testid={`cancel-edit-entry-${entry.id}`}
                onClick={() => setEditingEntry(null)}
              >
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
                onClick={() => void onReveal(entry.id)}
              >
                <RowIcon icon={revealed ? "hide" : "reveal"} />
              </Button>
              <Button
                ref={setEditButton}
                size="sm"
                variant="outline"
                data-testid={`edit-entry-${entry.id}`}
                onClick={() => void onStartEdit(entry.id)}
              >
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
            <RowIcon icon="remove" />
          </Button>
        </div>
      </td>
    </>
  );
});
