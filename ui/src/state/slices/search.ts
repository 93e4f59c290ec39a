// The search for key names across the projects, and opening a hit.
import { commands } from "../../lib/commands";
import type { SearchFields, SearchOperations } from "../types";
import type { Calls } from "./notices";
import type { Slice, StoreCore } from "./slice";

export const SEARCH_FIELDS: SearchFields = { globalSearchResults: [] };

export interface SearchSlice extends Slice<SearchOperations> {
  /** Runs the search of the hits shown again, so that they follow the stored keys. */
  refreshShownSearch(): Promise<void>;
}

export function createSearch(core: StoreCore, { wrapped }: Calls): SearchSlice {
  // The text of the hits shown; none once they were cleared or one was opened.
  let shownText: string | null = null;

  const operations: SearchOperations = {
    async globalSearch(text) {
      if (!text.trim()) {
        shownText = null;
        core.update({ globalSearchResults: [] });
        return [];
      }
      shownText = text;
      const outcome = await wrapped(() => commands.searchEnvKeys(text), { preserveNotice: true });
      if (!outcome.ok) return [];
      core.update({ globalSearchResults: outcome.value });
      return outcome.value;
    },

    // The hit's detail comes from `get_project_detail`, which also has the
    // core watch its project: the selection needs no load of its own.
    async focusSearchResult(hit) {
      const outcome = await wrapped(() => commands.getProjectDetail(hit.project_id), { preserveNotice: true });
      if (!outcome.ok) return;
      shownText = null;
      core.update(
        {
          selectedProjectId: hit.project_id,
          detail: outcome.value,
          selectedEnvFileId: hit.env_file_id,
          envFilter: hit.key_name,
          globalSearchResults: [],
        },
        { watched: true },
      );
    },
  };

  return {
    operations,
    async refreshShownSearch() {
      if (shownText !== null) await operations.globalSearch(shownText);
    },
  };
}
