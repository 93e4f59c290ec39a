import { useEffect, useRef } from "react";

import { Badge, Button, Input } from "../../../components/ui";

export interface AddKeyRowProps {
  keyText: string;
  valueText: string;
  setKeyText: (text: string) => void;
  setValueText: (text: string) => void;
  /** Shown under the inputs when the key cannot be added; empty when none. */
  problem: string;
  /** The problem is the value's, not the key's. */
  problemOfValue: boolean;
  /** The line number the new key is shown with. */
  lineNumber: number;
  onSave: () => void;
  onClose: () => void;
}

// Where the refusal line starts from the scrolling card's left edge (past the
// handle column, at the key's text) and the room it leaves at the right.
const LINE_LEFT_PX = 36;
const LINE_RIGHT_PX = 8;

/** The row for a new key, after the entry rows and outside the filter. */
export function AddKeyRow({
  keyText,
  valueText,
  setKeyText,
  setValueText,
  problem,
  problemOfValue,
  lineNumber,
  onSave,
  onClose,
}: AddKeyRowProps) {
  const valueInput = useRef<HTMLInputElement>(null);
  const problemLine = useRef<HTMLParagraphElement>(null);
  const blank = keyText.trim() === "";
  // The row stands last in a card that scrolls: a refusal under it would be
  // out of sight while Save still looks ready, so it is brought into view.
  useEffect(() => {
    if (problem) problemLine.current?.scrollIntoView({ block: "nearest" });
  }, [problem]);
  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (!blank) onSave();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    }
  };
  return (
    <>
      <tr
        data-testid="add-key-row"
        className="h-10 entry-row-tint *:border-b *:border-border/60 [--row-tint:color-mix(in_oklab,var(--color-muted)_20%,transparent)]"
      >
        <td className="sticky-cell left-0" />
        <td className="sticky-cell left-7 px-2">
          <Input
            autoFocus
            data-testid="add-key-name"
            aria-label="KEY_NAME"
            aria-invalid={problem && !problemOfValue ? true : undefined}
            className="h-7 font-mono text-xs"
            placeholder="KEY_NAME"
            value={keyText}
            onChange={(event) => setKeyText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Tab" && !event.shiftKey) {
                event.preventDefault();
                valueInput.current?.focus();
                return;
              }
              onKeyDown(event);
            }}
          />
        </td>
        <td className="px-2">
          <Input
            ref={valueInput}
            data-testid="add-key-value"
            aria-label="value"
            aria-invalid={problem && problemOfValue ? true : undefined}
            className="h-7 font-mono text-xs"
            placeholder="value"
            value={valueText}
            onChange={(event) => setValueText(event.target.value)}
            onKeyDown={onKeyDown}
          />
        </td>
        <td className="px-2">
          <Badge variant="outline">new</Badge>
        </td>
        <td className="px-1 text-center font-mono text-[11px] text-muted-foreground">{lineNumber}</td>
        <td className="sticky-cell right-0 px-1">
          {/* As narrow as the edited row's: they fit the actions column. */}
          <div className="flex items-center justify-end gap-0.5">
            <Button size="sm" className="px-1.5" data-testid="add-key-save" disabled={blank} onClick={onSave}>
              Save
            </Button>
            <Button size="sm" variant="ghost" className="px-1.5" data-testid="add-key-cancel" onClick={onClose}>
              Cancel
            </Button>
          </div>
        </td>
      </tr>
      {problem && (
        <tr>
          <td />
          {/* The line is as wide as the card's visible part (its
              --entry-view) and stays at its left edge when the table is
              scrolled sideways, so it wraps where it is read and is read whole. */}
          <td colSpan={5} className="px-2 pb-2">
            <p
              ref={problemLine}
              role="alert"
              data-testid="add-key-problem"
              style={{ left: LINE_LEFT_PX, width: `calc(var(--entry-view) - ${LINE_LEFT_PX + LINE_RIGHT_PX}px)` }}
              className="sticky text-xs wrap-break-word text-destructive"
            >
              {problem}
            </p>
          </td>
        </tr>
      )}
    </>
  );
}
