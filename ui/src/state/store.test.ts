// The interface state against a recording fake of the shell, with fake
// timers: which commands run in which order, what the notice says and for
// how long, and what the state holds afterwards.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { envFileDetail, maskedEntry } from "../lib/testFixtures";
import type { EnvFileDetail, MaskedEnvEntry, ProjectDetail, ProjectSummary, RescanSummary, WorkspaceStatus } from "../lib/types";
import type { AppStore } from "./store";
import { installFakeBridge, type FakeBridge } from "./testBridge";

const LOCKED: WorkspaceStatus = { initialized: true, unlocked: false, trusted_device: false };
const UNLOCKED: WorkspaceStatus = { initialized: true, unlocked: true, trusted_device: false };
const ABSENT: WorkspaceStatus = { initialized: false, unlocked: false, trusted_device: false };

function project(id: string): ProjectSummary {
  return {
    id,
    name: `name-${id}`,
    root_path: `/work/${id}`,
    env_file_count: 2,
    key_count: 3,
    health_issue_count: 0,
    last_scanned_at: null,
  };
}

function envFile(id: string, relative_path: string): EnvFileDetail {
  return envFileDetail(relative_path, { id, file_hash: "h" });
}

function detail(id: string, files: EnvFileDetail[] = [envFile(`${id}-local`, ".env.local"), envFile(`${id}-env`, ".env")]): ProjectDetail {
  return { project: project(id), env_files: files, health: [], git: [], snapshots: [] };
}

// Unhandled rejections surface on a turn of the real event loop.
const realSetImmediate = globalThis.setImmediate;

const NO_CHANGE: RescanSummary = { added: [], modified: [], removed: [], unchanged: [".env"], kept: [] };

let bridge: FakeBridge;
let store: AppStore;
let stop: () => void;
let reported: [string, string][];

// Fresh modules per test: the usage gate asks its question once per page.
// Without a status the test has set the reply of `workspace_status` itself.
async function startStore(status: WorkspaceStatus | null = UNLOCKED): Promise<AppStore> {
  if (status) bridge.reply("workspace_status", status);
  const reporting = await import("../lib/reporting");
  reporting.setErrorSink((error, operation) => reported.push([error.message, operation]));
  const { createAppStore } = await import("./store");
  store = createAppStore();
  stop = store.start();
  await settle();
  return store;
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const state = () => store.getState();

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetModules();
  reported = [];
  bridge = installFakeBridge();
  bridge.reply("analytics_enabled", false);
  bridge.reply("list_projects", [project("a"), project("b")]);
  bridge.reply("get_project_detail", (args) => detail(String(args.projectId)));
});

afterEach(() => {
  stop?.();
  delete window.__KEYLOFT_FIRST_STATUS__;
  bridge.uninstall();
  vi.useRealTimers();
});

describe("start sequence", () => {
  it("without a workspace sends the onboarding event once and asks for no projects", async () => {
    bridge.reply("analytics_enabled", true);
    bridge.reply("analytics:track_event", null);
    await startStore(ABSENT);
    expect(bridge.names()).toEqual(["workspace_status", "analytics_enabled", "analytics:track_event"]);
    expect(bridge.calls[2][1]).toEqual({ name: "onboarding_started", props: { schema_version: "v1" } });
    expect(state().workspace).toEqual(ABSENT);
  });

  it("with a locked workspace only asks for the status", async () => {
    await startStore(LOCKED);
    expect(bridge.names()).toEqual(["workspace_status"]);
    expect(state().workspace).toEqual(LOCKED);
  });

  it("with an unlocked workspace lists the projects and loads the first one's detail", async () => {
    await startStore(UNLOCKED);
    expect(bridge.calls).toEqual([
      ["workspace_status", {}],
      ["list_projects", {}],
      ["get_project_detail", { projectId: "a" }],
    ]);
    expect(state().selectedProjectId).toBe("a");
    expect(state().selectedProject?.name).toBe("name-a");
    // Display order: .env before .env.local; the first becomes the selection.
    expect(state().sortedEnvFiles.map((f) => f.relative_path)).toEqual([".env", ".env.local"]);
    expect(state().selectedEnvFileId).toBe("a-env");
    expect(state().activeEnvFile?.id).toBe("a-env");
    expect(state().busy).toBe(false);
    // The ordered list is the same list until the detail changes.
    const ordered = state().sortedEnvFiles;
    state().setEnvFilter("API");
    state().setSelectedEnvFileId("a-local");
    expect(state().sortedEnvFiles).toBe(ordered);
    expect(state().activeEnvFile?.id).toBe("a-local");
  });

  it("stops at a failed status with the core's text as the notice", async () => {
    bridge.fail("workspace_status", "database is locked");
    await startStore(null);
    expect(bridge.names()).toEqual(["workspace_status"]);
    expect(state()).toMatchObject({ notice: "database is locked", noticeKind: "error" });
    expect(reported).toEqual([["database is locked", "shell.workspace_status"]]);
  });

  // The page asks before the state exists: from index.html's head, before its
  // script has loaded, or else from its script. The start sequence takes that
  // answer (or failure, reported once as every call's) instead of asking
  // again, and a later start asks anew.
  const outcomes = [
    ["an answer", () => bridge.reply("workspace_status", LOCKED), { workspace: LOCKED, notice: "" }, []],
    [
      "a failure",
      () => bridge.fail("workspace_status", "database is locked"),
      { workspace: ABSENT, notice: "database is locked", noticeKind: "error" },
      [["database is locked", "shell.workspace_status"]],
    ],
  ] as const;
  it.each([
    ...outcomes.map((outcome) => ["the page's script", ...outcome] as const),
    ...outcomes.map((outcome) => ["index.html", ...outcome] as const),
  ])("takes %s question at page start: %s", async (sender, _, reply, fields, reports) => {
    reply();
    if (sender === "index.html") {
      const page = readFileSync(join(process.cwd(), "index.html"), "utf8");
      const pageScripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
      expect(pageScripts).toHaveLength(1);
      // The page's own start script, run as the page runs it.
      // eslint-disable-next-line @typescript-eslint/no-implied-eval, @typescript-eslint/no-unsafe-call
      new Function(pageScripts[0])();
      await settle();
      expect(bridge.calls).toEqual([["workspace_status", {}]]);
    }
    const reporting = await import("../lib/reporting");
    reporting.setErrorSink((error, operation) => reported.push([error.message, operation]));
    const { askWorkspaceStatusEarly, firstWorkspaceStatus, SENT_AT_PAGE_START } = await import("./firstStatus");
    askWorkspaceStatusEarly();
    expect(window[SENT_AT_PAGE_START]).toBeUndefined();
    await settle();
    expect(bridge.names()).toEqual(["workspace_status"]);
    await startStore(null);
    expect(bridge.names()).toEqual(["workspace_status"]);
    expect(state()).toMatchObject(fields);
    expect(reported).toEqual(reports);
    bridge.reply("workspace_status", UNLOCKED);
    await expect(firstWorkspaceStatus()).resolves.toEqual(UNLOCKED);
    expect(bridge.names()).toEqual(["workspace_status", "workspace_status"]);
  });

  // The workspace a new state holds before its start: an early answer that is
  // in, and not yet taken, is that workspace; anything else is not a status.
  it.each([
    ["an early answer that is in", LOCKED, true, false, LOCKED],
    ["an early answer still on its way", LOCKED, false, false, null],
    ["an early failure", null, true, false, null],
    ["an early answer that a start sequence took", LOCKED, true, true, null],
  ])("begins with %s as its workspace or with none", async (_, answer, arrive, takenBefore, expected) => {
    let answerNow: () => void = () => {};
    bridge.reply(
      "workspace_status",
      () => new Promise((resolve, reject) => (answerNow = () => (answer ? resolve(answer) : reject("database is locked")))),
    );
    const { askWorkspaceStatusEarly, firstWorkspaceStatus } = await import("./firstStatus");
    const { createAppStore } = await import("./store");
    const { workspaceStatusKnown } = await import("./slices/workspace");
    askWorkspaceStatusEarly();
    await settle();
    if (arrive) answerNow();
    await settle();
    if (takenBefore) await firstWorkspaceStatus();
    store = createAppStore();
    expect(workspaceStatusKnown(state().workspace)).toBe(expected !== null);
    if (expected) expect(state().workspace).toEqual(expected);
    else expect(state().workspace).toEqual(ABSENT);
    // The start sequence still takes the early answer: no second question.
    if (!takenBefore) {
      stop = store.start();
      answerNow();
      await settle();
      expect(bridge.names()).toEqual(["workspace_status"]);
      expect(state()).toMatchObject({ workspace: answer ?? ABSENT, busy: false });
    }
  });
});

describe("notices", () => {
  it("keeps the unlock notice through the list and detail loads and clears it after 5 s", async () => {
    await startStore(LOCKED);
    bridge.reply("unlock_workspace", UNLOCKED);
    state().setPassphrase("correct horse");
    await state().unlock();
    await settle();
    expect(bridge.calls.slice(1)).toEqual([
      ["unlock_workspace", { passphrase: "correct horse" }],
      ["list_projects", {}],
      ["get_project_detail", { projectId: "a" }],
    ]);
    expect(state()).toMatchObject({ notice: "Workspace unlocked.", noticeKind: "success", passphrase: "" });
    expect(state().detail?.project.id).toBe("a");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(state().notice).toBe("Workspace unlocked.");
    await vi.advanceTimersByTimeAsync(1);
    expect(state()).toMatchObject({ notice: "", noticeKind: "" });
  });

  it("shows a failure for 8 s, keeps the typed passphrase and reports nothing for a wrong one", async () => {
    await startStore(LOCKED);
    bridge.fail("unlock_workspace", "invalid passphrase");
    state().setPassphrase("wrong");
    await state().unlock();
    expect(state()).toMatchObject({ notice: "invalid passphrase", noticeKind: "error", passphrase: "wrong" });
    expect(reported).toEqual([]);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(state().notice).toBe("invalid passphrase");
    await vi.advanceTimersByTimeAsync(1);
    expect(state().notice).toBe("");
  });

  it("does not restart the timer for the same text and kind, and does for a new one", async () => {
    await startStore(UNLOCKED);
    await state().compareSelectedEnvFiles(["one"]);
    await vi.advanceTimersByTimeAsync(6_000);
    await state().compareSelectedEnvFiles(["one"]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(state().notice).toBe("");
    expect(bridge.names()).not.toContain("compare_env_files");

    await state().compareSelectedEnvFiles([]);
    await vi.advanceTimersByTimeAsync(6_000);
    state().clearNotice();
    expect(await state().createWorkspaceAndImport("passphrase")).toBe("Choose a project folder or .env file first.");
    expect(state().notice).toBe("Choose a project folder or .env file first.");
    await vi.advanceTimersByTimeAsync(7_999);
    expect(state().notice).toBe("Choose a project folder or .env file first.");
  });
});

describe("usage events", () => {
  it("asks whether usage analytics is on once per page and sends events in call order", async () => {
    let answer!: (value: boolean) => void;
    bridge.reply("analytics_enabled", () => new Promise<boolean>((resolve) => (answer = resolve)));
    bridge.reply("analytics:track_event", null);
    const { trackUsage } = await import("../lib/usage");
    const sent = [
      trackUsage("env_entry_changed", { action: "add" }),
      trackUsage("env_files_compared", { file_count: 4 }),
      trackUsage("project_imported", { import_source: "drag_drop", was_existing: "no" }),
    ];
    await settle();
    expect(bridge.names()).toEqual(["analytics_enabled"]);
    answer(true);
    await Promise.all(sent);
    await trackUsage("env_files_compared", { file_count: 1 });
    expect(bridge.calls.slice(1)).toEqual([
      ["analytics:track_event", { name: "env_entry_changed", props: { schema_version: "v1", action: "add" } }],
      ["analytics:track_event", { name: "env_files_compared", props: { schema_version: "v1", file_count: 4 } }],
      [
        "analytics:track_event",
        { name: "project_imported", props: { schema_version: "v1", import_source: "drag_drop", was_existing: "no" } },
      ],
      ["analytics:track_event", { name: "env_files_compared", props: { schema_version: "v1", file_count: 2 } }],
    ]);
  });

  it("drops every event of the page after a failed question, and ignores a failed send", async () => {
    bridge.fail("analytics_enabled", "database is locked");
    const { trackUsage } = await import("../lib/usage");
    await expect(trackUsage("onboarding_started")).resolves.toBeUndefined();
    await trackUsage("workspace_initialized", { import_source: "folder" });
    expect(bridge.names()).toEqual(["analytics_enabled"]);

    vi.resetModules();
    bridge.reply("analytics_enabled", true);
    bridge.fail("analytics:track_event", "Command analytics:track_event not found");
    const fresh = await import("../lib/usage");
    await expect(fresh.trackUsage("onboarding_started")).resolves.toBeUndefined();
    expect(reported).toEqual([]);
  });
});

describe("after a failure the workspace status is read again", () => {
  it("a failed create-and-import that left the workspace open turns to the open workspace", async () => {
    await startStore(ABSENT);
    bridge.reply("prepare_import_target", { target: { path: "/work/a", kind: "folder" }, root_path: "/work/a", focus_relative_path: null });
    await state().handleImportTarget({ path: "/work/a", kind: "folder" });
    expect(state().pendingImportTarget).toMatchObject({ target: { path: "/work/a" }, import_source: "folder" });

    bridge.fail("create_workspace_and_import", "io error: disk full");
    bridge.reply("workspace_status", UNLOCKED);
    // The dialog is answered the text it shows in its panel, as the notice does.
    expect(await state().createWorkspaceAndImport("long enough")).toBe("io error: disk full");
    await settle();
    expect(bridge.names().slice(-4)).toEqual([
      "create_workspace_and_import",
      "workspace_status",
      "list_projects",
      "get_project_detail",
    ]);
    expect(bridge.calls.find(([n]) => n === "create_workspace_and_import")?.[1]).toEqual({
      request: { target: { path: "/work/a", kind: "folder" }, passphrase: "long enough", trust_device: false },
    });
    expect(state().workspace).toEqual(UNLOCKED);
    expect(state()).toMatchObject({ notice: "io error: disk full", noticeKind: "error" });
    // The dialog stays open for another try.
    expect(state().pendingImportTarget).not.toBeNull();
  });

  it("every lock attempt hides revealed values and closes the edit; a failed one asks for the status", async () => {
    await startStore(UNLOCKED);
    bridge.reply("reveal_env_value", "s3cret");
    await state().reveal("e1");
    await state().startEdit("e2");
    expect(state().revealedValues.size).toBe(2);
    expect(state().editingEntry).toEqual({ id: "e2", value: "s3cret" });

    bridge.fail("lock_workspace", "lock poisoned");
    bridge.reply("workspace_status", LOCKED);
    await state().lock();
    expect(bridge.names().slice(-2)).toEqual(["lock_workspace", "workspace_status"]);
    expect(state().revealedValues.size).toBe(0);
    expect(state().revealedExpirations.size).toBe(0);
    expect(state().editingEntry).toBeNull();
    expect(state()).toMatchObject({ workspace: LOCKED, projects: [], detail: null, selectedProjectId: null });
    expect(state().notice).toBe("lock poisoned");
  });

  it("a successful lock keeps the last comparison and the search hits", async () => {
    await startStore(UNLOCKED);
    bridge.reply("compare_env_files", { env_files: [], rows: [] });
    await state().compareSelectedEnvFiles(["a-env", "a-local"]);
    bridge.reply("lock_workspace", LOCKED);
    await state().lock();
    expect(state()).toMatchObject({ workspace: LOCKED, notice: "Workspace locked.", detail: null, projects: [] });
    expect(state().compareMatrix).toEqual({ env_files: [], rows: [] });
    expect(bridge.names().filter((n) => n === "workspace_status")).toHaveLength(1);
  });
});

describe("external changes", () => {
  it("a failed rescan is reported once by the command object, silenced texts not at all, and shows nothing", async () => {
    await startStore(UNLOCKED);
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      bridge.fail("rescan_project", "database is busy");
      bridge.emit("project-changed", { project_id: "a" });
      await settle();
      bridge.fail("rescan_project", "Workspace is locked");
      bridge.emit("project-changed", { project_id: "a" });
      await settle();
      await new Promise((resolve) => realSetImmediate(resolve));
    } finally {
      process.off("unhandledRejection", unhandled);
    }
    expect(reported).toEqual([["database is busy", "shell.rescan_project"]]);
    expect(unhandled).not.toHaveBeenCalled();
    expect(state()).toMatchObject({ notice: "", busy: false });
  });

  it("reloads a changed project, resets an open edit with an 8 s error notice, and ignores other projects", async () => {
    await startStore(UNLOCKED);
    bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"] });
    bridge.emit("project-changed", { project_id: "b" });
    await settle();
    expect(bridge.names()).not.toContain("rescan_project");

    bridge.reply("get_project_detail", detail("a", [envFile("a-new", ".env")]));
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect(state()).toMatchObject({ notice: "Project files changed on disk — reloaded.", noticeKind: "info" });
    expect(state().selectedEnvFileId).toBe("a-new");
    expect(bridge.names().filter((n) => n === "list_projects")).toHaveLength(1);

    state().setEditingEntry({ id: "e1", value: "typed" });
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect(state().editingEntry).toBeNull();
    expect(state()).toMatchObject({
      notice: "External change detected while editing. Local edit reset to latest file content.",
      noticeKind: "error",
    });
    await vi.advanceTimersByTimeAsync(7_999);
    expect(state().notice).not.toBe("");
    await vi.advanceTimersByTimeAsync(1);
    expect(state().notice).toBe("");
  });

  it("a reloaded detail gives its project's row the detail's counts without a list refresh", async () => {
    await startStore(UNLOCKED);
    const before = state().projects;
    bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"] });
    const changed = detail("a");
    changed.project = { ...changed.project, env_file_count: 3, key_count: 112 };
    bridge.reply("get_project_detail", changed);
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect(bridge.names().filter((n) => n === "list_projects")).toHaveLength(1);
    expect(state().projects.map((p) => [p.id, p.env_file_count, p.key_count])).toEqual([
      ["a", 3, 112],
      ["b", 2, 3],
    ]);
    // Only the counts are taken; the row's other fields stay the list's.
    expect(state().projects[0]).toEqual({ ...before[0], env_file_count: 3, key_count: 112 });
    expect(state().projects[1]).toBe(before[1]);

    // A detail that agrees with the list leaves the list as it is.
    const agreed = state().projects;
    bridge.reply("get_project_detail", () => ({ ...changed }));
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect(state().projects).toBe(agreed);
  });

  it("a reload with an edit open closes the edit; a rescan that saw no change keeps every revealed value", async () => {
    await startStore(UNLOCKED);
    bridge.reply("reveal_env_value", (args) => `old-${String(args.entryId)}`);
    await state().reveal("e1");
    await state().startEdit("e2");
    bridge.reply("rescan_project", NO_CHANGE);
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect([...state().revealedValues.keys()]).toEqual(["e1", "e2"]);
    expect(state().editingEntry).toEqual({ id: "e2", value: "old-e2" });

    bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"] });
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect(state().editingEntry).toBeNull();
  });

  it("leaves the edit and the notice alone when only unchanged files were seen, and follows the selection", async () => {
    await startStore(UNLOCKED);
    bridge.reply("rescan_project", NO_CHANGE);
    state().setEditingEntry({ id: "e1", value: "typed" });
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect(state().editingEntry).toEqual({ id: "e1", value: "typed" });
    expect(bridge.names().filter((n) => n === "get_project_detail")).toHaveLength(1);

    state().setSelectedProjectId(null);
    expect(bridge.listeners("project-changed")).toBe(0);
    state().setSelectedProjectId("b");
    await settle();
    expect(bridge.listeners("project-changed")).toBe(1);
  });
});

describe("the comparison of every project with its folder", () => {
  const COMPARED = "projects-compared";

  it("Refresh lists at once and works until its own run ends; a run that rescanned refreshes the list and the shown search", async () => {
    await startStore(UNLOCKED);
    bridge.reply("rescan_changed_projects", { run: 2 });
    bridge.reply("search_env_keys", []);
    await state().globalSearch("ADDED");
    bridge.calls.length = 0;

    void state().rescanChangedProjects();
    expect(state().comparingProjects).toBe(true);
    await settle();
    expect(bridge.names()).toEqual(["list_projects", "rescan_changed_projects"]);
    // The end of the unlock's run, which rescanned nothing.
    bridge.emit(COMPARED, { run: 1, rescanned: [] });
    await settle();
    expect(state().comparingProjects).toBe(true);
    expect(bridge.names()).toEqual(["list_projects", "rescan_changed_projects"]);

    const hit = { project_id: "b", key_name: "ADDED" };
    bridge.reply("search_env_keys", [hit]);
    bridge.emit(COMPARED, { run: 2, rescanned: ["b"] });
    await settle();
    expect(state().comparingProjects).toBe(false);
    expect(bridge.calls.slice(2)).toEqual([
      ["list_projects", {}],
      ["search_env_keys", { query: "ADDED" }],
    ]);
    expect(state().globalSearchResults).toEqual([hit]);
  });

  it("an end that comes before its reply, a failed request and a lock each end the wait", async () => {
    await startStore(UNLOCKED);
    bridge.reply("rescan_changed_projects", () => {
      bridge.emit(COMPARED, { run: 3, rescanned: [] });
      return { run: 3 };
    });
    await state().rescanChangedProjects();
    expect(state().comparingProjects).toBe(false);

    bridge.fail("rescan_changed_projects", "workspace is locked");
    await state().rescanChangedProjects();
    expect(state().comparingProjects).toBe(false);
    expect(state().notice).toBe("workspace is locked");

    bridge.reply("rescan_changed_projects", { run: 4 });
    bridge.reply("lock_workspace", LOCKED);
    await state().rescanChangedProjects();
    expect(state().comparingProjects).toBe(true);
    await state().lock();
    expect(state().comparingProjects).toBe(false);
    // A run that ends while locked asks for nothing.
    bridge.calls.length = 0;
    bridge.emit(COMPARED, { run: 4, rescanned: ["a"] });
    await settle();
    expect(bridge.names()).toEqual([]);
  });

  it("a lock reads nothing more for the comparison it stops, and a list read before it is not shown after it", async () => {
    await startStore(UNLOCKED);
    let answerList: (projects: unknown) => void = () => {};
    bridge.reply("list_projects", () => new Promise((resolve) => (answerList = resolve)));
    const refreshing = state().refreshProjects();
    bridge.reply("lock_workspace", () => {
      // The lock waits for the run that goes, whose end comes before its reply.
      bridge.emit(COMPARED, { run: 1, rescanned: ["a"] });
      return LOCKED;
    });
    bridge.calls.length = 0;
    await state().lock();
    answerList([project("a"), project("b")]);
    await refreshing;
    await settle();
    expect(bridge.names()).toEqual(["lock_workspace"]);
    expect(state()).toMatchObject({ projects: [], selectedProjectId: null, detail: null });
  });

  it("a Refresh whose run never told its end is pressed again and waits for its own", async () => {
    await startStore(UNLOCKED);
    bridge.reply("rescan_changed_projects", { run: 1 });
    await state().rescanChangedProjects();
    expect(state().comparingProjects).toBe(true);
    bridge.reply("rescan_changed_projects", { run: 2 });
    await state().rescanChangedProjects();
    bridge.emit(COMPARED, { run: 2, rescanned: [] });
    await settle();
    expect(state().comparingProjects).toBe(false);
  });

  it("a run that rescanned the shown project reloads it as an external change", async () => {
    await startStore(UNLOCKED);
    bridge.calls.length = 0;
    bridge.emit(COMPARED, { run: 1, rescanned: ["b", "a"] });
    await settle();
    expect(bridge.calls).toEqual([
      ["list_projects", {}],
      ["get_project_detail", { projectId: "a" }],
    ]);
    expect(state()).toMatchObject({ notice: "Project files changed on disk — reloaded.", noticeKind: "info" });
  });

  it("the list refresh after a write asks for no comparison", async () => {
    await startStore(UNLOCKED);
    await state().refreshProjects();
    expect(bridge.names()).not.toContain("rescan_changed_projects");
  });
});

describe("revealed values", () => {
  it("shows a value for 12 s, hides it on a second call, and fetches an empty one again", async () => {
    await startStore(UNLOCKED);
    bridge.reply("reveal_env_value", "v1");
    vi.setSystemTime(1_000_000);
    await state().reveal("e1");
    expect(state().revealedValues.get("e1")).toBe("v1");
    expect(state().revealedExpirations.get("e1")).toBe(1_012_000);
    await state().reveal("e1");
    expect(state().revealedValues.has("e1")).toBe(false);
    expect(bridge.names().filter((n) => n === "reveal_env_value")).toHaveLength(1);

    bridge.reply("reveal_env_value", "");
    await state().reveal("e2");
    await vi.advanceTimersByTimeAsync(6_000);
    await state().reveal("e2");
    expect(bridge.names().filter((n) => n === "reveal_env_value")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(state().revealedValues.get("e2")).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    expect(state().revealedValues.has("e2")).toBe(false);
    expect(state().revealedExpirations.has("e2")).toBe(false);
  });

  it("a value hidden leaves no timer to cut its next reveal short", async () => {
    await startStore(UNLOCKED);
    bridge.reply("reveal_env_value", "v1");
    await state().reveal("e1");
    await vi.advanceTimersByTimeAsync(6_000);
    await state().reveal("e1");
    await state().reveal("e1");
    await vi.advanceTimersByTimeAsync(6_000);
    expect(state().revealedValues.get("e1")).toBe("v1");
    await vi.advanceTimersByTimeAsync(6_000);
    expect(state().revealedValues.has("e1")).toBe(false);
  });

  it("an edit keeps its value after the revealed one expires; saving hides every revealed value", async () => {
    await startStore(UNLOCKED);
    bridge.reply("reveal_env_value", (args) => `plain-${String(args.entryId)}`);
    await state().reveal("e1");
    await state().startEdit("e2");
    await vi.advanceTimersByTimeAsync(12_000);
    expect(state().revealedValues.size).toBe(0);
    expect(state().editingEntry).toEqual({ id: "e2", value: "plain-e2" });

    await state().reveal("e1");
    state().setEditingEntry({ id: "e2", value: "changed" });
    bridge.reply("update_env_value", detail("a"));
    expect(await state().saveEdit()).toBeNull();
    expect(bridge.calls.find(([n]) => n === "update_env_value")?.[1]).toEqual({
      request: { entry_id: "e2", value: "changed" },
    });
    expect(state()).toMatchObject({ editingEntry: null, notice: "Value encrypted and saved." });
    expect(state().revealedValues.size).toBe(0);
    expect(bridge.names().at(-1)).toBe("list_projects");
    // No edit open: nothing written, nothing to tell.
    expect(await state().saveEdit()).toBe("");
  });
});

// Two files, each with one key: `.env` holds e1 and `.env.local` holds e2.
function entry(id: string, env_file_id: string): MaskedEnvEntry {
  return maskedEntry(env_file_id, `KEY_${id}`, { id });
}
function twoFiles(envHash: string, envEntries = ["e1"], extra: EnvFileDetail[] = []): ProjectDetail {
  return detail("a", [
    envFileDetail(".env", { id: "a-env", file_hash: envHash, entries: envEntries.map((id) => entry(id, "a-env")) }),
    envFileDetail(".env.local", { id: "a-local", file_hash: "local-1", entries: [entry("e2", "a-local")] }),
    ...extra,
  ]);
}

describe("a new detail of the shown project and its revealed values", () => {
  // Each way a detail of the shown project comes in, giving it `next`.
  const intakes: [string, (next: ProjectDetail) => Promise<unknown>][] = [
    ["the reload after an external change", async (next) => {
      bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"] });
      bridge.reply("get_project_detail", next);
      bridge.emit("project-changed", { project_id: "a" });
    }],
    ["Rescan Disk", (next) => {
      bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"] });
      bridge.reply("get_project_detail", next);
      return state().rescanProject();
    }],
    ["an env-file tool's reply", (next) => {
      bridge.reply("create_env_file_from_existing", next);
      return state().createEnvFileFromExisting("a-env", ".env.copy");
    }],
    ["an added key's reply", (next) => {
      bridge.reply("add_env_entry", next);
      return state().addEntry("a-local", "OTHER", "x");
    }],
    ["a reorder's reply", (next) => {
      bridge.reply("reorder_env_entries", next);
      return state().reorderEntries("a-local", []);
    }],
    ["a search hit in the same project", (next) => {
      bridge.reply("get_project_detail", next);
      return state().focusSearchResult({
        project_id: "a",
        project_name: "a",
        env_file_id: "a-local",
        relative_path: ".env.local",
        key_name: "KEY_e2",
        line_number: 1,
        status: "present",
      });
    }],
  ];
  // What the new detail says of `.env`: the value of e1 goes, e2's of the unchanged file stays.
  const changes: [string, ProjectDetail][] = [
    ["file's content changed", twoFiles("env-2")],
    ["entry is gone", twoFiles("env-1", ["e3"])],
  ];

  describe.each(intakes)("through %s", (_path, takeIn) => {
    it.each(changes)("hides the value whose %s, with its timer, and keeps the others", async (_change, next) => {
      bridge.reply("get_project_detail", twoFiles("env-1"));
      await startStore(UNLOCKED);
      bridge.reply("reveal_env_value", (args) => `old-${String(args.entryId)}`);
      vi.setSystemTime(1_000_000);
      await state().reveal("e1");
      await state().reveal("e2");

      await takeIn(next);
      await settle();
      expect(state().detail).toEqual(next);
      expect([...state().revealedValues]).toEqual([["e2", "old-e2"]]);
      expect([...state().revealedExpirations.keys()]).toEqual(["e2"]);

      // The hidden value's timer went with it: once the notice has gone, only
      // the kept value's timer runs, and then nothing.
      await vi.advanceTimersByTimeAsync(11_999);
      expect(vi.getTimerCount()).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(state().revealedValues.size).toBe(0);
      expect(vi.getTimerCount()).toBe(0);
    });
  });

  it("a new detail with unchanged files keeps every revealed value, and another project's detail hides them all", async () => {
    bridge.reply("get_project_detail", twoFiles("env-1"));
    await startStore(UNLOCKED);
    bridge.reply("reveal_env_value", "plain");
    await state().reveal("e1");
    await state().reveal("e2");
    const held = state().revealedValues;
    bridge.reply("rescan_project", NO_CHANGE);
    await state().rescanProject();
    expect(state().revealedValues).toBe(held);

    bridge.reply("get_project_detail", detail("b"));
    state().setSelectedProjectId("b");
    await settle();
    expect(state().detail?.project.id).toBe("b");
    expect(state().revealedValues.size).toBe(0);
    expect(state().revealedExpirations.size).toBe(0);
  });
});

describe("projects and imports", () => {
  it("deleting another project moves the selection to the first remaining one and reloads its detail", async () => {
    bridge.reply("list_projects", [project("a"), project("b"), project("c")]);
    await startStore(UNLOCKED);
    bridge.reply("delete_project", null);
    bridge.reply("list_projects", [project("a"), project("c")]);
    await state().deleteProject("b");
    await settle();
    expect(bridge.names().slice(-3)).toEqual(["delete_project", "get_project_detail", "list_projects"]);
    expect(state()).toMatchObject({ selectedProjectId: "a", notice: "Project deleted from Keyloft." });
    expect(state().detail?.project.id).toBe("a");
  });

  it("deleting the only project leaves no selection and keeps the notice", async () => {
    bridge.reply("list_projects", [project("a")]);
    await startStore(UNLOCKED);
    bridge.reply("delete_project", null);
    bridge.reply("list_projects", []);
    await state().deleteProject();
    expect(state()).toMatchObject({ selectedProjectId: null, detail: null, projects: [], notice: "Project deleted from Keyloft." });
  });

  it("a drop while locked prepares its first path and waits for the passphrase; drags set dragActive", async () => {
    await startStore(LOCKED);
    bridge.reply("prepare_import_target", (args) => ({
      target: { path: (args.request as { path: string }).path, kind: "env_file" },
      root_path: "/work/a",
      focus_relative_path: ".env",
    }));
    bridge.emit("drag-drop", { type: "enter", paths: ["/work/a/.env"] });
    bridge.emit("drag-drop", { type: "over", paths: [] });
    expect(state().dragActive).toBe(true);
    bridge.emit("drag-drop", { type: "drop", paths: ["/work/a/.env", "/work/b/.env"] });
    expect(state().dragActive).toBe(false);
    await settle();
    expect(bridge.calls.slice(1)).toEqual([["prepare_import_target", { request: { path: "/work/a/.env", kind: "auto" } }]]);
    expect(state().pendingImportTarget).toMatchObject({ target: { kind: "env_file" }, import_source: "drag_drop" });
  });

  it("a drop or a pick the shell refused shows the shell's text and prepares nothing", async () => {
    const text = "path contains non-UTF-8 characters";
    await startStore(UNLOCKED);
    bridge.emit("drag-drop", { type: "drop", paths: [], refused: text });
    await settle();
    expect(state()).toMatchObject({ notice: text, noticeKind: "error", dragActive: false });
    state().clearNotice();
    bridge.fail("dialog:open", text);
    await state().openEnvFile();
    expect(state()).toMatchObject({ notice: text, noticeKind: "error" });
    expect(bridge.names()).not.toContain("prepare_import_target");
  });

  it("imports into an open workspace and shows the imported project with its focused file", async () => {
    bridge.reply("analytics_enabled", true);
    bridge.reply("analytics:track_event", null);
    await startStore(UNLOCKED);
    bridge.reply("dialog:open", "/work/c");
    bridge.reply("prepare_import_target", { target: { path: "/work/c", kind: "folder" }, root_path: "/work/c", focus_relative_path: null });
    bridge.reply("import_target", { detail: detail("c"), focused_env_file_id: "c-local", was_existing: false });
    bridge.reply("list_projects", [project("c"), project("a"), project("b")]);
    await state().openProjectFolder();
    await settle();
    expect(state()).toMatchObject({
      selectedProjectId: "c",
      selectedEnvFileId: "c-local",
      notice: "Project imported and encrypted.",
      noticeKind: "success",
    });
    expect(bridge.calls.find(([n]) => n === "analytics:track_event")?.[1]).toEqual({
      name: "project_imported",
      props: { schema_version: "v1", import_source: "folder", was_existing: "no" },
    });
    // The imported project's detail is loaded once more, so that the core
    // watches its folder rather than the one selected before.
    const afterImport = bridge.calls.slice(bridge.names().indexOf("import_target"));
    expect(afterImport.filter(([n]) => n === "get_project_detail")).toEqual([["get_project_detail", { projectId: "c" }]]);
    expect(state().detail?.project.id).toBe("c");
    bridge.reply("rescan_project", { ...NO_CHANGE, added: [".env.test"] });
    bridge.emit("project-changed", { project_id: "c" });
    await settle();
    expect(state().notice).toBe("Project files changed on disk — reloaded.");
  });

  it("a search hit opens its project, env file and key", async () => {
    await startStore(UNLOCKED);
    bridge.reply("search_env_keys", [
      { project_id: "b", project_name: "b", env_file_id: "b-local", relative_path: ".env.local", key_name: "API_URL", line_number: 1, status: "present" },
    ]);
    expect(await state().globalSearch("   ")).toEqual([]);
    const hits = await state().globalSearch(" api ");
    expect(bridge.calls.find(([n]) => n === "search_env_keys")?.[1]).toEqual({ query: " api " });
    await state().focusSearchResult(hits[0]);
    expect(state()).toMatchObject({ selectedProjectId: "b", selectedEnvFileId: "b-local", envFilter: "API_URL", globalSearchResults: [] });
    expect(state().detail?.project.id).toBe("b");
  });

  it("a file tool selects the created file, or the source when the core normalised the path", async () => {
    await startStore(UNLOCKED);
    bridge.reply("create_env_file_from_existing", detail("a", [envFile("a-env", ".env"), envFile("a-copy", "sub/.env.copy")]));
    expect(await state().createEnvFileFromExisting("a-env", "sub\\.env.copy")).toBeNull();
    expect(state()).toMatchObject({ selectedEnvFileId: "a-env", notice: "Created sub\\.env.copy." });
    expect(await state().createEnvFileFromExisting("a-env", "sub/.env.copy")).toBeNull();
    expect(state().selectedEnvFileId).toBe("a-copy");

    bridge.fail("add_missing_keys_from_example", "env file on disk was modified externally; please reload or rescan first");
    // The write answers the failure's text, as the notice shows it.
    expect(await state().addMissingKeysFromExample("a-env", "a-copy", "placeholder")).toBe(
      "env file on disk was modified externally; please reload or rescan first",
    );
    expect(state()).toMatchObject({
      notice: "env file on disk was modified externally; please reload or rescan first",
      noticeKind: "error",
      selectedEnvFileId: "a-copy",
    });
  });
});

describe("the copies a scan kept of files only the workspace held", () => {
  const KEPT = [{ relative_path: ".env", kept_path: ".env.bundle" }];
  const KEPT_TEXT = ".env on disk differs from the workspace; its values are kept in .env.bundle.";
  const withKept = (next: ProjectDetail): ProjectDetail => ({ ...next, kept: KEPT });

  // Each way the window learns of a copy, and the notice it shows then.
  it.each<[string, () => Promise<unknown>, string, string]>([
    ["Rescan Disk", () => {
      bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"], added: [".env.bundle"], kept: KEPT });
      return state().rescanProject();
    }, `Rescan: 1 added, 1 modified, 0 removed, 1 unchanged. ${KEPT_TEXT}`, "success"],
    ["the reload after an external change", async () => {
      bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"], kept: KEPT });
      bridge.emit("project-changed", { project_id: "a" });
    }, `Project files changed on disk — reloaded. ${KEPT_TEXT}`, "info"],
    ["the reload after an external change with an edit open", async () => {
      state().setEditingEntry({ id: "e1", value: "typed" });
      bridge.reply("rescan_project", { ...NO_CHANGE, modified: [".env"], kept: KEPT });
      bridge.emit("project-changed", { project_id: "a" });
    }, `External change detected while editing. Local edit reset to latest file content. ${KEPT_TEXT}`, "error"],
    ["a comparison run that rescanned the shown project", async () => {
      bridge.emit("projects-compared", {
        run: 1,
        rescanned: ["a", "b"],
        kept: [
          { project_id: "a", ...KEPT[0] },
          { project_id: "b", relative_path: "api/.env", kept_path: "api/.env.bundle-2" },
        ],
      });
    }, `Project files changed on disk — reloaded. ${KEPT_TEXT} name-b: api/.env on disk differs from the workspace; its values are kept in api/.env.bundle-2.`, "info"],
    ["a comparison run that rescanned another project", async () => {
      bridge.emit("projects-compared", { run: 1, rescanned: ["b"], kept: [{ project_id: "b", ...KEPT[0] }] });
    }, `name-b: ${KEPT_TEXT}`, "info"],
    ["a new-file tool's reply", () => {
      bridge.reply("create_env_file_from_example", withKept(detail("a")));
      return state().createEnvFileFromExample("a-env", ".env.local", "empty");
    }, `Created .env.local. ${KEPT_TEXT}`, "success"],
    ["an import's reply", async () => {
      bridge.reply("prepare_import_target", { target: { path: "/work/a", kind: "folder" }, root_path: "/work/a", focus_relative_path: null });
      bridge.reply("import_target", { detail: detail("a"), focused_env_file_id: null, was_existing: true, kept: KEPT });
      await state().handleImportTarget({ path: "/work/a", kind: "folder" });
    }, `Project already imported. ${KEPT_TEXT}`, "success"],
  ])("%s names both paths after what the window says already", async (_way, happen, notice, noticeKind) => {
    await startStore(UNLOCKED);
    await happen();
    await settle();
    expect(state()).toMatchObject({ notice, noticeKind });
  });

  it("a reply without copies, or with a list the window cannot read, says nothing more", async () => {
    await startStore(UNLOCKED);
    for (const kept of [[], undefined, "bad", [{ relative_path: ".env" }]]) {
      bridge.reply("rescan_project", { ...NO_CHANGE, kept });
      await state().rescanProject();
      expect(state().notice).toBe("Rescan: 0 added, 0 modified, 0 removed, 1 unchanged.");
    }
    // A rescan that changed nothing but kept a copy still reloads and says so.
    bridge.reply("rescan_project", { ...NO_CHANGE, kept: KEPT });
    bridge.emit("project-changed", { project_id: "a" });
    await settle();
    expect(state().notice).toBe(`Project files changed on disk — reloaded. ${KEPT_TEXT}`);
  });
});

describe("a selected env file that a new detail no longer lists", () => {
  // A kept copy that only the workspace holds, beside the files on disk.
  const FILES = [
    envFile("a-example", ".env.example"),
    envFile("a-env", ".env"),
    envFile("a-bundle", ".env.bundle"),
    envFile("a-api", "api/.env"),
  ];
  const without = (...gone: string[]) => detail("a", FILES.filter((file) => !gone.includes(file.id)));

  it.each<[string, (next: ProjectDetail) => Promise<unknown>, string]>([
    ["the delete of its last key", (next) => {
      bridge.reply("delete_env_entry", next);
      return state().deleteEntry("last-key");
    }, "Key deleted."],
    ["a reorder's reply", (next) => {
      bridge.reply("reorder_env_entries", next);
      return state().reorderEntries("a-bundle", []);
    }, "Keys reordered."],
    ["the reload after an external change", async (next) => {
      bridge.reply("rescan_project", { ...NO_CHANGE, removed: [".env.bundle"] });
      bridge.reply("get_project_detail", next);
      bridge.emit("project-changed", { project_id: "a" });
    }, "Project files changed on disk — reloaded."],
  ])("after %s gives the selection to the first file in display order", async (_how, takeIn, notice) => {
    bridge.reply("get_project_detail", detail("a", FILES));
    await startStore(UNLOCKED);
    state().setSelectedEnvFileId("a-bundle");

    await takeIn(without("a-bundle"));
    await settle();
    expect(state().notice).toBe(notice);
    expect(state().selectedEnvFileId).toBe("a-example");
    expect(state().activeEnvFile?.id).toBe("a-example");
    expect(state().sortedEnvFiles.map((file) => file.id)).toEqual(["a-example", "a-env", "a-api"]);
  });

  it("keeps a selection that is still listed, and holds none once no file is left", async () => {
    bridge.reply("get_project_detail", detail("a", FILES));
    await startStore(UNLOCKED);
    state().setSelectedEnvFileId("a-env");
    bridge.reply("delete_env_entry", without("a-bundle"));
    await state().deleteEntry("kept-copy-key");
    expect(state().selectedEnvFileId).toBe("a-env");

    bridge.reply("delete_env_entry", detail("a", []));
    await state().deleteEntry("the-last-key");
    expect(state()).toMatchObject({ selectedEnvFileId: null, activeEnvFile: null, sortedEnvFiles: [] });
  });
});

describe("the missing-keys tool", () => {
  const keyed = (keys: string[]) =>
    detail("a", [
      envFileDetail(".env.example", { id: "a-example", entries: [maskedEntry("a-example", "API_KEY"), maskedEntry("a-example", "PORT")] }),
      envFileDetail(".env", { id: "a-env", entries: keys.map((key) => maskedEntry("a-env", key)) }),
    ]);

  it.each<[string, string[], string[], string, string]>([
    ["that added keys", ["API_KEY"], ["API_KEY", "PORT"], "Missing keys added.", "success"],
    ["that added none", ["API_KEY", "PORT"], ["API_KEY", "PORT"], "No key is missing: .env already has every key of .env.example.", "info"],
    ["that added none, the key set shown being out of date", ["PORT", "API_KEY", "OTHER"], ["API_KEY", "PORT"], "No key is missing: .env already has every key of .env.example.", "info"],
  ])("says what a run %s did, by the target's keys before and after", async (_run, before, after, notice, noticeKind) => {
    bridge.reply("get_project_detail", keyed(before));
    await startStore(UNLOCKED);
    bridge.reply("add_missing_keys_from_example", keyed(after));
    expect(await state().addMissingKeysFromExample("a-example", "a-env", "empty")).toBeNull();
    expect(state()).toMatchObject({ notice, noticeKind, selectedEnvFileId: "a-env" });
  });
});
