// What the window says when a scan kept the values of a file that only the
// workspace held beside the disk file that took its path: one sentence per
// file, after whatever the window says of the reply that told it.
import type { KeptCopy } from "../lib/types";
import { TEXTS } from "./slices/texts";

function isKeptCopy(item: unknown): item is KeptCopy {
  const copy = item as Partial<KeptCopy> | null;
  return typeof copy?.relative_path === "string" && typeof copy.kept_path === "string";
}

/**
 * One sentence for each item of a reply's `kept` that names both paths, in
 * its order; none for a reply without the list. `lead` answers what goes
 * before an item's sentence (such as its project's name), if anything.
 */
export function keptSentences<T extends KeptCopy>(kept: unknown, lead: (copy: T) => string = () => ""): string[] {
  if (!Array.isArray(kept)) return [];
  return kept.filter(isKeptCopy).map((copy) => lead(copy as T) + TEXTS.kept(copy.relative_path, copy.kept_path));
}

/** `text` followed by `sentences`, one notice. */
export function withKept(text: string, sentences: readonly string[]): string {
  return [text, ...sentences].filter((part) => part !== "").join(" ");
}
