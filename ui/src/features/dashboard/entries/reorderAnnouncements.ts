// What a screen reader hears while a row of the entry table is moved: the
// moved key and the place it stands at among the rows shown. The drag library
// knows the rows by their places only, so the view answers for them.
import type { Announcements, UniqueIdentifier } from "@dnd-kit/core";
import type { TFunction } from "i18next";

/** What the announcements read of the table while a row is moved. */
export interface ReorderView {
  /** The key of the row picked up, and its place (from 0) among the rows shown. */
  dragged(active: UniqueIdentifier): { key: string; place: number } | null;
  /**
   * The place (from 0) a move or drop stands over, from the library's `over`
   * (a keyboard move counts its own); none when it is over no row.
   */
  placeOver(over: UniqueIdentifier | null): number | null;
  /** The number of rows shown. */
  count(): number;
}

/** The library's announcements of a move in `view`, in the catalogue's texts; never an id. */
export function reorderAnnouncements(t: TFunction<"dashboard">, view: ReorderView): Announcements {
  // The moved key with its place: the one it is over, else the one it left.
  const placed = (active: UniqueIdentifier, over?: UniqueIdentifier | null) => {
    const dragged = view.dragged(active);
    if (!dragged) return null;
    const place = over === undefined ? null : view.placeOver(over);
    return { key: dragged.key, position: (place ?? dragged.place) + 1, count: view.count(), overRow: place !== null };
  };
  return {
    onDragStart({ active }) {
      const move = placed(active.id);
      return move ? t("reorder.pickUp", move) : undefined;
    },
    onDragOver({ active, over }) {
      const move = placed(active.id, over?.id ?? null);
      if (!move) return undefined;
      return move.overRow ? t("reorder.moveOver", move) : t("reorder.moveOut", move);
    },
    onDragEnd({ active, over }) {
      const move = placed(active.id, over?.id ?? null);
      if (!move) return undefined;
      return move.overRow ? t("reorder.drop", move) : t("reorder.dropNowhere", move);
    },
    onDragCancel({ active }) {
      const move = placed(active.id);
      return move ? t("reorder.cancel", move) : undefined;
    },
  };
}

/** What the handle of a row tells a screen reader about moving it by keyboard. */
export function reorderInstructions(t: TFunction<"dashboard">): { draggable: string } {
  return { draggable: t("reorder.instructions") };
}
