import { describe, expect, it } from "vitest";

import { classifyEnvFile, sortEnvFiles } from "./classify";

describe("classifyEnvFile", () => {
  it.each([
    // path, mode_label, sort_rank, is_local, is_example, risk
    [".env", "DEFAULT", 20, false, false, "normal"],
    [".env.local", "LOCAL", 30, true, false, "normal"],
    [".env.example", "EXAMPLE", 10, false, true, "normal"],
    [".env.test", "TEST", 50, false, false, "normal"],
    [".env.prod", "PRODUCTION", 70, false, false, "production"],
    [".env.prod.local", "PRODUCTION", 70, true, false, "production"],
    [".env.production", "PRODUCTION", 70, false, false, "production"],
    [".env.development.local", "DEVELOPMENT", 40, true, false, "normal"],
    [".env.dev", "DEV", 41, false, false, "normal"],
    [".env.stage", "STAGE", 61, false, false, "normal"],
    [".env.preview", "PREVIEW", 62, false, false, "normal"],
    // Exact names are case-sensitive; the mode itself is upper-cased.
    [".env.Local", "LOCAL", 30, false, false, "normal"],
    [".env.example.local", "EXAMPLE", 10, true, false, "normal"],
    [".env.", "ENV", 100, false, false, "normal"],
    [".env.--", "ENV", 100, false, false, "normal"],
    [".env..local", "ENV", 100, true, false, "normal"],
    ["", "ENV", 100, false, false, "normal"],
    [".env.staging-eu", "STAGING EU", 100, false, false, "normal"],
    [".env.a__b--c.", "A B C", 100, false, false, "normal"],
    // Only one trailing ".local" goes.
    [".env.local.local", "LOCAL", 30, true, false, "normal"],
    // Not an env-style name: its own label, unchanged.
    ["config.env", "config.env", 100, false, false, "normal"],
    ["settings.local", "settings.local", 100, true, false, "normal"],
  ])("%j is %s (%i)", (path, mode, rank, isLocal, isExample, risk) => {
    const c = classifyEnvFile(path);
    expect([c.mode_label, c.sort_rank, c.is_local, c.is_example, c.risk]).toEqual([
      mode,
      rank,
      isLocal,
      isExample,
      risk,
    ]);
  });

  it("splits file and folder on either separator", () => {
    expect(classifyEnvFile("apps\\web\\.env.test")).toMatchObject({
      file_label: ".env.test",
      path_label: "apps/web/.env.test",
      mode_label: "TEST",
    });
    expect(classifyEnvFile("apps/web/.env")).toMatchObject({ file_label: ".env", path_label: "apps/web/.env" });
    expect(classifyEnvFile(".env.test")).toMatchObject({ file_label: ".env.test", path_label: "" });
  });

  it("keeps its seven fields in order", () => {
    expect(Object.keys(classifyEnvFile(".env"))).toEqual([
      "mode_label",
      "file_label",
      "path_label",
      "is_local",
      "is_example",
      "risk",
      "sort_rank",
    ]);
  });
});

describe("sortEnvFiles", () => {
  const files = (...paths: string[]) => paths.map((relative_path, i) => ({ id: `f${i}`, relative_path }));
  const paths = (list: { relative_path: string }[]) => list.map((f) => f.relative_path);

  it("orders example, default, local, the named modes, production, then the rest", () => {
    const input = files(".env.production", ".env", ".env.custom", ".env.example", ".env.local", ".env.staging", ".env.dev");
    const before = paths(input);
    expect(paths(sortEnvFiles(input))).toEqual([
      ".env.example",
      ".env",
      ".env.local",
      ".env.dev",
      ".env.staging",
      ".env.production",
      ".env.custom",
    ]);
    expect(paths(input)).toEqual(before);
  });

  it("breaks ties by mode label, then by the whole path", () => {
    expect(paths(sortEnvFiles(files("api/.env", ".env")))).toEqual([".env", "api/.env"]);
    expect(paths(sortEnvFiles(files(".env.qa", ".env.ci", ".env.prod")))).toEqual([".env.prod", ".env.ci", ".env.qa"]);
    // A long form comes before its alias.
    expect(paths(sortEnvFiles(files(".env.stage", ".env.preview", ".env.staging", ".env.dev", ".env.development")))).toEqual([
      ".env.development",
      ".env.dev",
      ".env.staging",
      ".env.stage",
      ".env.preview",
    ]);
  });

  it("keeps records that compare equal in their input order", () => {
    const twins = [
      { id: "a", relative_path: ".env" },
      { id: "b", relative_path: ".env" },
    ];
    expect(sortEnvFiles(twins).map((f) => f.id)).toEqual(["a", "b"]);
    expect(sortEnvFiles([...twins].reverse()).map((f) => f.id)).toEqual(["b", "a"]);
  });
});
