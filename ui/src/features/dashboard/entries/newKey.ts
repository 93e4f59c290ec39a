// The add row's own check of a new key, made before anything is sent, so the
// user learns at once what the core would refuse.

/** The parser's rule for a key name. */
const ENV_KEY = /^[A-Za-z_][A-Za-z0-9_]*$/;

export const INVALID_KEY_TEXT =
  "A key name may hold only letters, digits and underscores, and may not start with a digit.";

export function duplicateKeyText(key: string, path: string): string {
  return `${path} already has the key ${key}.`;
}

/**
 * The line to show for a trimmed key text, or "" when it may be sent. A
 * blank key is not an error here: Save stays disabled for it.
 */
export function newKeyProblem(keyName: string, existingKeys: readonly string[], path: string): string {
  if (!keyName) return "";
  if (!ENV_KEY.test(keyName)) return INVALID_KEY_TEXT;
  if (existingKeys.includes(keyName)) return duplicateKeyText(keyName, path);
  return "";
}
