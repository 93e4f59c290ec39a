import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { commands, commandTag } from "./commands";
import { setErrorSink } from "./reporting";
import { SHELL_UNAVAILABLE, type ShellBridge } from "./shell";

type Call = { name: string; args: Record<string, unknown> };

// Stands in for the script the shell injects: records each call and settles
// it with whatever the test queued (a reply by default `null`).
function installFakeShell() {
  const calls: Call[] = [];
  let settle: () => Promise<unknown> = () => Promise.resolve(null);
  const shell: ShellBridge = {
    invoke: (name, args) => {
      calls.push({ name, args });
      return settle();
    },
    listen: () => Promise.resolve(() => {}),
  };
  window.__KEYLOFT__ = shell;
  return {
    calls,
    replyWith: (value: unknown) => (settle = () => Promise.resolve(value)),
    failWith: (value: unknown) => (settle = () => Promise.reject(value)),
  };
}

let shell: ReturnType<typeof installFakeShell>;
const sink = vi.fn();

beforeEach(() => {
  shell = installFakeShell();
  sink.mockReset();
  setErrorSink(sink);
});

afterEach(() => {
  delete window.__KEYLOFT__;
  setErrorSink(null);
});

const target = { path: "/home/dev/shop", kind: "folder" } as const;
const items = [{ entry_id: "e-2", new_line_number: 1 }];

// Every method, with distinct values per parameter so that a swapped or
// renamed member shows. Texts are passed with spaces around them: nothing may
// be trimmed on the way.
const shapes: Array<[keyof typeof commands, unknown[], string, Record<string, unknown>]> = [
  ["workspaceStatus", [], "workspace_status", {}],
  ["unlockWorkspace", [" pass word "], "unlock_workspace", { passphrase: " pass word " }],
  ["unlockWithTrustedDevice", [], "unlock_with_trusted_device", {}],
  ["lockWorkspace", [], "lock_workspace", {}],
  ["forgetTrustedDevice", [], "forget_trusted_device", {}],
  ["listProjects", [], "list_projects", {}],
  ["getProjectDetail", ["p-1"], "get_project_detail", { projectId: "p-1" }],
  ["importProject", [" /home/dev/shop "], "import_project", { rootPath: " /home/dev/shop " }],
  ["prepareImportTarget", [target], "prepare_import_target", { request: target }],
  ["importTarget", [target], "import_target", { request: target }],
  [
    "createWorkspaceAndImport",
    [target, "secret", false],
    "create_workspace_and_import",
    { request: { target, passphrase: "secret", trust_device: false } },
  ],
  [
    "createWorkspaceAndImport",
    [target, "secret"],
    "create_workspace_and_import",
    { request: { target, passphrase: "secret", trust_device: false } },
  ],
  ["rescanProject", ["p-1"], "rescan_project", { projectId: "p-1" }],
  ["rescanChangedProjects", [], "rescan_changed_projects", {}],
  ["deleteProject", ["p-1"], "delete_project", { projectId: "p-1" }],
  ["searchEnvKeys", ["  API_%  "], "search_env_keys", { query: "  API_%  " }],
  ["compareEnvFiles", [["f-1", "f-2"]], "compare_env_files", { envFileIds: ["f-1", "f-2"] }],
  ["compareSnapshots", [["s-1", "s-2"]], "compare_snapshots", { snapshotIds: ["s-1", "s-2"] }],
  ["revealEnvValue", ["e-1"], "reveal_env_value", { entryId: "e-1" }],
  ["updateEnvValue", ["e-1", " v "], "update_env_value", { request: { entry_id: "e-1", value: " v " } }],
  [
    "addEnvEntry",
    ["f-1", "API_KEY", "v"],
    "add_env_entry",
    { request: { env_file_id: "f-1", key_name: "API_KEY", value: "v" } },
  ],
  ["deleteEnvEntry", ["e-1"], "delete_env_entry", { request: { entry_id: "e-1" } }],
  ["reorderEnvEntries", ["f-1", items], "reorder_env_entries", { request: { env_file_id: "f-1", items } }],
  [
    "createEnvFileFromExisting",
    ["f-1", ".env.local"],
    "create_env_file_from_existing",
    { request: { source_env_file_id: "f-1", target_relative_path: ".env.local" } },
  ],
  [
    "createEnvFileFromExample",
    ["f-ex", ".env.dev", "placeholder"],
    "create_env_file_from_example",
    { request: { example_env_file_id: "f-ex", target_relative_path: ".env.dev", value_mode: "placeholder" } },
  ],
  [
    "addMissingKeysFromExample",
    ["f-ex", "f-1", "empty"],
    "add_missing_keys_from_example",
    { request: { example_env_file_id: "f-ex", target_env_file_id: "f-1", value_mode: "empty" } },
  ],
  [
    "exportRedactedEnvFile",
    ["f-1", ".env.example", "placeholder"],
    "export_redacted_env_file",
    { request: { source_env_file_id: "f-1", target_relative_path: ".env.example", value_mode: "placeholder" } },
  ],
  [
    "writeEnvFile",
    ["f-1", ["e-1", "e-2"]],
    "write_env_file",
    { request: { env_file_id: "f-1", entry_ids: ["e-1", "e-2"] } },
  ],
  [
    "generateFromExample",
    ["f-ex", "f-1", "x"],
    "generate_from_example",
    { request: { example_env_file_id: "f-ex", target_env_file_id: "f-1", default_value: "x" } },
  ],
  [
    "generateFromExample",
    ["f-ex", "f-1"],
    "generate_from_example",
    { request: { example_env_file_id: "f-ex", target_env_file_id: "f-1", default_value: null } },
  ],
  [
    "exportEncryptedBundle",
    ["p-1", "/tmp/shop.klbundle", "bundle pass"],
    "export_encrypted_bundle",
    { request: { project_id: "p-1", export_path: "/tmp/shop.klbundle", passphrase: "bundle pass" } },
  ],
  [
    "importEncryptedBundle",
    ["/tmp/shop.klbundle", "bundle pass", "preview"],
    "import_encrypted_bundle",
    { request: { bundle_path: "/tmp/shop.klbundle", passphrase: "bundle pass", mode: "preview" } },
  ],
  ["analyticsEnabled", [], "analytics_enabled", {}],
];

describe("command object", () => {
  it("has a shaping case for every method and nothing else", () => {
    expect(new Set(shapes.map(([method]) => method))).toEqual(new Set(Object.keys(commands)));
  });

  it.each(shapes)("%s sends its arguments as the core reads them", async (method, params, name, args) => {
    const reply = { any: "reply" };
    shell.replyWith(reply);
    const send = commands[method] as (...p: unknown[]) => Promise<unknown>;

    await expect(send(...params)).resolves.toBe(reply);

    // Exact structural match, so an extra member fails as well as a missing one.
    expect(shell.calls).toStrictEqual([{ name, args }]);
    expect(sink).not.toHaveBeenCalled();
  });

  it("passes a null reply through and reports nothing", async () => {
    shell.replyWith(null);
    await expect(commands.deleteProject("p-1")).resolves.toBeNull();
    expect(sink).not.toHaveBeenCalled();
  });
});

describe("command failures", () => {
  it.each([
    ["a core text", "project path is not a folder"],
    ["a not-found text", "not found: project"],
    [
      "the shell's own argument text",
      "invalid args `request` for command `update_env_value`: command update_env_value missing required key request",
    ],
    ["a text differing from a silenced one by one character", "invalid passphrase."],
  ])("reports %s once and rethrows it with the same message", async (_case, text) => {
    shell.failWith(text);

    const failure = await commands.updateEnvValue("e-1", "v").catch((e: unknown) => e);

    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
    expect(sink).toHaveBeenCalledTimes(1);
    expect(sink).toHaveBeenCalledWith(failure, "shell.update_env_value");
  });

  it.each(["invalid passphrase", "workspace is locked", "Invalid Passphrase", "WORKSPACE IS LOCKED"])(
    "rethrows %j without reporting it",
    async (text) => {
      shell.failWith(text);
      await expect(commands.unlockWorkspace("wrong")).rejects.toThrow(new Error(text));
      expect(sink).not.toHaveBeenCalled();
    },
  );

  it("keeps an Error object the shell rejects with", async () => {
    const original = new Error("io error: Permission denied (os error 13)");
    shell.failWith(original);

    await expect(commands.listProjects()).rejects.toBe(original);
    expect(sink).toHaveBeenCalledWith(original, commandTag("list_projects"));
  });

  it("still rethrows the core's error when the reporter itself fails", async () => {
    setErrorSink(() => {
      throw new Error("reporter down");
    });
    shell.failWith("database error: disk I/O error");

    await expect(commands.listProjects()).rejects.toThrow("database error: disk I/O error");
  });

  it("rethrows a failed usage question without reporting it", async () => {
    shell.failWith("database is locked");
    await expect(commands.analyticsEnabled()).rejects.toThrow(new Error("database is locked"));
    expect(sink).not.toHaveBeenCalled();
  });

  it("fails every call, reported, when the page runs outside the shell", async () => {
    delete window.__KEYLOFT__;

    await expect(commands.workspaceStatus()).rejects.toThrow(SHELL_UNAVAILABLE);
    expect(sink).toHaveBeenCalledWith(expect.any(Error), "shell.workspace_status");
  });
});
