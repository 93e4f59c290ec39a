import { describe, expect, test } from "vitest";

import type { EnvFileDetail, GitFinding, HealthFinding } from "../../lib/types";
import { envFileDetail } from "../../lib/testFixtures";
import { filterEntries } from "./entries/filter";
import { buildFileTree, treeIndent, treeRows } from "./folderTree";
import { findingLocation, rankFindings, SHOWN_FINDINGS } from "./findings";
import { statusTone } from "./chipTone";

function envFile(relative_path: string, id = relative_path): EnvFileDetail {
  return envFileDetail(relative_path, { id });
}

function health(id: string, severity: HealthFinding["severity"], extra: Partial<HealthFinding> = {}): HealthFinding {
  return { id, project_id: "p", env_file_id: null, key_name: null, severity, finding_type: "t", message: id, ...extra };
}

function git(id: string, severity: GitFinding["severity"]): GitFinding {
  return { id, project_id: "p", env_file_id: "f", severity, finding_type: "t", message: id };
}

describe("file tree", () => {
  test("folders come before files at every level, indented depth x 14 + 8 px", () => {
    const tree = buildFileTree([envFile(".env"), envFile("api/.env.local"), envFile("api/config/.env.test")]);
    const rows = treeRows(tree).map((row) =>
      row.kind === "folder" ? `${row.name}@${treeIndent(row.depth)}` : `${row.file.relative_path}@${treeIndent(row.depth)}`,
    );
    expect(rows).toEqual(["api@8", "config@22", "api/config/.env.test@36", "api/.env.local@22", ".env@8"]);
    expect(tree.children[0].children[0].path).toBe("api/config");
  });

  test("folders are sorted by name, files keep the display order given, empty names are skipped", () => {
    const tree = buildFileTree([
      envFile("web/.env.example"),
      envFile("api/.env"),
      envFile("web/.env"),
      envFile("web/"),
      envFile("Billing/.env"),
    ]);
    expect(tree.children.map((node) => node.name)).toEqual(["api", "Billing", "web"]);
    expect(tree.children[2].files.map((file) => file.relative_path)).toEqual(["web/.env.example", "web/.env"]);
    expect(buildFileTree([]).children).toEqual([]);
  });

  test.each([
    ["/api/.env", ["", "api"]],
    ["api//config/.env", ["api", "api/", "api//config"]],
    ["//api/.env", ["", "", "api"]],
  ])("the folders of %j have the paths %j", (relativePath, paths) => {
    const folders: string[] = [];
    for (let node = buildFileTree([envFile(relativePath)]); node.children.length > 0; node = node.children[0]) {
      folders.push(node.children[0].path);
    }
    expect(folders).toEqual(paths);
  });

  test("a file 100,000 folders deep gives one row a folder and the file under the last", () => {
    const depth = 100_000;
    const folders = Array.from({ length: depth }, () => "a").join("/");
    const tree = buildFileTree([envFile(`${folders}/.env`, "deep")]);
    const rows = treeRows(tree);
    expect(rows).toHaveLength(depth + 1);
    expect(rows.every((row, n) => row.depth === n && (n < depth ? row.kind === "folder" && row.name === "a" : row.kind === "file"))).toBe(true);
    expect(rows[depth - 1].key).toBe(`folder:${folders}`);
    expect(rows[1].key).toBe("folder:a/a");
    expect(rows[depth].key).toBe("file:deep");
  });
});

describe("findings", () => {
  const empties = Array.from({ length: 12 }, (_, n) => health(`empty${n}`, "warning"));
  test.each([
    [
      "errors of both kinds, then every git-safety warning, then the rest in the core's order",
      [...empties.slice(0, 2), health("dup", "error"), health("note", "info")],
      [git("not-ignored", "warning"), git("tracked", "error")],
      ["dup", "tracked", "not-ignored", "empty0", "empty1", "note"],
    ],
    [
      "git-safety warnings stay among the first eight behind twelve empty values",
      empties,
      [git("a-not-ignored", "warning"), git("b-not-ignored", "warning")],
      ["a-not-ignored", "b-not-ignored", ...empties.slice(0, 6).map((finding) => finding.id)],
    ],
    ["nothing to rank", [], [], []],
  ])("%s", (_, healthFindings, gitFindings, first) => {
    const ranked = rankFindings(healthFindings, gitFindings);
    expect(ranked.slice(0, SHOWN_FINDINGS).map((finding) => finding.id)).toEqual(first.slice(0, SHOWN_FINDINGS));
    expect(ranked).toHaveLength(healthFindings.length + gitFindings.length);
  });

  test("the line under a finding names its file and key, or the project", () => {
    const files = [envFile(".env.local", "f1")];
    expect(findingLocation(health("a", "info", { env_file_id: "f1", key_name: "API_KEY" }), files, "Project")).toBe(".env.local / API_KEY");
    expect(findingLocation(git("b", "error"), [envFile(".env", "f")], "Project")).toBe(".env");
    expect(findingLocation(health("c", "info"), files, "Project")).toBe("Project");
    expect(findingLocation(health("d", "info", { env_file_id: "gone" }), files, "Project")).toBe("");
  });

  test.each([
    ["error", "danger"],
    ["missing", "danger"],
    ["different", "danger"],
    ["warning", "muted"],
    ["empty", "muted"],
    ["placeholder", "muted"],
    ["same", "good"],
    ["present", "good"],
    ["info", "neutral"],
  ])("a %s chip is %s", (value, tone) => {
    expect(statusTone(value)).toBe(tone);
  });
});

describe("key filter", () => {
  const keys = ["DB_HOST", "MONGODB_URI", "API_KEY", "MY_API_KEY_2", "PORT"].map((key_name) => ({ key_name }));
  test.each([
    ["  db  ", ["DB_HOST", "MONGODB_URI"]],
    ["API_KEY", ["API_KEY", "MY_API_KEY_2"]],
    ["   ", ["DB_HOST", "MONGODB_URI", "API_KEY", "MY_API_KEY_2", "PORT"]],
    ["", ["DB_HOST", "MONGODB_URI", "API_KEY", "MY_API_KEY_2", "PORT"]],
    ["xyz", []],
  ])("%j shows %j", (filter, shown) => {
    expect(filterEntries(keys, filter).map((entry) => entry.key_name)).toEqual(shown);
  });
});
