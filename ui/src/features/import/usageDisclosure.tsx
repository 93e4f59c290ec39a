/** What the usage events carry and what they never carry, under the import and unlock screens. */
export function UsageDisclosure({ className }: { className?: string }) {
  return (
    <p data-testid="usage-disclosure" className={className}>
      Keyloft sends anonymous app version, operating system, and feature usage events to Keyloft Usage Analytics to
      improve the product. It never sends project names, file paths, env keys or values, passphrases, search queries,
      or user identifiers.
    </p>
  );
}
