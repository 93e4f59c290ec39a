import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { ThemeProvider } from "../../components/theme";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import { TooltipProvider } from "../../components/ui/tooltip";
import { setupTexts } from "../../i18n";
import type { ProjectSummary } from "../../lib/types";
import type { AppState, NoticeKind, UpdateFeed, UpdateStatus } from "../../state";
import { AppShell } from "./AppShell";

beforeAll(() => {
  setupTexts();
  // The test page lays nothing out; a focused project row asks to be in view.
  Element.prototype.scrollIntoView ??= () => {};
});
afterEach(cleanup);

const project = (id: string, name: string, root_path = `/work/${name}`): ProjectSummary => ({
  id,
  name,
  root_path,
  env_file_count: 2,
  key_count: 5,
  health_issue_count: 0,
  last_scanned_at: null,
});

function fakeState(overrides: Partial<AppState> = {}): AppState {
  const projects = overrides.projects ?? [project("p1", "shop"), project("p2", "api")];
  const selectedProjectId = overrides.selectedProjectId === undefined ? "p1" : overrides.selectedProjectId;
  return {
    projects,
    selectedProjectId,
    selectedProject: projects.find((p) => p.id === selectedProjectId) ?? null,
    globalSearchResults: [],
    notice: "",
    noticeKind: "" as NoticeKind,
    busy: false,
    setSelectedProjectId: vi.fn(),
    openProjectFolder: vi.fn(async () => {}),
    openEnvFile: vi.fn(async () => {}),
    lock: vi.fn(async () => {}),
    refreshProjects: vi.fn(async () => {}),
    rescanChangedProjects: vi.fn(async () => {}),
    deleteProject: vi.fn(async () => {}),
    globalSearch: vi.fn(async () => []),
    focusSearchResult: vi.fn(async () => {}),
    clearNotice: vi.fn(),
    ...overrides,
  } as unknown as AppState;
}

function mount(state: AppState, status: UpdateStatus = "idle", feed: UpdateFeed = "present") {
  const updater = { status, feed, checkForUpdate: vi.fn(async () => {}) };
  const view = render(
    <ThemeProvider>
      <TooltipProvider>
        <AppShell state={state} updater={updater}>
          <p>main content</p>
        </AppShell>
      </TooltipProvider>
    </ThemeProvider>,
  );
  return { updater, view };
}

describe("project sidebar", () => {
  it("lists the projects with their counts and selects only another one", async () => {
    const user = userEvent.setup();
    const state = fakeState();
    mount(state);
    expect(screen.getByTestId("project-p1")).toHaveTextContent("shop2 files, 5 keys");
    expect(screen.getByTestId("project-p1")).toHaveAttribute("aria-current", "true");
    await user.click(screen.getByTestId("project-p1"));
    expect(state.setSelectedProjectId).not.toHaveBeenCalled();
    await user.click(screen.getByTestId("project-p2"));
    expect(state.setSelectedProjectId).toHaveBeenCalledWith("p2");
  });

  it("deletes the row's project after confirmation, whichever is selected, and cancelling does nothing", async () => {
    const user = userEvent.setup();
    const state = fakeState();
    mount(state);

    await user.click(screen.getByTestId("delete-project-p2"));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveTextContent('This will remove "api" from your workspace. This action cannot be undone.');
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(state.deleteProject).not.toHaveBeenCalled();
    expect(screen.getByTestId("delete-project-p2")).toHaveFocus();

    await user.click(screen.getByTestId("delete-project-p2"));
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(state.deleteProject).toHaveBeenCalledWith("p2");
    expect(state.setSelectedProjectId).not.toHaveBeenCalled();
  });

  it.each([
    // the listed projects, the one deleted, where the focus ends
    [["p1", "p2", "p3"], "p2", "project-p3"],
    [["p1", "p2", "p3"], "p3", "project-p2"],
    [["p1"], "p1", "import-folder"],
  ])("of %j, deleting %s leaves the focus on %s", async (ids, deleted, focused) => {
    const user = userEvent.setup();
    function Shell() {
      const [projects, setProjects] = useState(ids.map((id) => project(id, `name-${id}`)));
      const deleteProject = async (id?: string) => setProjects((list) => list.filter((p) => p.id !== id));
      return <AppShell state={fakeState({ projects, deleteProject })} updater={{ status: "idle", feed: "absent", checkForUpdate: vi.fn() }} />;
    }
    render(
      <ThemeProvider>
        <TooltipProvider>
          <Shell />
        </TooltipProvider>
      </ThemeProvider>,
    );
    await user.click(screen.getByTestId(`delete-project-${deleted}`));
    await user.keyboard("{Tab}{Enter}");
    await vi.waitFor(() => expect(screen.queryByTestId(`delete-project-${deleted}`)).not.toBeInTheDocument());
    await vi.waitFor(() => expect(screen.getByTestId(focused)).toHaveFocus());
  });

  it("confirms the next deletion while an earlier one still runs", async () => {
    const user = userEvent.setup();
    let finish!: () => void;
    const state = fakeState({ deleteProject: vi.fn(() => new Promise<void>((resolve) => (finish = resolve))) });
    mount(state);
    for (const id of ["p2", "p1"]) {
      await user.click(screen.getByTestId(`delete-project-${id}`));
      await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
      expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    }
    expect(vi.mocked(state.deleteProject).mock.calls).toEqual([["p2"], ["p1"]]);
    finish();
  });

  it("runs lock, imports and refreshes, whether or not a command is running", async () => {
    const user = userEvent.setup();
    const state = fakeState({ busy: true });
    mount(state);
    await user.click(screen.getByTestId("lock-workspace"));
    await user.click(screen.getByTestId("import-folder"));
    await user.click(screen.getByTestId("import-env-file"));
    await user.click(screen.getByTestId("refresh-projects-sidebar"));
    await user.click(screen.getByTestId("refresh-projects"));
    expect(state.lock).toHaveBeenCalledTimes(1);
    expect(state.openProjectFolder).toHaveBeenCalledTimes(1);
    expect(state.openEnvFile).toHaveBeenCalledTimes(1);
    // Both refresh buttons ask for the comparison of every project.
    expect(state.rescanChangedProjects).toHaveBeenCalledTimes(2);
  });

  it("shows both refresh buttons working while the comparison of the projects runs", () => {
    mount(fakeState({ comparingProjects: true }));
    for (const id of ["refresh-projects", "refresh-projects-sidebar"]) {
      // Still pressable: the focus stays on it, and a press asks again.
      expect(screen.getByTestId(id)).toBeEnabled();
      expect(screen.getByTestId(id)).toHaveAttribute("aria-busy", "true");
    }
  });

  // The sidebar is drawn anew by each unlock; the list comes in after it.
  it.each<[string, boolean, boolean, string]>([
    // case, list in at first, a key pressed before the list came, focus then
    ["the list comes later", false, false, "project-p2"],
    ["the list is in already", true, false, "project-p2"],
    ["a key was pressed before the list came", false, true, "import-folder"],
  ])("after an unlock (%s) the focus is on the shown project's row, else Folder", (_case, listedAtFirst, keyBefore, focusThen) => {
    const listed = { projects: [project("p1", "shop"), project("p2", "api")], selectedProjectId: "p2" };
    const empty = { projects: [], selectedProjectId: null };
    const { updater, view } = mount(fakeState(listedAtFirst ? listed : empty));
    expect(document.activeElement).toBe(screen.getByTestId(listedAtFirst ? "project-p2" : "import-folder"));
    if (keyBefore) window.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift" }));
    view.rerender(
      <ThemeProvider>
        <TooltipProvider>
          <AppShell state={fakeState(listed)} updater={updater}>
            <p>main content</p>
          </AppShell>
        </TooltipProvider>
      </ThemeProvider>,
    );
    expect(document.activeElement).toBe(screen.getByTestId(focusThen));
  });

  it("shows names from disk as text", () => {
    mount(fakeState({ projects: [project("p1", '<img src=x onerror="alert(1)">')] }));
    expect(screen.getByTestId("project-p1").querySelector("img")).toBeNull();
    expect(screen.getByTestId("header-title")).toHaveTextContent('<img src=x onerror="alert(1)">');
  });
});

describe("header", () => {
  it("shows where the user is, or the fallbacks without a selected project", () => {
    const { view } = mount(fakeState({ projects: [project("p1", "shop", "\\\\?\\C:\\work\\shop")] }));
    expect(screen.getByTestId("header-path")).toHaveTextContent("C:/work/shop");
    expect(screen.getByTestId("header-title")).toHaveTextContent("shop");
    view.unmount();
    mount(fakeState({ selectedProjectId: null }));
    expect(screen.getByTestId("header-path")).toHaveTextContent("No project selected");
    expect(screen.getByTestId("header-title")).toHaveTextContent("Import project to begin");
  });

  it.each([
    ["idle", false, false],
    ["checking", true, true],
    ["available", false, false],
    ["downloading", true, false],
    ["installing", true, false],
    ["up-to-date", false, false],
    ["failed", false, false],
  ] as const)("update check while %s: disabled %s, spinning %s", (status, disabled, spinning) => {
    mount(fakeState(), status);
    const button = screen.getByTestId("check-for-updates");
    expect(button).toHaveProperty("disabled", disabled);
    expect(button.querySelector(".animate-spin") !== null).toBe(spinning);
  });

  it.each(["unknown", "absent"] as const)("offers no update check while the feed is %s", (feed) => {
    mount(fakeState(), "idle", feed);
    expect(screen.queryByTestId("check-for-updates")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Check for updates" })).not.toBeInTheDocument();
    expect(screen.getByTestId("refresh-projects")).toBeInTheDocument();
  });
});

describe("notice bar", () => {
  it.each([
    ["error", "error"],
    ["success", "success"],
    ["info", "info"],
    ["", "info"],
  ] as const)("a %j notice has the %s look", (kind, look) => {
    mount(fakeState({ notice: "invalid passphrase", noticeKind: kind }));
    expect(screen.getByTestId("notice-bar")).toHaveAttribute("data-kind", look);
    expect(screen.getByTestId("notice-text")).toHaveTextContent("invalid passphrase");
  });

  it("stands over an open dialog and its overlay, and back in the page once the dialog has gone", () => {
    const state = fakeState({ notice: "env file is too large to write safely; limit is 1 MB", noticeKind: "error" });
    const updater = { status: "idle" as UpdateStatus, feed: "present" as UpdateFeed, checkForUpdate: vi.fn(async () => {}) };
    const shell = (open: boolean) => (
      <ThemeProvider>
        <TooltipProvider>
          <AppShell state={state} updater={updater}>
            <ConfirmDialog open={open} title="Add key" description="d" onConfirm={() => {}} />
          </AppShell>
        </TooltipProvider>
      </ThemeProvider>
    );
    const view = render(shell(false));
    const layer = () => screen.getByTestId("notice-bar").parentElement;
    expect(screen.getByTestId("notice-bar")).not.toHaveAttribute("data-over-dialogs");
    expect(layer()).not.toHaveClass("z-60");
    view.rerender(shell(true));
    expect(screen.getByTestId("notice-bar")).toHaveAttribute("data-over-dialogs", "true");
    expect(layer()).toHaveClass("z-60", "pointer-events-auto");
    view.rerender(shell(false));
    expect(screen.getByTestId("notice-bar")).not.toHaveAttribute("data-over-dialogs");
  });

  it("is hidden without a text, and its dismiss button clears the notice", async () => {
    const user = userEvent.setup();
    const state = fakeState({ notice: "Workspace unlocked.", noticeKind: "success" });
    const { view } = mount(state);
    await user.click(screen.getByRole("button", { name: "Dismiss notification" }));
    expect(state.clearNotice).toHaveBeenCalledTimes(1);
    view.unmount();
    mount(fakeState({ notice: "" }));
    expect(screen.queryByTestId("notice-bar")).not.toBeInTheDocument();
  });
});
