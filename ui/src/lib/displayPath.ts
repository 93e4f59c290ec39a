// Paths as the user reads them: the core's canonical Windows form loses its
// extended-length prefix and every backslash becomes "/". A Linux path has
// no prefix; a backslash in one of its folder names is shown as "/" too.

/** A path as the user reads it; an absent path stays absent so the caller's fallback applies. */
export function displayPath(path: string): string;
export function displayPath(path: string | null | undefined): string | undefined;
export function displayPath(path: string | null | undefined): string | undefined {
  if (path == null) return undefined;
  return (path.startsWith("\\\\?\\") ? path.slice(4) : path).replace(/\\/g, "/");
}
