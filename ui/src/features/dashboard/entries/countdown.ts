// The reveal countdown of an entry row.

/** Whole seconds left until `expiresAt` at `now` (rounded up, never below 0). */
export function secondsLeft(expiresAt: number | undefined, now: number): number {
  if (expiresAt === undefined) return 0;
  return Math.max(0, Math.ceil((expiresAt - now) / 1000));
}

/** A row counts as revealed while a non-empty plain value is held for it. */
export function isRevealed(revealedValues: ReadonlyMap<string, string>, id: string): boolean {
  return (revealedValues.get(id) ?? "").length > 0;
}
