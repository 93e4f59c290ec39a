// Which modal dialogs are on screen, for the one thing stacked above them: the
// notice bar, since a dialog whose operation failed stays open and the
// failure's text must be readable over it; where the focus goes when one
// closes on a place its owner names; and the ring a key-opened one shows.
import { useEffect, useRef, useSyncExternalStore } from "react";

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

/** Whether any modal dialog is on screen now. */
export function anyModalShown(): boolean {
  return shown > 0;
}

/** Whether any modal dialog is on screen, drawn again when that changes. */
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

/**
 * Where the focus stood when a dialog opened (`remember`, from its opening
 * focus handler, before it moves the focus), for giving it back there when
 * it closes: `take` answers it once, while it is still on the page.
 */
export function useFocusBefore(): { remember(): void; take(): HTMLElement | null } {
  const before = useRef<HTMLElement | null>(null);
  return {
    remember() {
      const active = document.activeElement;
      before.current = active instanceof HTMLElement && active !== document.body ? active : null;
    },
    take() {
      const element = before.current;
      before.current = null;
      return element?.isConnected ? element : null;
    },
  };
}

// Whether the user's last input was a key rather than a pointer, heard before
// anything on the page handles it.
let lastInputByKey = false;
if (typeof window !== "undefined") {
  window.addEventListener("keydown", () => (lastInputByKey = true), { capture: true });
  window.addEventListener("pointerdown", () => (lastInputByKey = false), { capture: true });
}

/**
 * For a modal's opening focus handler (its event stands on the content): a
 * dialog opened by a key shows the
 * keyboard focus ring on the control its opening focuses (the web view shows
 * none for a focus moved by script after a press of the mouse, such as the
 * one that began the edit), and on whatever the focus moves to inside it
 * until the pointer is used there (`focus-ring` style variant).
 */
export function ringWhenOpenedByKey(event: Event): void {
  const content = event.target;
  if (!(content instanceof HTMLElement)) return;
  if (!lastInputByKey) {
    delete content.dataset.focusRing;
    return;
  }
  content.dataset.focusRing = "key";
  content.addEventListener("pointerdown", () => delete content.dataset.focusRing, { once: true, capture: true });
}
