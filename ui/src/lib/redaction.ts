// What the page's crash reports may not carry: secret assignments, https
// addresses with credentials, and file paths. Every event and breadcrumb
// passes through `redactDeep` before it leaves the page.

// Applied in this order, each to every match; each sees the result of the
// one before it.
const RULES: readonly (readonly [RegExp, string])[] = [
  // A secret assignment keeps its name; the blanks, "=" and the value go.
  [/\b([A-Z][A-Z0-9_]*(?:KEY|SECRET|TOKEN|PASSWORD|PASS|DSN))\s*=\s*([^\s,;]+)/gi, "$1=[REDACTED]"],
  // An https address with a user part, up to the next white space.
  [/https:\/\/[^@\s]+@[^\s]+/gi, "[REDACTED_DSN]"],
  // A Windows drive path: folders, then a last part up to white space, "," or ";".
  [/\b[A-Z]:\\(?:[^\\\s]+\\)*[^\s,;]*/gi, "[REDACTED_PATH]"],
  // An absolute Linux path of two or more parts; the lookbehind leaves the
  // slashes of addresses ("https://host/a/b", "file:///x") to the other
  // rules and relative paths ("src/a/b") readable.
  [/(?<![\w:/])\/[^\s,;/]+(?:\/[^\s,;]+)+/g, "[REDACTED_PATH]"],
  // A file address, up to white space or ")".
  [/file:\/\/\/[^\s)]+/gi, "[REDACTED_PATH]"],
];

/** The text with every secret, credential address and path replaced. */
export function redactString(text: string): string {
  let result = text;
  for (const [pattern, replacement] of RULES) result = result.replace(pattern, replacement);
  return result;
}

/**
 * A copy of `value` with every text in it redacted: lists element by
 * element, objects value by value (their keys are kept as they are); other
 * values unchanged. A value met twice (a cycle included) is copied once.
 */
export function redactDeep<T>(value: T): T {
  return redactValue(value, new WeakMap()) as T;
}

function redactValue(value: unknown, copies: WeakMap<object, unknown>): unknown {
  if (typeof value === "string") return redactString(value);
  if (value === null || typeof value !== "object") return value;
  const known = copies.get(value);
  if (known !== undefined) return known;
  if (Array.isArray(value)) {
    const copy: unknown[] = [];
    copies.set(value, copy);
    for (const element of value) copy.push(redactValue(element, copies));
    return copy;
  }
  const copy: Record<string, unknown> = {};
  copies.set(value, copy);
  for (const [key, member] of Object.entries(value)) copy[key] = redactValue(member, copies);
  return copy;
}
