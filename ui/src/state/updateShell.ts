// The shell calls of the update flow: the application's version, the
// updater's check and download-and-install, and the process restart.
import { invoke, listen } from "../lib/shell";

/** How long the updater may take to answer a check. */
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

/** An update the feed offers, as the shell's updater describes it. */
export interface ShellUpdate {
  version: string;
  /** Release notes; shown only when they are text. */
  body?: unknown;
  [member: string]: unknown;
}

/** What the updater reports while it downloads. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdaterShell {
  /** True when the page runs inside the desktop shell. */
  available(): boolean;
  appVersion(): Promise<string>;
  /** Answers the offered update, or none; rejects with `NoUpdateFeed` in a build without a feed. */
  check(timeoutMs: number): Promise<ShellUpdate | null>;
  /** Downloads and installs `update`, reporting each step to `onEvent`. */
  downloadAndInstall(update: ShellUpdate, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

/**
 * The updater's answer in a build given no update feed (the feed is a
 * setting of the program's build): it comes at once, with no request made.
 */
export const NO_UPDATE_FEED_TEXT = "the update feed could not be fetched: no update feed is configured";

/** What `check` rejects with when the build has no update feed. */
export class NoUpdateFeed extends Error {
  constructor() {
    super(NO_UPDATE_FEED_TEXT);
    this.name = "NoUpdateFeed";
  }
}

/** The event the shell sends the download's progress on. */
export const DOWNLOAD_PROGRESS_EVENT = "updater-download-progress";

export const shellUpdater: UpdaterShell = {
  available: () => typeof window !== "undefined" && window.__KEYLOFT__ !== undefined,

  appVersion: () => invoke<string>("app:version"),

  async check(timeoutMs) {
    try {
      const update = await invoke<ShellUpdate | null>("updater:check", { timeout: timeoutMs });
      return update ?? null;
    } catch (failure) {
      throw failure === NO_UPDATE_FEED_TEXT ? new NoUpdateFeed() : failure;
    }
  },

  async downloadAndInstall(update, onEvent) {
    const unlisten = await listen<DownloadEvent>(DOWNLOAD_PROGRESS_EVENT, onEvent);
    try {
      await invoke("updater:download_and_install", { update });
    } finally {
      unlisten();
    }
  },

  restart: () => invoke<void>("process:restart"),
};
