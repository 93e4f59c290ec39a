import { describe, expect, it } from "vitest";

import { displayPath } from "./displayPath";

describe("display path", () => {
  it.each([
    ["\\\\?\\C:\\work\\shop", "C:/work/shop"],
    ["C:\\work\\shop", "C:/work/shop"],
    ["/home/dev/shop", "/home/dev/shop"],
    [null, undefined],
    [undefined, undefined],
  ])("%j is shown as %j", (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});
