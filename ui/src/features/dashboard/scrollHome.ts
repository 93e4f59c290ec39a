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

/** What the entry card shows, as `useScrollHome` tells it apart. */
export function shownFileKey(projectId: string | null | undefined, envFileId: string | null | undefined): string {
  return JSON.stringify([projectId ?? null, envFileId ?? null]);
}
