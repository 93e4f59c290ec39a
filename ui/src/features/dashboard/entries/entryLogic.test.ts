import { describe, expect, test } from "vitest";

import { setupTexts } from "../../../i18n";
import { filterEntries } from "./filter";
import { isRevealed, secondsLeft } from "./countdown";
import { INVALID_KEY_TEXT, duplicateKeyText, newKeyProblem } from "./newKey";
import { newValueProblem, valueProblemText } from "./newValue";
import { reorderItems } from "./reorder";
import { reorderAnnouncements, type ReorderView } from "./reorderAnnouncements";
import { rowPlan, slotIds, slotIndex, visibleRange } from "./rowWindow";

// The filter "db" shows B and D only.
const entries = [
  { id: "A", key_name: "APP_NAME" },
  { id: "B", key_name: "DB_HOST" },
  { id: "C", key_name: "APP_MODE" },
  { id: "D", key_name: "DB_PORT" },
];

function sent(items: ReturnType<typeof reorderItems>): string {
  return (items ?? []).map((item) => `${item.entry_id} ${item.new_line_number}`).join(", ");
}

/** The entries in the order of the line numbers `items` gives them. */
function inNewOrder(items: ReturnType<typeof reorderItems>): typeof entries {
  const byId = new Map(entries.map((entry) => [entry.id, entry]));
  return [...(items ?? [])]
    .sort((a, b) => a.new_line_number - b.new_line_number)
    .flatMap((item) => byId.get(item.entry_id) ?? []);
}

describe("reorder items", () => {
  test.each([
    ["A", "C", "", "B 1, C 2, A 3, D 4"],
    ["D", "B", "", "A 1, D 2, B 3, C 4"],
    // Under the filter the drop is made between the rows drawn; every entry
    // of the file is sent, the hidden ones too.
    ["D", "B", "db", "A 1, D 2, B 3, C 4"],
    ["B", "D", "db", "A 1, C 2, D 3, B 4"],
  ])("dragging %s onto %s (filter %j) sends %s", (dragged, target, filter, expected) => {
    const ids = (list: readonly { id: string }[]) => list.map((entry) => entry.id);
    const shown = ids(filterEntries(entries, filter));
    expect(shown.length < entries.length).toBe(filter !== "");
    expect(shown).toEqual(expect.arrayContaining([dragged, target]));
    const items = reorderItems(entries, dragged, target);
    expect(sent(items)).toBe(expected);
    // Once written, the table shows the dragged row in the target's place
    // among the rows it drew, and the rows it hides keep their order.
    const dropped = shown.filter((id) => id !== dragged);
    dropped.splice(shown.indexOf(target), 0, dragged);
    expect(ids(filterEntries(inNewOrder(items), filter))).toEqual(dropped);
    const hidden = (list: string[]) => list.filter((id) => !shown.includes(id));
    expect(hidden(ids(inNewOrder(items)))).toEqual(hidden(ids(entries)));
  });

  test("a drop on itself, on nothing or on an unknown row sends nothing", () => {
    expect(reorderItems(entries, "B", "B")).toBeNull();
    expect(reorderItems(entries, "B", null)).toBeNull();
    expect(reorderItems(entries, "B", "Z")).toBeNull();
  });

  test("with a real filter the table's rows are a subsequence and every entry is sent", () => {
    const rows = [
      { id: "1", key_name: "API_URL" },
      { id: "2", key_name: "PORT" },
      { id: "3", key_name: "API_KEY" },
      { id: "4", key_name: "HOST" },
    ];
    const shown = filterEntries(rows, "api").map((entry) => entry.id);
    expect(shown).toEqual(["1", "3"]);
    expect(sent(reorderItems(rows, "3", "1"))).toBe("3 1, 1 2, 2 3, 4 4");
  });
});

describe("reveal countdown", () => {
  const t = setupTexts().getFixedT("en", "dashboard");

  test.each([
    // Just revealed: the clock was renewed a few milliseconds later.
    [12_000 - 3, "Auto-hides in 12s"],
    [11_001, "Auto-hides in 12s"],
    [11_000, "Auto-hides in 11s"],
    [8_200, "Auto-hides in 9s"],
    [1, "Auto-hides in 1s"],
  ])("%i ms left reads %s", (left, text) => {
    expect(t("autoHidesIn", { seconds: secondsLeft(100_000 + left, 100_000) })).toBe(text);
  });

  test("never below zero, and zero without an expiry", () => {
    expect(secondsLeft(1_000, 5_000)).toBe(0);
    expect(secondsLeft(undefined, 5_000)).toBe(0);
  });

  test("an empty plain value does not count as revealed", () => {
    const held = new Map([
      ["a", "x"],
      ["b", ""],
    ]);
    expect(isRevealed(held, "a")).toBe(true);
    expect(isRevealed(held, "b")).toBe(false);
    expect(isRevealed(held, "c")).toBe(false);
  });
});

describe("new key check", () => {
  test.each([
    ["API_KEY", ""],
    ["_private2", ""],
    ["", ""],
    ["2FA_SECRET", INVALID_KEY_TEXT],
    ["MY-KEY", INVALID_KEY_TEXT],
    ["MY KEY", INVALID_KEY_TEXT],
    ["KEY=1", INVALID_KEY_TEXT],
    ["CLÉ", INVALID_KEY_TEXT],
    ["PORT", duplicateKeyText("PORT", "api/.env")],
    ["port", ""],
  ])("%j gives %j", (key, problem) => {
    expect(newKeyProblem(key, ["PORT", "HOST"], "api/.env")).toBe(problem);
  });
});

describe("new value check", () => {
  const CUT = 'env value must not contain " #": the file would read the rest as a comment';
  const UNCLOSED =
    "env value must not open a quote that it does not close: other tools would read the lines after it as part of the value";
  const SAME = "env value must not begin and end with the same quote: the file would read it without them";
  // The core's rules, the first a value breaks winning; a value with white
  // space at an end is written between double quotes, its own quotes and all.
  test.each([
    ["plain", ""],
    ["", ""],
    ["kept#whole", ""],
    ["kept #cut", CUT],
    ['"a #b', CUT],
    ['"abc', UNCLOSED],
    ["'abc", UNCLOSED],
    ['"', UNCLOSED],
    ["'", UNCLOSED],
    ["\"it's", UNCLOSED],
    ['"abc\'', UNCLOSED],
    ['"abc"', SAME],
    ["'abc'", SAME],
    ['""', SAME],
    ['"a"b', ""],
    ["'a'b", ""],
    ['a"', ""],
    ["it's", ""],
    [' "abc', ""],
    ['"abc ', ""],
    ['"abc"\t', ""],
    ["\u00a0'abc'", ""],
    // The parser's white space, not the page's: a byte order mark is none.
    ["\u0085'abc", ""],
    ["'abc\ufeff", UNCLOSED],
  ])("%j gives %j", (value, text) => {
    const t = setupTexts().getFixedT("en", "dashboard");
    const problem = newValueProblem(value);
    expect(problem === null ? "" : t(valueProblemText(problem))).toBe(text);
  });
});

describe("row window", () => {
  test.each([
    // count, row height, offset, visible height -> range
    [5000, 40, 0, 400, { start: 0, end: 22 }],
    [5000, 40, -4000, 400, { start: 88, end: 122 }],
    [5000, 40, 200, 400, { start: 0, end: 17 }],
    [5000, 40, -1_000_000, 400, { start: 5000, end: 5000 }],
    [20, 40, -400, 400, { start: 0, end: 20 }],
    [5000, 0, -4000, 400, { start: 88, end: 122 }],
  ])("%i rows of %i px at offset %i in %i px draw %j", (count, rowHeight, offset, height, range) => {
    expect(visibleRange(count, rowHeight, offset, height)).toEqual(range);
  });

  test("gaps stand in for the rows not drawn, and a dragged row outside the range stays drawn", () => {
    const describe = (plan: ReturnType<typeof rowPlan>) =>
      plan.map((item) => (item.kind === "gap" ? `gap ${item.rows}` : `${item.index}`)).join(", ");
    expect(describe(rowPlan(10, { start: 3, end: 6 }))).toBe("gap 3, 3, 4, 5, gap 4");
    expect(describe(rowPlan(10, { start: 3, end: 6 }, 8))).toBe("gap 3, 3, 4, 5, gap 2, 8, gap 1");
    expect(describe(rowPlan(10, { start: 3, end: 6 }, 0))).toBe("0, gap 2, 3, 4, 5, gap 4");
    expect(describe(rowPlan(3, { start: 0, end: 3 }, 1))).toBe("0, 1, 2");
    expect(describe(rowPlan(0, { start: 0, end: 0 }))).toBe("");
  });

  test("each place in the list has its own drag name, read back as the place; other names are no place", () => {
    const names = slotIds(12);
    expect(new Set(names).size).toBe(12);
    expect(names.map(slotIndex)).toEqual([...Array(12).keys()]);
    expect(slotIds(0)).toEqual([]);
    for (const other of ["e3", "slot-", "slot-1x", "xslot-1", 3]) expect(slotIndex(other)).toBe(-1);
  });
});

describe("reorder announcements", () => {
  // The shown rows, known to the drag library by their places only; the
  // second drag's row is not among them (the list changed under it).
  const rows = ["APP_NAME", "DB_HOST", "APP_MODE", "DB_PORT"];
  const view: ReorderView = {
    dragged: (active) => {
      const place = rows.indexOf(String(active));
      return place < 0 ? null : { key: rows[place], place };
    },
    placeOver: (over) => (over === null || over === "outside" ? null : Number(String(over).slice("slot-".length))),
    count: () => rows.length,
  };
  const t = setupTexts().getFixedT("en", "dashboard");
  const announce = reorderAnnouncements(t, view);
  const item = (id: string) => ({ id, data: { current: undefined }, rect: { current: { initial: null, translated: null } } });
  const over = (id: string | null) =>
    id === null ? null : { id, data: { current: undefined }, rect: { width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0 }, disabled: false };

  test.each([
    ["pick up", () => announce.onDragStart({ active: item("DB_HOST") }), "Picked up DB_HOST at position 2 of 4."],
    ["move over", () => announce.onDragOver({ active: item("DB_HOST"), over: over("slot-3") }), "DB_HOST is over position 4 of 4."],
    [
      "move out",
      () => announce.onDragOver({ active: item("DB_HOST"), over: over("outside") }),
      "DB_HOST is over no position; it came from position 2 of 4.",
    ],
    ["drop", () => announce.onDragEnd({ active: item("DB_PORT"), over: over("slot-0") }), "DB_PORT dropped at position 1 of 4."],
    ["drop on itself", () => announce.onDragEnd({ active: item("APP_NAME"), over: over("slot-0") }), "APP_NAME dropped at position 1 of 4."],
    [
      "drop over nothing",
      () => announce.onDragEnd({ active: item("APP_MODE"), over: null }),
      "APP_MODE dropped over no position; it stays at position 3 of 4.",
    ],
    [
      "cancel",
      () => announce.onDragCancel({ active: item("APP_MODE"), over: over("slot-0") }),
      "Moving APP_MODE was cancelled; it stays at position 3 of 4.",
    ],
    ["a row no longer shown", () => announce.onDragStart({ active: item("GONE") }), undefined],
  ])("%s", (_, said, text) => {
    expect(said()).toBe(text);
  });
});
