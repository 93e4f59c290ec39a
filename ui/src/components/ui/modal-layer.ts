// Which modal dialogs are on screen, for the one thing stacked above them: the
// notice bar, since a dialog whose operation failed stays open and the
// failure's text must be readable over it; and where the focus goes when one
// closes on a place its owner names.
import { useEffect, useSyncExternalStore } from "react";

let shown = 0;
const listeners = new Set<() => void>();

function changed(by: number): void {
  shown += by;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Placed inside a modal's content, which is mounted while the dialog is open
 * (and while it fades out): counts that modal as on screen.
 */
export function ModalMark(): null {
  useEffect(() => {
    changed(1);
    return () => changed(-1);
  }, []);
  return null;
}

/** Whether any modal dialog is on screen. */
export function useAnyModalShown(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => shown > 0,
    () => false,
  );
}

/**
 * For a dialog's close-auto-focus handler: moves the focus to `target` in
 * place of the dialog's default when it is still on the page. Answers
 * whether it did.
 */
export function focusInsteadOnClose(event: Event, target: HTMLElement | null | undefined): boolean {
  if (!target?.isConnected) return false;
  event.preventDefault();
  target.focus();
  return true;
}
