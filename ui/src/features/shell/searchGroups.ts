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

/** The first `limit` hits of the groups, groups kept in order; the groups themselves are not changed. */
export function firstHits(groups: readonly SearchGroup[], limit: number): SearchGroup[] {
  const shown: SearchGroup[] = [];
  let left = limit;
  for (const group of groups) {
    if (left <= 0) break;
    shown.push(group.items.length <= left ? group : { label: group.label, items: group.items.slice(0, left) });
    left -= group.items.length;
  }
  return shown;
}
