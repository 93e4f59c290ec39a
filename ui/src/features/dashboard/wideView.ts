// Whether the dashboard view itself is wide enough for its two columns. The
// sidebar takes a good part of the window, so the window's width says little
// about the view's. Measured rather than left to a container query: in the
// web view, a query container around the entry card threw the card back to
// its top whenever its long table drew the rows scrolled into view.
import { useLayoutEffect, useState, type RefObject } from "react";

/** From this width of the view (in rem) the file tree and the entry card stand side by side. */
export const TWO_COLUMNS_FROM_REM = 48;

export function isWideView(widthPx: number, remPx: number): boolean {
  return widthPx >= TWO_COLUMNS_FROM_REM * (remPx > 0 ? remPx : 16);
}

export function useWideView(view: RefObject<HTMLElement | null>): boolean {
  const [wide, setWide] = useState(false);
  useLayoutEffect(() => {
    const element = view.current;
    if (!element) return;
    const measure = () => {
      const rem = Number.parseFloat(getComputedStyle(document.documentElement).fontSize);
      setWide(isWideView(element.getBoundingClientRect().width, rem));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [view]);
  return wide;
}
