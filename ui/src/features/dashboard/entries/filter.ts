// The key filter of the dashboard.
import type { MaskedEnvEntry } from "../../../lib/types";

/**
 * The entries whose key contains the filter, both sides trimmed and
 * lower-cased without regard to the locale; a blank filter keeps all.
 */
export function filterEntries<T extends Pick<MaskedEnvEntry, "key_name">>(entries: readonly T[], filter: string): T[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter((entry) => entry.key_name.toLowerCase().includes(needle));
}

