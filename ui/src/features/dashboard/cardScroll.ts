// How the entry card scrolls: back to its top left for another file, a
// focused control brought out from under the table's columns that stay at the
// card's edges, and the width of its visible part, which the table's columns
// and the parts that stay in view when it scrolls sideways are sized by.
import { useLayoutEffect, type RefObject } from "react";

/**
 * Scrolls the element back to its top left whenever `shown` (what it shows:
 * a project and one of its files) changes, before the change is painted:
 * another file's table opens at its first row and first column, not where the
 * last one was left. A new detail of the same file keeps the place.
 */
export function useScrollHome(scroller: RefObject<HTMLElement | null>, shown: string) {
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    element.scrollTop = 0;
    element.scrollLeft = 0;
  }, [scroller, shown]);
}

/**
 * Keeps the width of the scrolling element's visible part in its
 * `--entry-view-w`, set before the first paint and again whenever it changes
 * (the window's size, a scroll bar coming or going). Set on the element
 * itself, so that a new width draws nothing again but through the styles.
 */
export function useViewWidth(scroller: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => element.style.setProperty("--entry-view-w", `${element.clientWidth}px`);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [scroller]);
}

/** What the entry card shows, as `useScrollHome` tells it apart. */
export function shownFileKey(projectId: string | null | undefined, envFileId: string | null | undefined): string {
  return JSON.stringify([projectId ?? null, envFileId ?? null]);
}

/**
 * Brings a control that took the focus in a cell that scrolls sideways (the
 * edited value, the add row's value) into the part of the card between the
 * columns that stay at its edges. The web view scrolls a focused control into
 * the card's view, but counts the part under those columns as in view; a
 * scroll into view keeps to the card's scroll padding, which leaves them out.
 */
export function bringFocusedIntoView(target: EventTarget) {
  if (!(target instanceof Element)) return;
  const cell = target.closest("td");
  if (!cell || cell.classList.contains("sticky-cell")) return;
  target.scrollIntoView({ block: "nearest", inline: "nearest" });
}
