// The update flow against a scripted fake of the shell's updater.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setErrorSink } from "../lib/reporting";
import { installFakeBridge } from "./testBridge";
import { NO_UPDATE_FEED_TEXT, NoUpdateFeed, shellUpdater, type DownloadEvent, type ShellUpdate, type UpdaterShell } from "./updateShell";
import { createUpdateStore, downloadPercent, type UpdateStore } from "./updateStore";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

// Each check and install waits until the test settles it.
function fakeShell() {
  const checks: Deferred<ShellUpdate | null>[] = [];
  const installs: { update: ShellUpdate; emit: (e: DownloadEvent) => void; done: Deferred<void> }[] = [];
  const shell: UpdaterShell & { inside: boolean } = {
    inside: true,
    available: () => shell.inside,
    appVersion: vi.fn(async () => "2.0.1"),
    check: vi.fn((timeoutMs: number) => {
      expect(timeoutMs).toBe(15_000);
      const next = deferred<ShellUpdate | null>();
      checks.push(next);
      return next.promise;
    }),
    downloadAndInstall: vi.fn((update: ShellUpdate, emit: (e: DownloadEvent) => void) => {
      const done = deferred<void>();
      installs.push({ update, emit, done });
      return done.promise;
    }),
    restart: vi.fn(async () => {}),
  };
  return { shell, checks, installs };
}

const OFFER: ShellUpdate = { version: "2.1.0", body: "Faster search.\n\nFixes." };

let fake: ReturnType<typeof fakeShell>;
let store: UpdateStore;
let reported: [string, string][];
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const state = () => store.getState();

beforeEach(() => {
  reported = [];
  setErrorSink((error, operation) => reported.push([error.message, operation]));
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake = fakeShell();
  store = createUpdateStore(fake.shell);
});

afterEach(() => setErrorSink(null));

describe("the silent check at start", () => {
  it("opens the dialog by itself when an update is offered", async () => {
    store.start();
    expect(state()).toMatchObject({ status: "checking", dialogOpen: false });
    await flush();
    fake.checks[0].resolve(OFFER);
    await flush();
    expect(state()).toMatchObject({
      status: "available",
      dialogOpen: true,
      currentVersion: "2.0.1",
      nextVersion: "2.1.0",
      releaseNotes: "Faster search.\n\nFixes.",
    });
  });

  it("shows nothing when the feed cannot be reached, and reports once with its operation", async () => {
    store.start();
    store.start();
    await flush();
    fake.checks[0].reject("error sending request");
    await flush();
    await flush();
    expect(fake.checks).toHaveLength(1);
    expect(state()).toMatchObject({ status: "failed", dialogOpen: false });
    expect(reported).toEqual([["error sending request", "updater.check"]]);
    expect(console.error).toHaveBeenCalledWith("Failed to check for an Keyloft update", "error sending request");
  });

  it("does nothing outside the desktop shell", async () => {
    fake.shell.inside = false;
    store.start();
    await state().checkForUpdate();
    expect(fake.shell.check).not.toHaveBeenCalled();
    expect(state().status).toBe("idle");
  });
});

describe("a build without an update feed", () => {
  it("answers the first check that it has none: no status, no dialog, no report, and no check after it", async () => {
    store.start();
    await flush();
    expect(state().feed).toBe("unknown");
    fake.checks[0].reject(new NoUpdateFeed());
    await flush();
    expect(state()).toMatchObject({ feed: "absent", status: "idle", dialogOpen: false });
    expect(reported).toEqual([]);
    expect(console.error).not.toHaveBeenCalled();

    await state().checkForUpdate();
    expect(fake.shell.check).toHaveBeenCalledTimes(1);
    expect(state()).toMatchObject({ status: "idle", dialogOpen: false });
  });

  it.each([
    ["an answer", (check: Deferred<ShellUpdate | null>) => check.resolve(null)],
    ["an offer", (check: Deferred<ShellUpdate | null>) => check.resolve(OFFER)],
    ["a feed that cannot be reached", (check: Deferred<ShellUpdate | null>) => check.reject("error sending request")],
  ])("a build with one is known by %s", async (_what, answer) => {
    store.start();
    await flush();
    answer(fake.checks[0]);
    await flush();
    expect(state().feed).toBe("present");
  });

  it("is told by the shell's own text, which the shell's updater turns into NoUpdateFeed", async () => {
    const bridge = installFakeBridge();
    try {
      bridge.fail("updater:check", NO_UPDATE_FEED_TEXT);
      await expect(shellUpdater.check(15_000)).rejects.toBeInstanceOf(NoUpdateFeed);
      bridge.fail("updater:check", "the update feed could not be fetched: timed out");
      await expect(shellUpdater.check(15_000)).rejects.toBe("the update feed could not be fetched: timed out");
      bridge.reply("updater:check", null);
      await expect(shellUpdater.check(15_000)).resolves.toBeNull();
      expect(bridge.calls).toEqual([
        ["updater:check", { timeout: 15_000 }],
        ["updater:check", { timeout: 15_000 }],
        ["updater:check", { timeout: 15_000 }],
      ]);
    } finally {
      bridge.uninstall();
    }
  });
});

describe("manual checks", () => {
  it("opens the dialog at once and keeps it open when up to date", async () => {
    const checking = state().checkForUpdate();
    expect(state()).toMatchObject({ status: "checking", dialogOpen: true });
    await flush();
    fake.checks[0].resolve(null);
    await checking;
    expect(state()).toMatchObject({ status: "up-to-date", dialogOpen: true, currentVersion: "2.0.1", nextVersion: "" });
  });

  it("never runs two checks at once; Escape during a check closes, an offer opens again", async () => {
    store.start();
    void state().checkForUpdate();
    await flush();
    expect(fake.checks).toHaveLength(1);
    state().closeDialog();
    expect(state().dialogOpen).toBe(false);
    await flush();
    fake.checks[0].resolve(OFFER);
    await flush();
    expect(state()).toMatchObject({ status: "available", dialogOpen: true });
  });

  it("a failed manual check keeps the dialog open; trying again checks with it open", async () => {
    const first = state().checkForUpdate();
    await flush();
    fake.checks[0].reject(new Error("timed out"));
    await first;
    expect(state()).toMatchObject({ status: "failed", dialogOpen: true });
    void state().checkForUpdate();
    expect(state()).toMatchObject({ status: "checking", dialogOpen: true });
    await flush();
    expect(fake.checks).toHaveLength(2);
  });
});

describe("install", () => {
  async function offered() {
    const check = state().checkForUpdate();
    await flush();
    fake.checks[0].resolve(OFFER);
    await check;
  }

  it("follows the download, installs, restarts, and keeps the dialog open throughout", async () => {
    await offered();
    const install = state().installUpdate();
    expect(state()).toMatchObject({ status: "downloading", downloadedBytes: 0, totalBytes: null, downloadPercent: null });
    const { update, emit, done } = fake.installs[0];
    expect(update).toBe(OFFER);
    emit({ event: "Started", data: { contentLength: 1000 } });
    emit({ event: "Progress", data: { chunkLength: 333 } });
    emit({ event: "Progress", data: { chunkLength: 2 } });
    expect(state()).toMatchObject({ downloadedBytes: 335, totalBytes: 1000, downloadPercent: 34 });
    state().closeDialog();
    expect(state().dialogOpen).toBe(true);
    void state().checkForUpdate();
    await flush();
    expect(fake.checks).toHaveLength(1);
    emit({ event: "Finished" });
    expect(state().status).toBe("installing");
    state().closeDialog();
    expect(state().dialogOpen).toBe(true);
    done.resolve();
    await install;
    expect(fake.shell.restart).toHaveBeenCalledTimes(1);
    // The process is ending: nothing more starts.
    await state().installUpdate();
    expect(fake.installs).toHaveLength(1);
  });

  it("a download of unknown size has no percent; a failure reports and allows another try", async () => {
    await offered();
    const install = state().installUpdate();
    fake.installs[0].emit({ event: "Started", data: {} });
    fake.installs[0].emit({ event: "Progress", data: { chunkLength: 50 } });
    expect(state()).toMatchObject({ totalBytes: null, downloadPercent: null, downloadedBytes: 50 });
    fake.installs[0].done.reject("signature mismatch");
    await install;
    expect(state()).toMatchObject({ status: "failed", dialogOpen: true });
    expect(reported).toEqual([["signature mismatch", "updater.install"]]);
    expect(console.error).toHaveBeenCalledWith("Failed to install the Keyloft update", "signature mismatch");
    state().closeDialog();
    expect(state().dialogOpen).toBe(false);
    void state().installUpdate();
    expect(fake.installs).toHaveLength(2);
  });

  it("does nothing without an offered update", async () => {
    await state().installUpdate();
    expect(fake.shell.downloadAndInstall).not.toHaveBeenCalled();
  });
});

it.each([
  [0, null, null],
  [10, 0, null],
  [1, 200, 1], // 0.5 % rounds up
  [1, 300, 0],
  [335, 1000, 34],
  [1500, 1000, 100],
])("downloadPercent(%d, %s) is %s", (downloaded, total, expected) => {
  expect(downloadPercent(downloaded, total)).toBe(expected);
});
