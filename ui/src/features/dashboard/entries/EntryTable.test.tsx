// A long entry table redraws a new filter's rows in the row elements it has
// drawn; what a user holds in a row (the focus, an edit's focus) stays with
// the key it belongs to, never passing to the key that comes to take its place.
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeAll, expect, it } from "vitest";

import { setupTexts } from "../../../i18n";
import type { MaskedEnvEntry } from "../../../lib/types";
import type { EditingEntry } from "../../../state/types";
import { EntryTable } from "./EntryTable";
import { WINDOW_FROM } from "./rowWindow";

beforeAll(() => setupTexts());
afterEach(cleanup);

const entries: MaskedEnvEntry[] = Array.from({ length: WINDOW_FROM + 50 }, (_, index) => ({
  id: `e${index}`,
  env_file_id: "f",
  key_name: `KEY_${String(index).padStart(3, "0")}`,
  masked_value: "********",
  value_preview: null,
  is_secret: true,
  is_empty: false,
  is_placeholder: false,
  line_number: index + 1,
  updated_at: "",
}));
const nothing = () => {};

function table(rows: readonly MaskedEnvEntry[], editingEntry: EditingEntry | null = null) {
  return (
    <EntryTable
      rows={rows}
      editingEntry={editingEntry}
      revealedValues={new Map()}
      revealedExpirations={new Map()}
      now={0}
      setEditingEntry={nothing}
      onReveal={nothing}
      onStartEdit={nothing}
      onRequestSaveEdit={nothing}
      onRequestDeleteKey={nothing}
      onDrop={nothing}
      addRow={null}
      scrollRef={createRef()}
    />
  );
}

const firstRow = () => document.querySelector("tr[data-key]") as HTMLElement;

it("draws a new filter's rows in place; focus in a row does not pass to the next key", () => {
  const view = render(table(entries));
  const row = firstRow();
  expect(row).toHaveAttribute("data-key", "KEY_000");
  screen.getByTestId("delete-entry-e0").focus();
  expect(document.activeElement).toBe(screen.getByTestId("delete-entry-e0"));

  // The new filter still leaves a long table, whose first row is now KEY_001.
  view.rerender(table(entries.slice(1)));
  expect(firstRow()).toBe(row);
  expect(row).toHaveAttribute("data-key", "KEY_001");
  expect(row).toHaveAttribute("data-testid", "env-entry-e1");
  expect(row.contains(document.activeElement)).toBe(false);
});

it("focuses an edit's input when the edit begins, not when a reused row comes to show it", () => {
  const view = render(table(entries));
  view.rerender(table(entries, { id: "e7", value: "typed" }));
  expect(screen.getByTestId("edit-value-e7")).toHaveFocus();

  const box = document.createElement("input");
  document.body.append(box);
  box.focus();
  // The filter moves the edited key to the first row, which showed another key.
  view.rerender(table(entries.slice(7), { id: "e7", value: "typed" }));
  expect(firstRow().contains(screen.getByTestId("edit-value-e7"))).toBe(true);
  expect(box).toHaveFocus();
  box.remove();
});

// The drag library knows the rows by their places in the list; what it says
// names the moved key and its place, and a drop asks for the entries. A
// keyboard move counts its places in the list's order: the test page lays
// nothing out, so the library's own measurements cannot tell one row from
// another here.
it("a keyboard drag through the handle moves one place a key and names the keys and places, in a long table and a short one", async () => {
  const liveRegion = () => document.querySelector('[id^="DndLiveRegion"]')?.textContent ?? "";
  const press = (code: string) => act(async () => void fireEvent.keyDown(document.activeElement!, { code }));
  const pickUp = async (id: string, count: number) => {
    const place = Number(id.slice(1));
    const key = entries[place].key_name;
    screen.getByTestId(`drag-entry-${id}`).focus();
    await press("Space");
    await waitFor(() =>
      expect(liveRegion()).toMatch(
        new RegExp(`^(Picked up ${key} at position ${place + 1}|${key} is over position \\d+) of ${count}\\.$`),
      ),
    );
  };
  for (const rows of [entries, entries.slice(0, 6)]) {
    const drops: [string, string | null][] = [];
    const view = render(
      <EntryTable {...table(rows).props} onDrop={(dragged: string, target: string | null) => drops.push([dragged, target])} />,
    );
    await pickUp("e2", rows.length);
    // No wait between the keys: each one is a place.
    for (const code of ["ArrowDown", "ArrowDown", "ArrowUp", "ArrowDown", "ArrowDown", "ArrowLeft"]) await press(code);
    await press("Space");
    await waitFor(() => expect(drops).toHaveLength(1));
    expect(drops[0]).toEqual(["e2", "e5"]);
    expect(liveRegion()).toBe(`KEY_002 dropped at position 6 of ${rows.length}.`);

    // Not past the ends of the list.
    await pickUp("e1", rows.length);
    for (const code of ["ArrowUp", "ArrowUp", "ArrowUp"]) await press(code);
    await press("Space");
    await waitFor(() => expect(drops).toHaveLength(2));
    expect(drops[1]).toEqual(["e1", "e0"]);

    await pickUp("e3", rows.length);
    await press("ArrowDown");
    await press("Escape");
    await waitFor(() => expect(liveRegion()).toBe(`Moving KEY_003 was cancelled; it stays at position 4 of ${rows.length}.`));
    expect(drops).toHaveLength(2);
    view.unmount();
  }
});
