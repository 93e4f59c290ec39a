import { displayPath as shownPath } from "../dashboard/displayPath";

/** A path as the user reads it; an absent path stays absent so the caller's fallback applies. */
export function displayPath(path: string | null | undefined): string | undefined {
  return path == null ? undefined : shownPath(path);
}
