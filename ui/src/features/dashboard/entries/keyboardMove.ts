// A row moved by keyboard goes one place per arrow key, counted in the list's
// order. The drag library's own keyboard steps start from where it last
// measured the dragged row, which it does only once the page has drawn the
// step before: keys that come faster than a busy machine draws (100 ms apart
// on one core) were taken from a stale place and moved the row one place for
// two keys. Here the place is counted, and the library is only told where to
// draw the row for it.
import { KeyboardCode, type KeyboardCoordinateGetter } from "@dnd-kit/core";

/** A keyboard move under way: the place the row was picked up at, and the one it is over now. */
export interface KeyboardMove {
  from: number;
  to: number;
  /** Where the library had the row at the first step, and the row's own top then. */
  reference?: { x: number; y: number; top: number };
}

// A vertical list: Up and Down step, Left and Right take nothing.
const STEPS: Readonly<Record<string, number>> = {
  [KeyboardCode.Up]: -1,
  [KeyboardCode.Down]: 1,
  [KeyboardCode.Left]: 0,
  [KeyboardCode.Right]: 0,
};

/** The place one arrow key moves to from `to` in a list of `count` rows, else none. */
export function stepPlace(to: number, code: string, count: number): number | null {
  const next = to + (STEPS[code] ?? 0);
  return next === to || next < 0 || next >= count ? null : next;
}

// The shift along y that a transform gives an element: "none" or a matrix.
function translateY(transform: string): number {
  const values = /^matrix(3d)?\((.*)\)$/.exec(transform);
  if (!values) return 0;
  const numbers = values[2].split(",").map(Number);
  return (values[1] ? numbers[13] : numbers[5]) || 0;
}

// Where a row stands without the shift the drag gives it (the other rows
// slide aside while a row is dragged), in the window's coordinates.
function layoutBox(node: HTMLElement): { top: number; height: number } {
  const box = node.getBoundingClientRect();
  return { top: box.top - translateY(getComputedStyle(node).transform), height: box.height };
}

/**
 * The keyboard sensor's coordinates for a move held in `move`: each arrow key
 * steps the place by one, and the coordinates answered draw the dragged row
 * over that place. `rowAt` answers the row drawn at a place (a long table
 * draws only some); `count` the number of rows.
 */
export function orderedKeyboardCoordinates(
  move: { current: KeyboardMove | null },
  count: () => number,
  rowAt: (place: number) => HTMLElement | null,
): KeyboardCoordinateGetter {
  return (event, { currentCoordinates }) => {
    if (!(event.code in STEPS)) return undefined;
    // The arrows move the row, not the page.
    event.preventDefault();
    const current = move.current;
    const dragged = current ? rowAt(current.from) : null;
    if (!current || !dragged) return undefined;
    const next = stepPlace(current.to, event.code, count());
    if (next === null) return undefined;
    const own = layoutBox(dragged);
    // The library moves the row by what the answer differs from its place at
    // the first step; that place and the row's own top then are the origin.
    current.reference ??= { ...currentCoordinates, top: own.top };
    current.to = next;
    const target = rowAt(next);
    let top: number;
    if (!target) {
      // Not drawn (a long table): rows of the dragged one's height.
      top = own.top + (next - current.from) * own.height;
    } else {
      const box = layoutBox(target);
      // At or above its first place the row takes the target's top (its own,
      // back home); below it, it ends where the target ends.
      top = next <= current.from ? box.top : box.top + box.height - own.height;
    }
    const { reference } = current;
    return { x: reference.x, y: reference.y + (top - reference.top) };
  };
}
