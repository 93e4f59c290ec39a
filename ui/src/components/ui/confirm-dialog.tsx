// The dialog that guards every write and removal. It keeps one mark, set by a
// click on the confirm button, so that the close request that follows that
// click is not taken for a cancel; the cancel button and Escape are cancels.
// While the confirmed operation runs, further confirm clicks do nothing, so a
// double click never runs a write twice.
import { useRef, type ReactNode } from "react";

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

export interface ConfirmDialogProps {
  title: ReactNode;
  description: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  destructive?: boolean;
  /** May run asynchronously; the dialog's form decides whether it stays open meanwhile. */
  onConfirm: () => unknown;
  onCancel?: () => void;
  /** Given: the owner decides when the dialog is open. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** The element that opens a self-managed dialog. */
  children?: ReactNode;
  /** Where the focus goes once closed; by default back to the trigger, when there is one. */
  onCloseAutoFocus?: (event: Event) => void;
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
}: ConfirmDialogProps) {
  const confirming = useRef(false);
  const running = useRef(false);

  const confirm = (event: { preventDefault(): void }) => {
    if (running.current) {
      // Neither a second run nor a close that would count as a cancel.
      event.preventDefault();
      return;
    }
    confirming.current = true;
    running.current = true;
    const finish = () => {
      confirming.current = false;
      running.current = false;
    };
    let outcome: unknown;
    try {
      outcome = onConfirm();
    } catch (error) {
      finish();
      throw error;
    }
    Promise.resolve(outcome).then(finish, (error: unknown) => {
      finish();
      throw error;
    });
  };

  const requestOpenChange = (next: boolean) => {
    onOpenChange?.(next);
    if (next) return;
    if (confirming.current) {
      confirming.current = false;
      return;
    }
    onCancel?.();
  };

  return (
    <AlertDialog open={open} onOpenChange={requestOpenChange}>
      {children !== undefined && <AlertDialogTrigger asChild>{children}</AlertDialogTrigger>}
      <AlertDialogContent onCloseAutoFocus={onCloseAutoFocus}>
        <AlertDialogHeader>
          <AlertDialogTitle>{title}</AlertDialogTitle>
          <AlertDialogDescription>{description}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>{cancelLabel}</AlertDialogCancel>
          <AlertDialogAction variant={destructive ? "destructive" : "default"} onClick={confirm}>
            {confirmLabel}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
