import { describe, expect, test } from "vitest";

import type { EnvFileDetail } from "../../../lib/types";
import { envFileDetail, maskedEntry as entryOf } from "../../../lib/testFixtures";
import { checkTargetPath, normaliseTargetPath } from "./pathCheck";
import { reviewToolForm, toggleCompared, toolDefaults } from "./toolForm";

function envFile(relative_path: string): EnvFileDetail {
  return envFileDetail(relative_path, { id: `id:${relative_path}` });
}

describe("path check", () => {
  const files = [envFile(".env"), envFile(".env.example")];
  test.each([
    ["", "required"],
    ["   ", "required"],
    ["/tmp/.env", "relative"],
    ["C:/work/.env", "relative"],
    ["C:\\work\\.env", "relative"],
    ["\\\\server\\share\\.env", "relative"],
    ["../.env.prod", "relative"],
    ["apps/../../.env", "relative"],
    ["config/app.json", "filename"],
    ["sub/.envrc", "filename"],
    [".env.example", "exists"],
    ["  .env  ", "exists"],
    ["sub\\.env.test", null],
    [".env.", null],
    ["./.env", null],
    ["..env/.env.local", null],
    ["api/.env", null],
  ])("%j gives %s", (typed, problem) => {
    expect(checkTargetPath(typed, files)).toBe(problem);
  });

  test("the path sent is trimmed with forward slashes", () => {
    expect(normaliseTargetPath("  sub\\.env.test ")).toBe("sub/.env.test");
  });
});

describe("tool defaults", () => {
  const production = envFile(".env.production");
  const files = [envFile("api/.env.example"), envFile(".env"), envFile(".env.local"), envFile(".env.dev"), production];

  test.each([
    ["createExisting", production.id, ".env.copy"],
    ["createExample", "id:api/.env.example", ".env.local"],
    ["missing", "id:api/.env.example", ""],
    ["export", production.id, ".env.example"],
  ] as const)("%s starts with source %s and path %j", (mode, source, path) => {
    const form = toolDefaults(mode, files, production);
    expect(form).toMatchObject({ mode, source, targetFile: production.id, targetPath: path, valueMode: "empty", error: "" });
  });

  test("without an example or an active file the first file stands in", () => {
    const plain = [envFile(".env"), envFile(".env.local")];
    expect(toolDefaults("createExample", plain, null)).toMatchObject({ source: "id:.env", targetFile: "id:.env" });
    expect(toolDefaults("createExisting", [], null)).toMatchObject({ source: "", targetFile: "" });
  });

  test("compare starts with the first three files ticked, or all when fewer", () => {
    expect(toolDefaults("compare", files, null).compareSelection).toEqual(files.slice(0, 3).map((file) => file.id));
    expect(toolDefaults("compare", files.slice(0, 2), null).compareSelection).toEqual(files.slice(0, 2).map((file) => file.id));
  });

  test("at most four files are compared; unticking keeps the order chosen", () => {
    expect(toggleCompared(["a", "b", "c"], "d")).toEqual(["a", "b", "c", "d"]);
    expect(toggleCompared(["a", "b", "c", "d"], "e")).toEqual(["a", "b", "c", "d"]);
    expect(toggleCompared(["a", "b", "c", "d"], "b")).toEqual(["a", "c", "d"]);
  });
});

describe("review", () => {
  const files = [envFile(".env.example"), envFile(".env")];
  const form = (mode: Parameters<typeof toolDefaults>[0], change: Partial<ReturnType<typeof toolDefaults>> = {}) => ({
    ...toolDefaults(mode, files, files[1]),
    ...change,
  });

  test("Export with its default path in a project that has .env.example is refused", () => {
    expect(reviewToolForm(form("export"), "export", files)).toEqual({ kind: "error", problem: "exists" });
  });

  test("a path typed with a backslash is sent with a slash, with the value mode chosen", () => {
    const outcome = reviewToolForm(form("createExample", { targetPath: " sub\\.env.test ", valueMode: "placeholder" }), "createExample", files);
    expect(outcome).toEqual({
      kind: "action",
      action: { mode: "createExample", sourceEnvFileId: "id:.env.example", targetRelativePath: "sub/.env.test", valueMode: "placeholder" },
    });
  });

  // Files by their keys: the example, a target lacking one of its keys, one
  // holding them all and more, and a file the list does not hold.
  const keyed = (path: string, keys: string[]) =>
    envFileDetail(path, {
      id: `id:${path}`,
      entries: keys.map((key_name, n) => ({ ...entryOf(`id:${path}`, key_name), line_number: n + 1 })),
    });
  const listed = [
    keyed(".env.example", ["API_KEY", "DB_URL"]),
    keyed(".env", ["API_KEY"]),
    keyed(".env.local", ["DB_URL", "API_KEY", "EXTRA"]),
    keyed(".env.test", []),
  ];
  const missing = (source: string, targetFile: string) =>
    reviewToolForm({ ...toolDefaults("missing", listed, null), source, targetFile }, "missing", listed);
  const action = (source: string, targetFile: string) => ({
    kind: "action",
    action: { mode: "missing", sourceEnvFileId: source, targetEnvFileId: targetFile, valueMode: "empty" },
  });
  const noneMissing = (targetPath: string, examplePath: string) => ({ kind: "noneMissing", targetPath, examplePath });

  test.each([
    ["a target that lacks a key of the example", "id:.env.example", "id:.env", action("id:.env.example", "id:.env")],
    ["a target that has every key, in another order, and more", "id:.env.example", "id:.env.local", noneMissing(".env.local", ".env.example")],
    ["the example as its own target", "id:.env.example", "id:.env.example", noneMissing(".env.example", ".env.example")],
    ["an example without keys", "id:.env.test", "id:.env", noneMissing(".env", ".env.test")],
    ["a file the window does not list, left to the core", "id:.env.example", "id:gone", action("id:.env.example", "id:gone")],
    ["no target", "id:.env.example", "", { kind: "error", problem: "selectSourceTarget" }],
  ])("Missing with %s", (_case, source, target, expected) => {
    expect(missing(source, target)).toEqual(expected);
  });

  test("without a source a valid path sends nothing", () => {
    expect(reviewToolForm(form("createExisting", { source: "" }), "createExisting", files)).toEqual({ kind: "nothing" });
  });
});
