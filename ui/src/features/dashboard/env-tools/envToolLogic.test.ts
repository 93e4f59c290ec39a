import { describe, expect, test } from "vitest";

import type { EnvFileDetail } from "../../../lib/types";
import { envFileDetail } from "../../../lib/testFixtures";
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

  test("Missing sends the same file as example and target unchanged, and needs both", () => {
    const same = form("missing", { source: "id:.env", targetFile: "id:.env" });
    expect(reviewToolForm(same, "missing", files)).toEqual({
      kind: "action",
      action: { mode: "missing", sourceEnvFileId: "id:.env", targetEnvFileId: "id:.env", valueMode: "empty" },
    });
    expect(reviewToolForm(form("missing", { targetFile: "" }), "missing", files)).toEqual({
      kind: "error",
      problem: "selectSourceTarget",
    });
  });

  test("without a source a valid path sends nothing", () => {
    expect(reviewToolForm(form("createExisting", { source: "" }), "createExisting", files)).toEqual({ kind: "nothing" });
  });
});
