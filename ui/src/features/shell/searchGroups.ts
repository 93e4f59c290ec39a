import type { KeySearchHit } from "../../lib/types";

export interface SearchGroup {
  label: string;
  items: KeySearchHit[];
}

/**
 * Groups hits by project name and relative path, in order of first
 * appearance; projects that share a name and a path share a group.
 */
export function groupSearchHits(hits: readonly KeySearchHit[]): SearchGroup[] {
  const groups = new Map<string, SearchGroup>();
  for (const hit of hits) {
    const label = `${hit.project_name} / ${hit.relative_path}`;
    let group = groups.get(label);
    if (!group) {
      group = { label, items: [] };
      groups.set(label, group);
    }
    group.items.push(hit);
  }
  return [...groups.values()];
}
