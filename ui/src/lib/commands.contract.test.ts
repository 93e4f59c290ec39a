// The contract between this client and the core: every request shape that
// `commands` sends is read by the core's argument readers. The shapes are
// captured from the client itself and sent to the real core through
// keyloft-invoke (KEYLOFT_INVOKE, set by scripts/test.sh once it is built);
// a renamed key or a member of the wrong type comes back as "invalid args",
// a renamed command as "Command {name} not found".
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, describe, expect, it } from "vitest";

import { commands, type Commands } from "./commands";
import type { ShellBridge } from "./shell";

const invokeProgram = process.env.KEYLOFT_INVOKE;
const scratch = mkdtempSync(join(tmpdir(), "keyloft-contract-"));
const nowhere = join(scratch, "nowhere");

// One call of every method; the type makes a new method without a line here
// fail the type check.
const everyCall: { [Name in keyof Commands]: (client: Commands) => Promise<unknown> } = {
  workspaceStatus: (c) => c.workspaceStatus(),
  unlockWorkspace: (c) => c.unlockWorkspace("a passphrase"),
  unlockWithTrustedDevice: (c) => c.unlockWithTrustedDevice(),
  lockWorkspace: (c) => c.lockWorkspace(),
  forgetTrustedDevice: (c) => c.forgetTrustedDevice(),
  listProjects: (c) => c.listProjects(),
  getProjectDetail: (c) => c.getProjectDetail("project"),
  importProject: (c) => c.importProject(nowhere),
  prepareImportTarget: (c) => c.prepareImportTarget({ path: nowhere, kind: "auto" }),
  importTarget: (c) => c.importTarget({ path: nowhere, kind: "folder" }),
  createWorkspaceAndImport: (c) =>
    c.createWorkspaceAndImport({ path: nowhere, kind: "env_file" }, "a passphrase", false),
  rescanProject: (c) => c.rescanProject("project"),
  rescanChangedProjects: (c) => c.rescanChangedProjects(),
  deleteProject: (c) => c.deleteProject("project"),
  searchEnvKeys: (c) => c.searchEnvKeys("KEY"),
  compareEnvFiles: (c) => c.compareEnvFiles(["file-a", "file-b"]),
  compareSnapshots: (c) => c.compareSnapshots(["snapshot-a", "snapshot-b"]),
  revealEnvValue: (c) => c.revealEnvValue("entry"),
  updateEnvValue: (c) => c.updateEnvValue("entry", "value"),
  addEnvEntry: (c) => c.addEnvEntry("file", "KEY", "value"),
  deleteEnvEntry: (c) => c.deleteEnvEntry("entry"),
  reorderEnvEntries: (c) => c.reorderEnvEntries("file", [{ entry_id: "entry", new_line_number: 1 }]),
  createEnvFileFromExisting: (c) => c.createEnvFileFromExisting("file", ".env.copy"),
  createEnvFileFromExample: (c) => c.createEnvFileFromExample("file", ".env.local", "placeholder"),
  addMissingKeysFromExample: (c) => c.addMissingKeysFromExample("example", "file", "empty"),
  exportRedactedEnvFile: (c) => c.exportRedactedEnvFile("file", ".env.redacted", "empty"),
  writeEnvFile: (c) => c.writeEnvFile("file", ["entry"]),
  generateFromExample: (c) => c.generateFromExample("example", "file"),
  exportEncryptedBundle: (c) => c.exportEncryptedBundle("project", join(scratch, "out.bundle"), "a passphrase"),
  importEncryptedBundle: (c) => c.importEncryptedBundle(join(scratch, "in.bundle"), "a passphrase", "preview"),
  analyticsEnabled: (c) => c.analyticsEnabled(),
};

// Every request as the client sends it, in the order of the table.
async function captureRequests(): Promise<{ name: string; args: Record<string, unknown> }[]> {
  const requests: { name: string; args: Record<string, unknown> }[] = [];
  const shell: ShellBridge = {
    invoke: (name, args) => {
      requests.push({ name, args });
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => {}),
  };
  window.__KEYLOFT__ = shell;
  try {
    for (const call of Object.values(everyCall)) await call(commands);
  } finally {
    delete window.__KEYLOFT__;
  }
  return requests;
}

afterAll(() => rmSync(scratch, { recursive: true, force: true }));

// The core runs once for all the requests of this file. It is the sanitizer
// build, whose start and key derivations take seconds on a busy two-core
// machine; the limit holds it there with room, and a core that hangs is
// stopped at it (the test waits for the core without yielding, so Vitest's
// own limit could not stop it).
const CORE_RUN_LIMIT_MS = 110_000;

describe.skipIf(!invokeProgram)("the core reads every request the client sends", () => {
  it("answers no request with invalid args", async () => {
    const requests = await captureRequests();
    expect(requests).toHaveLength(Object.keys(commands).length);

    const input = requests.map(({ name, args }) => `${name}\t${JSON.stringify(args)}\n`).join("");
    const run = spawnSync(invokeProgram!, ["--memory-credentials"], {
      input,
      encoding: "utf8",
      timeout: CORE_RUN_LIMIT_MS,
      env: { ...process.env, HOME: scratch, XDG_DATA_HOME: join(scratch, "data") },
    });
    expect(run.status, run.stderr).toBe(0);
    const replies = run.stdout.split("\n").filter((line) => line.startsWith("ok\t") || line.startsWith("err\t"));
    expect(replies).toHaveLength(requests.length);

    const refused = requests
      .map((request, i) => ({ command: request.name, reply: replies[i] }))
      .filter(({ reply }) => reply.includes("invalid args") || reply.startsWith('err\t"Command '));
    expect(refused).toEqual([]);
  }, CORE_RUN_LIMIT_MS + 10_000);
});
