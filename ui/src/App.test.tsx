// The root switch as the page mounts it: the first screens are drawn from
// the page's own code at once; the unlocked workspace and the dialogs come
// with their later-loaded code and behave as before.
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { App } from "./App";
import { setupTexts } from "./i18n";
import { envFileDetail } from "./lib/testFixtures";
import type { ProjectDetail, WorkspaceStatus } from "./lib/types";
import { askWorkspaceStatusEarly } from "./state/firstStatus";
import { installFakeBridge, type FakeBridge } from "./state/testBridge";

let bridge: FakeBridge;
// The later screens' code is loaded (and, here, compiled) on first use.
const LOADED = { timeout: 20_000 };

const status = (initialized: boolean, unlocked: boolean): WorkspaceStatus => ({ initialized, unlocked, trusted_device: false });

const DETAIL: ProjectDetail = {
  project: {
    id: "p",
    name: "shop",
    root_path: "/work/shop",
    env_file_count: 1,
    key_count: 0,
    health_issue_count: 0,
    last_scanned_at: null,
  },
  env_files: [envFileDetail(".env", { id: "f", file_hash: "0123456789abcdef" })],
  health: [],
  git: [],
  snapshots: [],
};

// The page's layout is not computed here: nothing is resized.
class NoResizes {
  observe() {}
  disconnect() {}
}

beforeEach(() => {
  setupTexts();
  vi.stubGlobal("ResizeObserver", NoResizes);
  // Nor scrolled: a focused project row asks to be in view.
  Element.prototype.scrollIntoView ??= () => {};
  bridge = installFakeBridge();
  bridge.reply("analytics_enabled", false);
  bridge.reply("app:version", "2.0.1");
  bridge.reply("updater:check", null);
  bridge.reply("list_projects", [DETAIL.project]);
  bridge.reply("get_project_detail", DETAIL);
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

it("draws the unlock screen of a locked workspace without waiting for other code", async () => {
  bridge.reply("workspace_status", status(true, false));
  render(<App />);
  await act(async () => {});
  expect(screen.getByTestId("unlock-screen")).toBeInTheDocument();
  expect(screen.queryByTestId("app-shell")).toBeNull();
});

it("draws the screen of a status asked early and in before the first render, never the import screen", async () => {
  bridge.reply("workspace_status", status(true, false));
  askWorkspaceStatusEarly();
  await act(async () => {});
  const shown: string[] = [];
  const seen = new MutationObserver(() => {
    for (const id of ["import-screen", "unlock-screen"]) if (document.querySelector(`[data-testid="${id}"]`)) shown.push(id);
  });
  seen.observe(document.body, { childList: true, subtree: true });
  render(<App />);
  expect(screen.getByTestId("unlock-screen")).toBeInTheDocument();
  await act(async () => {});
  seen.disconnect();
  expect(new Set(shown)).toEqual(new Set(["unlock-screen"]));
  expect(bridge.names().filter((name) => name === "workspace_status")).toHaveLength(1);
});

it("shows an open workspace's app shell and dashboard once their code is in", async () => {
  bridge.reply("workspace_status", status(true, true));
  render(<App />);
  expect(await screen.findByTestId("dashboard-view", {}, LOADED)).toBeInTheDocument();
  expect(screen.getByTestId("app-shell")).toBeInTheDocument();
  expect(screen.getByTestId("active-file")).toHaveTextContent(".env");
}, 30_000);

it("opens the create-workspace dialog for a dropped folder, closes it and opens it again", async () => {
  bridge.reply("workspace_status", status(false, false));
  bridge.reply("prepare_import_target", { target: { path: "/work/shop", kind: "folder" }, root_path: "/work/shop", focus_relative_path: null });
  render(<App />);
  await act(async () => {});
  expect(screen.getByTestId("import-screen")).toBeInTheDocument();
  const drop = () => act(async () => bridge.emit("drag-drop", { type: "drop", paths: ["/work/shop"] }));
  await drop();
  expect(await screen.findByRole("dialog", {}, LOADED)).toHaveTextContent("Create encrypted workspace");
  fireEvent.click(screen.getByRole("button", { name: "Cancel import" }));
  await act(async () => {});
  expect(screen.queryByRole("dialog")).toBeNull();
  await drop();
  expect(await screen.findByRole("dialog", {}, LOADED)).toHaveTextContent("/work/shop");
}, 30_000);
