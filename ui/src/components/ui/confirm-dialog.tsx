// The dialog that guards every write and removal. It keeps one mark, set by a
// click on the confirm button, so that the close request that follows that
// click is not taken for a cancel; the cancel button and Escape are cancels.
// The confirm button acts once per opening: further clicks do nothing while
// the operation runs, nor after it while the dialog fades out, so a double or
// late click never runs a write twice. Only an operation that ends with the
// dialog still open (it failed) lets the button act again, for a retry, and
// the failure's text stands in the panel above the buttons until then.
import { useEffect, useRef, useState, type ReactNode } from "react";

import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "./alert-dialog";
import { FailureLine, useOperationFailure, type FailureText } from "./failure-line";
import { focusInsteadOnClose, useFocusBefore } from "./modal-layer";

export interface ConfirmDialogProps {
  title: ReactNode;
  description: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  destructive?: boolean;
  /**
   * May run asynchronously; the dialog's form decides whether it stays open
   * meanwhile. What it answers, when a text, is its failure: shown in the
   * panel until the next confirm or the dialog's close.
   */
  onConfirm: () => FailureText | Promise<FailureText>;
  onCancel?: () => void;
  /** Given: the owner decides when the dialog is open. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** The element that opens a self-managed dialog. */
  children?: ReactNode;
  /**
   * Where the focus goes once closed; by default back to the trigger when
   * there is one, else to where it was when the dialog opened.
   */
  onCloseAutoFocus?: (event: Event) => void;
  /**
   * Where the focus goes once closed, when the owner names a place (its
   * operation succeeded and took away the control the dialog came from);
   * none leaves it to the default.
   */
  focusOnClose?: () => HTMLElement | null;
}

/** A press of the confirm button that acted. */
interface Press {
  opening: number;
  /** The count of finished operations its own operation made; none while it runs. */
  finishedAs: number | null;
}

export function ConfirmDialog({
  title,
  description,
  confirmLabel = "Confirm",
  cancelLabel = "Cancel",
  destructive = false,
  onConfirm,
  onCancel,
  open,
  onOpenChange,
  children,
  onCloseAutoFocus,
  focusOnClose,
}: ConfirmDialogProps) {
  const confirming = useRef(false);
  const [ownOpen, setOwnOpen] = useState(false);
  const isOpen = open ?? ownOpen;

  // Each opening has its number, counted while the opening is drawn: the
  // button drawn open already knows it, so a press that comes at once (the
  // parts of a dialog still fading out are in the page, and clickable) is
  // the new opening's.
  const [openings, setOpenings] = useState({ open: isOpen, count: 0 });
  if (openings.open !== isOpen) setOpenings({ open: isOpen, count: openings.count + (isOpen ? 1 : 0) });
  const opening = openings.count;

  // The owner often clears what the texts are made of as it closes the
  // dialog; the dialog keeps showing what it showed while it fades out.
  const shownWhileOpen = useRef({ title, description, confirmLabel, cancelLabel, destructive });
  if (isOpen) shownWhileOpen.current = { title, description, confirmLabel, cancelLabel, destructive };
  const shown = shownWhileOpen.current;

  // Where the focus was when the dialog opened. A dialog without a trigger
  // gives it back there when it closes (an edit's input, so that Escape
  // still ends the edit), unless that element has gone meanwhile.
  const focusBefore = useFocusBefore();
  const restoreFocus = (event: Event) => {
    if (onCloseAutoFocus) return onCloseAutoFocus(event);
    const before = focusBefore.take();
    if (focusInsteadOnClose(event, focusOnClose?.())) return;
    if (children !== undefined || !before) return;
    event.preventDefault();
    before.focus({ preventScroll: true });
  };
  // Counts finished operations; `settled` is the count the page has drawn.
  // The button acts again only once the owner has drawn what its operation
  // led to: still open (a failure), a retry; closed (a success), nothing
  // while the dialog fades out.
  const finished = useRef(0);
  const [settled, setSettled] = useState(0);

  // A closed dialog forgets its failure, and one still to come.
  const failure = useOperationFailure();
  const { reset: resetFailure } = failure;
  useEffect(() => {
    if (!isOpen) resetFailure();
  }, [isOpen, resetFailure]);

  // The press that acted: its opening, and the count its operation made
  // when it finished. Every value it is held to is the one the pressed
  // button was drawn with, so nothing waits for an effect after the dialog
  // is drawn.
  const acted = useRef<Press | null>(null);

  const confirm = (event: { preventDefault(): void }) => {
    const mark = acted.current;
    const holds = mark !== null && mark.opening === opening && (mark.finishedAs === null || mark.finishedAs > settled);
    if (!isOpen || holds) {
      // Neither a second run nor a close that would count as a cancel.
      event.preventDefault();
      return;
    }
    confirming.current = true;
    const press: Press = { opening, finishedAs: null };
    acted.current = press;
    const finish = () => {
      confirming.current = false;
      finished.current += 1;
      press.finishedAs = finished.current;
      setSettled(finished.current);
    };
    let outcome: FailureText | Promise<FailureText>;
    try {
      outcome = onConfirm();
    } catch (error) {
      finish();
      throw error;
    }
    failure.attempt(outcome);
    Promise.resolve(outcome).then(finish, (error: unknown) => {
      finish();
      throw error;
    });
  };

  const requestOpenChange = (next: boolean) => {
    if (open === undefined) setOwnOpen(next);
    onOpenChange?.(next);
    if (next) return;
    if (confirming.current) {
      confirming.current = false;
      return;
    }
    onCancel?.();
  };

  return (
    <AlertDialog open={isOpen} onOpenChange={requestOpenChange}>
      {children !== undefined && <AlertDialogTrigger asChild>{children}</AlertDialogTrigger>}
      {/* The focus still stands where it was when the content starts its opening focus. */}
      <AlertDialogContent onOpenAutoFocus={focusBefore.remember} onCloseAutoFocus={restoreFocus}>
        <AlertDialogHeader>
          <AlertDialogTitle>{shown.title}</AlertDialogTitle>
          <AlertDialogDescription>{shown.description}</AlertDialogDescription>
        </AlertDialogHeader>
        <FailureLine text={failure.text} data-testid="confirm-failure" className="shrink-0" />
        <AlertDialogFooter>
          <AlertDialogCancel>{shown.cancelLabel}</AlertDialogCancel>
          <AlertDialogAction variant={shown.destructive ? "destructive" : "default"} onClick={confirm}>
            {shown.confirmLabel}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
