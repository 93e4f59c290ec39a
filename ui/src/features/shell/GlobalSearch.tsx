// Key search across every project. Typing waits for a pause of 180 ms before
// asking the core, so a burst of keystrokes sends one search; texts shorter
// than two characters clear the hits at once without a command.
import { Search } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { Badge } from "../../components/ui/badge";
import { useFocusTargetsOrOwn } from "../../components/ui/focus-targets";
import { Input } from "../../components/ui/input";
import type { KeySearchHit } from "../../lib/types";
import type { AppState } from "../../state";
import { focusNames } from "../dashboard/entries/focusNames";
import { firstHits, groupSearchHits } from "./searchGroups";

export const SEARCH_DELAY_MS = 180;
const MIN_SEARCH_LENGTH = 2;
/** Hits drawn in the first frame of new results; more than the panel can show at once. */
export const FIRST_HITS = 40;

// A broad search can answer thousands of hits. The first few are drawn at
// once; the rest follow right after that frame has been painted, so the
// panel answers quickly and still holds every hit.
function useAllHitsAfterFirstPaint(hits: readonly KeySearchHit[]): boolean {
  const [complete, setComplete] = useState<readonly KeySearchHit[] | null>(null);
  useEffect(() => {
    if (hits.length <= FIRST_HITS) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setComplete(hits), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [hits]);
  return hits.length <= FIRST_HITS || complete === hits;
}

export type GlobalSearchProps = Pick<AppState, "globalSearchResults" | "globalSearch" | "focusSearchResult">;

export const GlobalSearch = memo(function GlobalSearch({
  globalSearchResults,
  globalSearch,
  focusSearchResult,
}: GlobalSearchProps) {
  const { t } = useTranslation("dashboard");
  const [text, setText] = useState("");
  const [panelOpen, setPanelOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The newest search operation, for a timer set before a re-render.
  const search = useRef(globalSearch);
  search.current = globalSearch;

  const cancelPending = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const onTextChange = (next: string) => {
    setText(next);
    cancelPending();
    const trimmed = next.trim();
    if (trimmed.length < MIN_SEARCH_LENGTH) {
      void search.current("");
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      void search.current(trimmed);
      setPanelOpen(true);
    }, SEARCH_DELAY_MS);
  };

  // Shown afresh after each unlock: start from no hits, and drop a pending search when leaving.
  useEffect(() => {
    void search.current("");
    return cancelPending;
  }, []);

  const groups = useMemo(() => groupSearchHits(globalSearchResults), [globalSearchResults]);
  const allHits = useAllHitsAfterFirstPaint(globalSearchResults);
  const shownGroups = useMemo(() => (allHits ? groups : firstHits(groups, FIRST_HITS)), [allHits, groups]);
  const showPanel = panelOpen && text.trim().length >= MIN_SEARCH_LENGTH;

  // The chosen hit's button goes with the panel: the focus waits in the box
  // until the hit's row is shown, then goes to that row's Edit (it stays in
  // the box when the hit could not be opened). A hit whose file or key has
  // gone since the search shows no such row: then the first row's Edit, or
  // the key filter when no row is shown.
  const targets = useFocusTargetsOrOwn();
  const input = useRef<HTMLInputElement>(null);
  const choose = (hit: KeySearchHit) => {
    input.current?.focus();
    setPanelOpen(false);
    onTextChange("");
    void focusSearchResult(hit).then(() =>
      targets.focusWhenShown(
        focusNames.edit(hit.env_file_id, hit.key_name),
        () => targets.first(focusNames.isEdit) ?? targets.get(focusNames.keyFilter),
      ),
    );
  };

  return (
    <div className="relative w-64">
      <Search className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
      <Input
        ref={input}
        data-testid="global-search"
        type="text"
        className="h-8 pl-8 text-sm md:text-sm"
        placeholder={t("globalSearch.placeholder")}
        value={text}
        onChange={(event) => onTextChange(event.target.value)}
        onFocus={() => setPanelOpen(true)}
      />
      {showPanel && (
        <div
          data-testid="global-search-results"
          className="absolute top-9 right-0 z-40 max-h-80 w-md overflow-y-auto rounded-lg bg-popover p-1 text-popover-foreground shadow-lg ring-1 ring-foreground/10"
        >
          {groups.length === 0 ? (
            <p className="px-3 py-2 text-sm text-muted-foreground">{t("globalSearch.empty")}</p>
          ) : (
            shownGroups.map((group) => (
              <div
                key={group.label}
                className="py-1"
                data-testid="search-group"
                // Groups scrolled out of the panel skip layout and paint: a broad
                // search can hold thousands of hits.
                style={{ contentVisibility: "auto", containIntrinsicSize: `auto ${32 + group.items.length * 44}px` }}
              >
                <div className="truncate px-2 py-1 text-[10px] font-semibold text-muted-foreground uppercase">
                  {group.label}
                </div>
                {group.items.map((hit) => (
                  <button
                    type="button"
                    key={`${hit.env_file_id}:${hit.line_number}:${hit.key_name}`}
                    data-testid="search-hit"
                    onClick={() => choose(hit)}
                    className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-muted"
                  >
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-mono text-sm font-semibold">{hit.key_name}</span>
                      <span className="block truncate text-xs text-muted-foreground">
                        {hit.relative_path}:{hit.line_number}
                      </span>
                    </span>
                    <Badge variant="secondary" className="h-4 px-1.5 text-[10px]">
                      {hit.status}
                    </Badge>
                  </button>
                ))}
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
});
