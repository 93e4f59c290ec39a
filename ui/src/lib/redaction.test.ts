import { describe, expect, it } from "vitest";

import { redactDeep, redactString } from "./redaction";

describe("redactString", () => {
  it.each([
    // Secret assignments: the name stays, blanks, "=" and the value go; the
    // value ends at white space, "," or ";".
    ["OPENAI_API_KEY = sk-123 rest", "OPENAI_API_KEY=[REDACTED] rest"],
    ["stripe_api_key=abc,next", "stripe_api_key=[REDACTED],next"],
    ["DB_PASSWORD=hunter2;x", "DB_PASSWORD=[REDACTED];x"],
    ["SENTRY_DSN=https://abc@o1.example.com/1", "SENTRY_DSN=[REDACTED]"],
    ["MONKEY = banana", "MONKEY=[REDACTED]"],
    ["KEYRING=x", "KEYRING=x"],
    ["API_KEY_ID=42", "API_KEY_ID=42"],
    // Credential addresses, in either case, up to white space.
    ["see https://abc123@o1.ingest.example.com/42 now", "see [REDACTED_DSN] now"],
    ["HTTPS://user:pw@host/x", "[REDACTED_DSN]"],
    ["https://example.com/a/b", "https://example.com/a/b"],
    // Windows paths and file addresses.
    ["open C:\\work\\app\\.env failed", "open [REDACTED_PATH] failed"],
    ["d:\\a b", "[REDACTED_PATH] b"],
    ["at C:\\x\\y.ts, line 3", "at [REDACTED_PATH], line 3"],
    ["(file:///C:/work/app/.env)", "([REDACTED_PATH])"],
    ["loaded from file:///home/ana/app/.env", "loaded from [REDACTED_PATH]"],
    // Linux paths: absolute and at least two parts, not inside an address.
    ["cannot read /home/ana/app/.env: denied", "cannot read [REDACTED_PATH] denied"],
    ["paths /srv/a,/srv/b", "paths [REDACTED_PATH],[REDACTED_PATH]"],
    ["\"/tmp/x y\"", "\"[REDACTED_PATH] y\""],
    ["/etc alone", "/etc alone"],
    ["src/app/main.ts", "src/app/main.ts"],
    ["http://example.com/a/b", "http://example.com/a/b"],
    ["a 1/2/3 ratio", "a 1/2/3 ratio"],
    // Rules run in order: an assignment whose value is a path is redacted once.
    ["ENV_FILE_PASS=/home/ana/.env", "ENV_FILE_PASS=[REDACTED]"],
    ["nothing to hide", "nothing to hide"],
  ])("%s", (input, expected) => {
    expect(redactString(input)).toBe(expected);
  });
});

describe("redactDeep", () => {
  it("redacts every text value and keeps keys, numbers, booleans and null", () => {
    const value = {
      "/home/ana/keys": "/home/ana/app/.env",
      nested: [{ message: "GH_TOKEN=abc", line: 3, ok: true, none: null }],
      missing: undefined,
    };
    expect(redactDeep(value)).toEqual({
      "/home/ana/keys": "[REDACTED_PATH]",
      nested: [{ message: "GH_TOKEN=[REDACTED]", line: 3, ok: true, none: null }],
      missing: undefined,
    });
    expect(value.nested[0].message).toBe("GH_TOKEN=abc");
  });

  it("copies a value that refers to itself without looping", () => {
    const looped: { text: string; self?: unknown } = { text: "APP_SECRET=1" };
    looped.self = looped;
    const copy = redactDeep(looped) as { text: string; self: unknown };
    expect(copy.text).toBe("APP_SECRET=[REDACTED]");
    expect(copy.self).toBe(copy);
  });
});
