import { useEffect, useState } from "react";

import { usageEnabled } from "../../lib/usage";

/**
 * What the usage events carry and what they never carry, under the import
 * and unlock screens; shown only when usage analytics is on (a build given
 * no analytics key sends nothing, and says nothing).
 */
export function UsageDisclosure({ className }: { className?: string }) {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let current = true;
    void usageEnabled().then((answer) => {
      if (current) setOn(answer);
    });
    return () => {
      current = false;
    };
  }, []);
  if (!on) return null;
  return (
    <p data-testid="usage-disclosure" className={className}>
      Keyloft sends anonymous app version, operating system, and feature usage events to Keyloft Usage Analytics to
      improve the product. It never sends project names, file paths, env keys or values, passphrases, search queries,
      or user identifiers.
    </p>
  );
}
