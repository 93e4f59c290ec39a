// A text cut by its box with an ellipsis, shown whole beside it while the
// pointer is on it or the focus is in it: the holder is marked here, and its
// style shows the whole text (a hidden element beside the cut one) on a
// marked holder only.

/** Where the whole text must stay in sight: the scrolling part it shows in, and what stands over that part's top. */
export interface CutTextView {
  view: Element | null;
  /** Height of what covers the view's top (a sticky header); measured once the whole text is placed. */
  coveredTop?: () => number;
}

/**
 * Marks `holder` with `data-cut` when any of `texts` is cut by its box, and
 * with `data-whole-above` when the visible part of `view` ends before the
 * whole text `whole` (shown under the holder) does and has more room above
 * the holder than under it. Measured when called, as the holder takes the
 * pointer or the focus (a reused holder may show another text by then), and
 * placed after the next frame, once the focused control has been scrolled
 * into view.
 */
export function markCutText(
  holder: HTMLElement,
  texts: readonly (Element | null | undefined)[],
  whole: Element,
  { view, coveredTop = () => 0 }: CutTextView,
): void {
  const cut = texts.some((text) => !!text && text.scrollWidth > text.clientWidth);
  holder.toggleAttribute("data-cut", cut);
  holder.removeAttribute("data-whole-above");
  if (!cut) return;
  requestAnimationFrame(() => {
    const sight = view?.getBoundingClientRect();
    const box = whole.getBoundingClientRect();
    if (!sight || box.height === 0 || box.bottom <= sight.bottom) return;
    const at = holder.getBoundingClientRect();
    if (at.top - sight.top - coveredTop() > sight.bottom - at.bottom) holder.setAttribute("data-whole-above", "");
  });
}
