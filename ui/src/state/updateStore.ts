// The update flow of the page: a silent check once at start, manual checks,
// and the download and install of an offered update followed by a restart.
// One operation at a time; a request while one runs is ignored. A build
// without an update feed answers the first check at once that it has none:
// from then on nothing checks, and nothing offers a check.
import { reportError } from "../lib/reporting";
import { createStoreCell, type StartableStore } from "./startedStore";
import type { UpdateState, UpdateStatus } from "./types";
import {
  NoUpdateFeed,
  shellUpdater,
  UPDATE_CHECK_TIMEOUT_MS,
  type DownloadEvent,
  type ShellUpdate,
  type UpdaterShell,
} from "./updateShell";

export const CHECK_OPERATION = "updater.check";
export const INSTALL_OPERATION = "updater.install";

type UpdateFields = Omit<UpdateState, "downloadPercent" | "checkForUpdate" | "installUpdate" | "closeDialog">;

const INITIAL_FIELDS: UpdateFields = {
  status: "idle",
  feed: "unknown",
  currentVersion: "",
  nextVersion: "",
  releaseNotes: "",
  downloadedBytes: 0,
  totalBytes: null,
  dialogOpen: false,
};

/** The share downloaded, 0 to 100, or none while the size is not known. */
export function downloadPercent(downloadedBytes: number, totalBytes: number | null): number | null {
  if (typeof totalBytes !== "number" || !(totalBytes > 0)) return null;
  return Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
}

/** `start` runs the silent check, once per store; there is nothing to end. */
export type UpdateStore = StartableStore<UpdateState>;

export function createUpdateStore(shell: UpdaterShell = shellUpdater): UpdateStore {
  let fields = INITIAL_FIELDS;
  let offered: ShellUpdate | null = null;
  let inFlight = false;
  let silentCheckRan = false;

  function set(patch: Partial<UpdateFields>): void {
    fields = { ...fields, ...patch };
    cell.set(buildSnapshot());
    cell.notify();
  }

  async function check(manual: boolean): Promise<void> {
    if (inFlight || !shell.available() || fields.feed === "absent") return;
    inFlight = true;
    set(manual ? { dialogOpen: true, status: "checking" } : { status: "checking" });
    try {
      set({ currentVersion: await shell.appVersion() });
      const update = await shell.check(UPDATE_CHECK_TIMEOUT_MS);
      offered = update;
      if (update) {
        set({
          feed: "present",
          status: "available",
          nextVersion: String(update.version),
          releaseNotes: typeof update.body === "string" ? update.body : "",
          dialogOpen: true,
        });
      } else {
        set({ feed: "present", status: "up-to-date", nextVersion: "", releaseNotes: "" });
      }
    } catch (failure) {
      if (failure instanceof NoUpdateFeed) {
        // What the build is, not a failure: nothing to report or show.
        set({ feed: "absent", status: "idle", dialogOpen: false });
        return;
      }
      console.error("Failed to check for an Keyloft update", failure);
      reportError(failure, CHECK_OPERATION);
      // Any other failure is not the build saying it has no feed (a feed
      // that could not be reached, say): a check is offered again.
      set(manual ? { feed: "present", status: "failed" } : { feed: "present", status: "failed", dialogOpen: false });
    } finally {
      inFlight = false;
    }
  }

  function follow(event: DownloadEvent): void {
    switch (event.event) {
      case "Started": {
        const length = event.data?.contentLength;
        set({ totalBytes: typeof length === "number" ? length : null });
        break;
      }
      case "Progress":
        set({ downloadedBytes: fields.downloadedBytes + (Number(event.data?.chunkLength) || 0) });
        break;
      case "Finished":
        set({ status: "installing" });
        break;
    }
  }

  async function installUpdate(): Promise<void> {
    const update = offered;
    if (!update || inFlight || !shell.available()) return;
    inFlight = true;
    set({ downloadedBytes: 0, totalBytes: null, status: "downloading" });
    try {
      await shell.downloadAndInstall(update, follow);
      set({ status: "installing" });
      // The mark stays set: the process is about to end.
      await shell.restart();
    } catch (failure) {
      console.error("Failed to install the Keyloft update", failure);
      reportError(failure, INSTALL_OPERATION);
      set({ status: "failed" });
      inFlight = false;
    }
  }

  const BUSY: ReadonlySet<UpdateStatus> = new Set(["downloading", "installing"]);

  const operations = {
    checkForUpdate: () => check(true),
    installUpdate,
    closeDialog: () => {
      if (!BUSY.has(fields.status)) set({ dialogOpen: false });
    },
  };

  function buildSnapshot(): UpdateState {
    return { ...fields, downloadPercent: downloadPercent(fields.downloadedBytes, fields.totalBytes), ...operations };
  }
  const cell = createStoreCell(buildSnapshot());

  return {
    getState: cell.getState,
    subscribe: cell.subscribe,
    start() {
      if (!silentCheckRan) {
        silentCheckRan = true;
        void check(false);
      }
      return () => {};
    },
  };
}
