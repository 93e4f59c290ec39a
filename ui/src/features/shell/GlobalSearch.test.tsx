import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { createFocusTargets, FocusTargetsProvider, useFocusTarget } from "../../components/ui/focus-targets";
import { setupTexts } from "../../i18n";
import type { KeySearchHit } from "../../lib/types";
import { focusNames } from "../dashboard/entries/focusNames";
import { FIRST_HITS, GlobalSearch, SEARCH_DELAY_MS } from "./GlobalSearch";
import { firstHits, groupSearchHits } from "./searchGroups";

beforeAll(() => {
  setupTexts();
});
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const hit = (project_name: string, relative_path: string, key_name: string, project_id = project_name): KeySearchHit => ({
  project_id,
  project_name,
  env_file_id: `${project_id}:${relative_path}`,
  relative_path,
  key_name,
  line_number: 1,
  status: "present",
});

// The app shell's search against a state whose hits the test sets; like the
// interface state, an empty search empties the hits.
function mountSearch() {
  let setHitsInState: (hits: KeySearchHit[]) => void = () => {};
  const globalSearch = vi.fn(async (text: string) => {
    if (text.trim() === "") setHitsInState([]);
    return [];
  });
  const focusSearchResult = vi.fn(async () => {});
  function Harness() {
    const [hits, setHits] = useState<KeySearchHit[]>([]);
    setHitsInState = setHits;
    return <GlobalSearch globalSearchResults={hits} globalSearch={globalSearch} focusSearchResult={focusSearchResult} />;
  }
  const view = render(<Harness />);
  const setHits = (next: KeySearchHit[]) => act(() => setHitsInState(next));
  const box = screen.getByPlaceholderText("Search keys...");
  const typeText = (text: string) => fireEvent.change(box, { target: { value: text } });
  const searches = () => globalSearch.mock.calls.map(([text]) => text).filter((text) => text !== "");
  return { box, typeText, searches, setHits, globalSearch, focusSearchResult, view };
}

const panel = () => screen.queryByTestId("global-search-results");

describe("global search as the user types", () => {
  it("empties the hits on mount and for texts under two characters, without a timer", () => {
    const { typeText, globalSearch, searches } = mountSearch();
    expect(globalSearch).toHaveBeenCalledWith("");
    typeText("a");
    typeText(" b ");
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(searches()).toEqual([]);
    expect(panel()).toBeNull();
  });

  it("sends one search for the trimmed text 180 ms after the last keystroke", () => {
    const { typeText, searches } = mountSearch();
    typeText(" a");
    typeText(" ab");
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    });
    typeText(" abc ");
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    });
    expect(searches()).toEqual([]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(searches()).toEqual(["abc"]);
    expect(panel()).toHaveTextContent("No matching keys found.");
  });

  it("hides the panel under two characters and shows it again at once, with the old hits until new ones come", () => {
    const { typeText, setHits } = mountSearch();
    typeText("ap");
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
    });
    setHits([hit("shop", ".env", "API_KEY")]);
    expect(panel()).toHaveTextContent("API_KEY");
    typeText("a");
    expect(panel()).toBeNull();
    typeText("ap");
    expect(panel()).toHaveTextContent("No matching keys found.");
  });

  it("stays open on blur and Escape, and opens on focus without searching", () => {
    const { box, typeText, searches } = mountSearch();
    typeText("ab");
    expect(panel()).toBeNull();
    fireEvent.focus(box);
    expect(panel()).not.toBeNull();
    expect(searches()).toEqual([]);
    fireEvent.keyDown(box, { key: "Escape" });
    fireEvent.blur(box);
    expect(panel()).not.toBeNull();
  });

  it("choosing a hit empties the box, hides the panel and focuses the hit", () => {
    const { typeText, setHits, box, focusSearchResult } = mountSearch();
    typeText("api");
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
    });
    const chosen = hit("shop", ".env", "API_KEY");
    setHits([chosen]);
    fireEvent.click(screen.getByRole("button", { name: /API_KEY/ }));
    expect(focusSearchResult).toHaveBeenCalledWith(chosen);
    expect(box).toHaveValue("");
    expect(panel()).toBeNull();
  });

  // The hit's row is drawn by the view the opening fills (or not, when it fails).
  it.each([
    ["the hit's row is drawn", "edit API_KEY", true],
    ["the hit could not be opened", "box", false],
  ])("choosing a hit: when %s the focus ends on %s", async (_case, focused, opens) => {
    const chosen = hit("shop", ".env", "API_KEY");
    let showRow: (shown: boolean) => void = () => {};
    function Row() {
      const [shown, setShown] = useState(false);
      showRow = setShown;
      const target = useFocusTarget(focusNames.edit(chosen.env_file_id, chosen.key_name));
      return shown ? <button ref={target}>edit API_KEY</button> : null;
    }
    const focusSearchResult = vi.fn(async () => showRow(opens));
    render(
      <FocusTargetsProvider targets={createFocusTargets()}>
        <GlobalSearch globalSearchResults={[chosen]} globalSearch={async () => []} focusSearchResult={focusSearchResult} />
        <Row />
      </FocusTargetsProvider>,
    );
    const box = screen.getByPlaceholderText("Search keys...");
    fireEvent.change(box, { target: { value: "api" } });
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
    });
    const button = screen.getByRole("button", { name: /API_KEY/ });
    button.focus();
    fireEvent.click(button);
    await act(async () => {});
    const active = document.activeElement;
    expect(active === box ? "box" : active?.textContent).toBe(focused);
    expect(panel()).toBeNull();
  });

  it("shows hits as text, never as markup", () => {
    const { typeText, setHits } = mountSearch();
    typeText("im");
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
    });
    setHits([hit("<b>shop</b>", "<i>.env</i>", "<img src=x>")]);
    expect(panel()?.querySelector("b, i, img")).toBeNull();
    expect(panel()).toHaveTextContent("<b>shop</b> / <i>.env</i>");
    expect(panel()).toHaveTextContent("<img src=x>");
  });

  it("draws the first hits at once and every hit right after", () => {
    const { typeText, setHits } = mountSearch();
    typeText("key");
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
    });
    const many = Array.from({ length: 300 }, (_, i) => hit(`p${Math.floor(i / 100)}`, ".env", `KEY_${i}`));
    setHits(many);
    expect(screen.getAllByTestId("search-hit")).toHaveLength(FIRST_HITS);
    act(() => {
      vi.advanceTimersByTime(50);
    });
    expect(screen.getAllByTestId("search-hit")).toHaveLength(300);
    expect(screen.getAllByTestId("search-group")).toHaveLength(3);
  });

  it("drops a pending search when it goes away", () => {
    const { typeText, searches, view } = mountSearch();
    typeText("abc");
    view.unmount();
    act(() => {
      vi.advanceTimersByTime(SEARCH_DELAY_MS);
    });
    expect(searches()).toEqual([]);
  });
});

describe("search grouping", () => {
  it("groups by project name and path in order of first appearance, hits in reply order", () => {
    const hits = [
      hit("api", ".env", "A"),
      hit("shop", ".env", "A", "p1"),
      hit("shop", ".env", "B", "p2"),
      hit("api", ".env", "B"),
      hit("shop", "web/.env", "A", "p1"),
    ];
    expect(groupSearchHits(hits).map((g) => [g.label, g.items.map((h) => `${h.project_id}:${h.key_name}`)])).toEqual([
      ["api / .env", ["api:A", "api:B"]],
      ["shop / .env", ["p1:A", "p2:B"]],
      ["shop / web/.env", ["p1:A"]],
    ]);
    expect(groupSearchHits([])).toEqual([]);
  });

  it("cuts the groups after a number of hits, keeping their order", () => {
    const groups = groupSearchHits([hit("a", ".env", "A"), hit("a", ".env", "B"), hit("b", ".env", "C"), hit("c", ".env", "D")]);
    const keys = (limit: number) => firstHits(groups, limit).map((g) => g.items.map((h) => h.key_name).join(""));
    expect(keys(0)).toEqual([]);
    expect(keys(1)).toEqual(["A"]);
    expect(keys(3)).toEqual(["AB", "C"]);
    expect(keys(9)).toEqual(["AB", "C", "D"]);
  });
});
