import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { useMemo, useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, onTestFinished, test, vi } from "vitest";

import { sortEnvFiles } from "../../components/env-files";
import { setupTexts } from "../../i18n";
import { envFileDetail, maskedEntry } from "../../lib/testFixtures";
import type { ComparisonResult, EnvFileDetail, HealthFinding, MaskedEnvEntry, ProjectDetail } from "../../lib/types";
import { AppStateContext, type AppState, type EditingEntry } from "../../state/appState";
import { DashboardView } from "./DashboardView";

// The page measures the view's width; the test page lays nothing out.
class NoResizes {
  observe() {}
  disconnect() {}
}

beforeAll(() => {
  setupTexts();
  vi.stubGlobal("ResizeObserver", NoResizes);
});
// The test page has no scrolling: a control focused in the entry table is
// brought into view by nothing (a test that watches the scrolling sets its own).
beforeEach(() => {
  Element.prototype.scrollIntoView ??= () => {};
});
afterEach(cleanup);

function entry(file: string, key_name: string, line_number: number, extra: Partial<MaskedEnvEntry> = {}): MaskedEnvEntry {
  return maskedEntry(file, key_name, { line_number, ...extra });
}

function envFile(relative_path: string, keys: string[], extra: Partial<EnvFileDetail> = {}): EnvFileDetail {
  return envFileDetail(relative_path, {
    file_hash: "3fa1b2c4d5e6f7a8",
    entries: keys.map((key, index) => entry(relative_path, key, index + 1)),
    ...extra,
  });
}

function finding(n: number, extra: Partial<HealthFinding> = {}): HealthFinding {
  return {
    id: `h${n}`,
    project_id: "p",
    env_file_id: null,
    key_name: null,
    severity: "warning",
    finding_type: "empty_value",
    message: `finding ${n}`,
    ...extra,
  };
}

function projectDetail(files: EnvFileDetail[], health: HealthFinding[] = []): ProjectDetail {
  return {
    project: {
      id: "p",
      name: "shop",
      root_path: "\\\\?\\C:\\work\\shop",
      env_file_count: files.length,
      key_count: files.reduce((sum, file) => sum + file.entries.length, 0),
      health_issue_count: health.length,
      last_scanned_at: null,
    },
    env_files: files,
    health,
    git: [],
    snapshots: [],
  };
}

type Operations = Partial<
  Pick<
    AppState,
    "addEntry" | "saveEdit" | "deleteEntry" | "compareSelectedEnvFiles" | "createEnvFileFromExisting" | "addMissingKeysFromExample"
  >
>;

interface HarnessProps {
  detail: ProjectDetail;
  operations?: Operations;
  plain?: Record<string, string>;
  /** The writes change the detail as the core's replies would (one file). */
  live?: boolean;
}

// The interface state as far as the dashboard reads it, with operations that
// record their calls.
function Harness({ detail: first, operations = {}, plain = {}, live = false }: HarnessProps) {
  const [detail, setDetail] = useState(first);
  const withEntries = (change: (entries: MaskedEnvEntry[]) => MaskedEnvEntry[]) => {
    setDetail((current) => projectDetail(current.env_files.map((file) => ({ ...file, entries: change(file.entries) }))));
    return null;
  };
  const liveWrites: Operations = live
    ? {
        saveEdit: async () => {
          setEditingEntry(null);
          return withEntries((entries) => [...entries]);
        },
        deleteEntry: async (id) => withEntries((entries) => entries.filter((e) => e.id !== id)),
        addEntry: async (fileId, key) => withEntries((entries) => [...entries, entry(fileId, key, entries.length + 1)]),
      }
    : {};
  operations = { ...liveWrites, ...operations };
  const [selectedEnvFileId, setSelectedEnvFileId] = useState<string | null>(null);
  const [envFilter, setEnvFilter] = useState("");
  const [editingEntry, setEditingEntry] = useState<EditingEntry | null>(null);
  const [revealedValues, setRevealed] = useState<ReadonlyMap<string, string>>(new Map());
  const [revealedExpirations, setExpirations] = useState<ReadonlyMap<string, number>>(new Map());
  const [compareMatrix, setCompareMatrix] = useState<ComparisonResult | null>(null);
  const sortedEnvFiles = useMemo(() => sortEnvFiles(detail.env_files), [detail]);
  const activeEnvFile = sortedEnvFiles.find((file) => file.id === selectedEnvFileId) ?? sortedEnvFiles[0] ?? null;
  const state = {
    detail,
    sortedEnvFiles,
    activeEnvFile,
    selectedEnvFileId,
    setSelectedEnvFileId,
    envFilter,
    setEnvFilter,
    editingEntry,
    setEditingEntry,
    revealedValues,
    revealedExpirations,
    compareMatrix,
    clearCompareMatrix: () => setCompareMatrix(null),
    reveal: async (id: string) => {
      setRevealed(new Map([[id, plain[id] ?? ""]]));
      setExpirations(new Map([[id, Date.now() + 12_000]]));
    },
    startEdit: async (id: string) => setEditingEntry({ id, value: plain[id] ?? "" }),
    rescanProject: async () => {},
    saveEdit: operations.saveEdit ?? (async () => null),
    addEntry: operations.addEntry ?? (async () => null),
    deleteEntry: operations.deleteEntry ?? (async () => null),
    compareSelectedEnvFiles: async (ids: string[]) => {
      const result = (await operations.compareSelectedEnvFiles?.(ids)) ?? null;
      setCompareMatrix(result);
      return result;
    },
    createEnvFileFromExisting: operations.createEnvFileFromExisting ?? (async () => null),
    addMissingKeysFromExample: operations.addMissingKeysFromExample ?? (async () => null),
  } as unknown as AppState;
  return (
    <AppStateContext.Provider value={state}>
      <DashboardView />
      <button type="button" data-testid="reset-edit" onClick={() => setEditingEntry(null)} />
    </AppStateContext.Provider>
  );
}

describe("file tree and findings", () => {
  test("rows are indented by depth, findings are cut to 8, a finding picks its file and key", async () => {
    const user = userEvent.setup();
    const files = [envFile(".env", ["PORT"]), envFile("api/.env.local", ["API_KEY", "MY_API_KEY_2", "HOST"]), envFile("api/config/.env.test", [])];
    const health = Array.from({ length: 10 }, (_, n) => finding(n));
    health.push(finding(10, { severity: "error", env_file_id: "api/.env.local", key_name: "API_KEY", message: "duplicate" }));
    render(<Harness detail={projectDetail(files, health)} />);

    const indent = (id: string) => screen.getByTestId(`env-file-${id}`).style.paddingLeft;
    expect([indent("api/config/.env.test"), indent("api/.env.local"), indent(".env")]).toEqual(["36px", "22px", "8px"]);
    expect(screen.getByText("Root: C:/work/shop")).toBeInTheDocument();

    expect(screen.getByTestId("findings-count")).toHaveTextContent("11");
    const listed = within(screen.getByTestId("findings-list")).getAllByRole("button");
    expect(listed).toHaveLength(8);
    expect(listed[0]).toHaveTextContent("duplicate");
    expect(listed[0]).toHaveTextContent("api/.env.local / API_KEY");
    expect(listed[1]).toHaveTextContent("Project");

    await user.click(listed[0]);
    expect(screen.getByTestId("env-filter")).toHaveValue("API_KEY");
    expect(screen.getByTestId("active-file")).toHaveTextContent("api/.env.local");
    const keys = screen.getAllByTestId(/^env-entry-/).map((row) => row.getAttribute("data-key"));
    expect(keys).toEqual(["API_KEY", "MY_API_KEY_2"]);
    expect(screen.getByTestId("active-file-summary")).toHaveTextContent("3 Keys • Hash: 3fa1b2c4d5");
  });

  test("a production file outlines the card and warns; Compare needs two files", async () => {
    const user = userEvent.setup();
    const detail = projectDetail([envFile(".env", ["A"]), envFile(".env.prod", ["A"])]);
    render(<Harness detail={detail} />);
    expect(screen.queryByTestId("production-warning")).not.toBeInTheDocument();
    expect(screen.getByTestId("open-compare")).toBeEnabled();
    await user.click(screen.getByTestId("env-file-.env.prod"));
    expect(screen.getByTestId("production-warning")).toHaveTextContent("PRODUCTION ENVIRONMENT");
    expect(screen.getByTestId("entry-card")).toHaveAttribute("data-production", "true");
    cleanup();
    render(<Harness detail={projectDetail([envFile(".env", ["A"])])} />);
    expect(screen.getByTestId("open-compare")).toBeDisabled();
  });

  test("a file that only the workspace holds reads Not on disk in its badge, its hash line and the tree, never Synced", async () => {
    const user = userEvent.setup();
    const bundled = envFile(".env", ["API_KEY", "DB_URL"], { file_hash: "", exists_on_disk: false });
    render(<Harness detail={projectDetail([bundled, envFile(".env.example", ["API_KEY"])])} />);
    await user.click(screen.getByTestId("env-file-.env"));
    expect(screen.getByTestId("approval-badge")).toHaveTextContent(/^Not on disk$/);
    expect(screen.getByTestId("active-file-summary")).toHaveTextContent(/^2 Keys • Not on disk$/);
    expect(screen.getByTestId("env-file-.env")).toHaveTextContent("2 keys • Not on disk");
    // A write waiting for its confirm says so first.
    await user.click(screen.getByTestId("delete-entry-.env:API_KEY"));
    expect(screen.getByTestId("approval-badge")).toHaveTextContent("Pending Approval");
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    expect(screen.getByTestId("approval-badge")).toHaveTextContent("Not on disk");

    // A file read from disk is synced and shows its hash.
    await user.click(screen.getByTestId("env-file-.env.example"));
    expect(screen.getByTestId("approval-badge")).toHaveTextContent("Synced");
    expect(screen.getByTestId("active-file-summary")).toHaveTextContent(/^1 Keys • Hash: 3fa1b2c4d5$/);
    expect(screen.getByTestId("env-file-.env.example")).not.toHaveTextContent("Not on disk");
  });

  test("a finding cut by the list shows whole, with its place, while it has the focus or the pointer; one that fits shows nothing more", async () => {
    const user = userEvent.setup();
    const long = finding(1, { severity: "error", message: ".env.example appears to be tracked by git" });
    render(<Harness detail={projectDetail([envFile(".env", ["A"])], [long, finding(2)])} />);
    // The test page lays nothing out: the long finding's text is made wider than its box.
    const text = screen.getAllByText(".env.example appears to be tracked by git")[0];
    Object.defineProperty(text, "scrollWidth", { configurable: true, value: 400 });
    Object.defineProperty(text, "clientWidth", { configurable: true, value: 180 });
    const cut = screen.getByTestId("finding-h1");
    expect(cut).not.toHaveAttribute("data-cut");
    await user.tab();
    while (document.activeElement !== cut) await user.tab();
    expect(cut).toHaveAttribute("data-cut");
    expect(screen.getByTestId("finding-whole-h1")).toHaveTextContent(".env.example appears to be tracked by gitProject");
    expect(screen.getByTestId("finding-whole-h1")).toHaveAttribute("aria-hidden", "true");
    await user.hover(screen.getByTestId("finding-h2"));
    expect(screen.getByTestId("finding-h2")).not.toHaveAttribute("data-cut");
  });
});

describe("entry rows", () => {
  test("a revealed value first reads 12 seconds; an edit reset elsewhere closes its confirm", async () => {
    const user = userEvent.setup();
    const detail = projectDetail([envFile(".env", ["TOKEN", "PORT"])]);
    render(<Harness detail={detail} plain={{ ".env:TOKEN": "s3cr3t<b>x</b>" }} />);
    await user.click(screen.getByTestId("reveal-entry-.env:TOKEN"));
    expect(screen.getByTestId("value-entry-.env:TOKEN")).toHaveTextContent("s3cr3t<b>x</b>");
    expect(screen.getByTestId("countdown-entry-.env:TOKEN")).toHaveTextContent("Auto-hides in 12s");

    await user.click(screen.getByTestId("edit-entry-.env:TOKEN"));
    await user.click(screen.getByTestId("save-entry-.env:TOKEN"));
    expect(screen.getByRole("alertdialog")).toHaveTextContent('Update value for key "TOKEN" in .env?');
    expect(screen.getByTestId("approval-badge")).toHaveTextContent("Pending Approval");
    // The interface state resets the edit (as after an external change).
    act(() => document.querySelector<HTMLButtonElement>('[data-testid="reset-edit"]')!.click());
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(screen.getByTestId("approval-badge")).toHaveTextContent("Synced");
  });

  test.each([
    ["the value input", "edit-value"],
    ["Save", "save-entry"],
    ["Cancel", "cancel-edit-entry"],
  ])("Escape with the focus on %s ends the edit and leaves the focus on the row's Edit", async (_where, testId) => {
    const user = userEvent.setup();
    render(<Harness detail={projectDetail([envFile(".env", ["TOKEN", "PORT"])])} plain={{ ".env:TOKEN": "old" }} />);
    await user.click(screen.getByTestId("edit-entry-.env:TOKEN"));
    screen.getByTestId(`${testId}-.env:TOKEN`).focus();
    await user.keyboard("{Escape}");
    expect(screen.queryByTestId("edit-value-.env:TOKEN")).not.toBeInTheDocument();
    expect(screen.getByTestId("value-entry-.env:TOKEN")).toHaveTextContent("********");
    expect(screen.getByTestId("edit-entry-.env:TOKEN")).toHaveFocus();
  });

  test("the edit's Cancel leaves the focus on the row's Edit; an edit ended by another row's Edit leaves it in that row's input", async () => {
    const user = userEvent.setup();
    render(<Harness detail={projectDetail([envFile(".env", ["TOKEN", "PORT"])])} />);
    await user.click(screen.getByTestId("edit-entry-.env:TOKEN"));
    await user.click(screen.getByTestId("cancel-edit-entry-.env:TOKEN"));
    expect(screen.getByTestId("edit-entry-.env:TOKEN")).toHaveFocus();
    await user.click(screen.getByTestId("edit-entry-.env:PORT"));
    await user.click(screen.getByTestId("edit-entry-.env:TOKEN"));
    expect(screen.getByTestId("edit-value-.env:TOKEN")).toHaveFocus();
  });

  test.each([
    // the Add Key that opens the row, how it is closed
    ["add-key", "{Escape}"],
    ["add-key", "cancel"],
    ["add-key-footer", "{Escape}"],
    ["add-key-footer", "cancel"],
  ])("the add row opened by %s and closed by %s gives the focus back to that button", async (opener, close) => {
    const user = userEvent.setup();
    render(<Harness detail={projectDetail([envFile(".env", ["PORT"])])} />);
    await user.click(screen.getByTestId(opener));
    expect(screen.getByTestId("add-key-name")).toHaveFocus();
    if (close === "cancel") await user.click(screen.getByTestId("add-key-cancel"));
    else await user.keyboard(close);
    expect(screen.queryByTestId("add-key-row")).not.toBeInTheDocument();
    expect(screen.getByTestId(opener)).toHaveFocus();
  });

  test("after a confirm's Cancel the focus is back on Save, and Escape ends the edit from there", async () => {
    const user = userEvent.setup();
    const saveEdit = vi.fn(async (): Promise<string | null> => null);
    render(<Harness detail={projectDetail([envFile(".env", ["TOKEN"])])} operations={{ saveEdit }} />);
    await user.click(screen.getByTestId("edit-entry-.env:TOKEN"));
    await user.click(screen.getByTestId("save-entry-.env:TOKEN"));
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    await vi.waitFor(() => expect(screen.getByTestId("save-entry-.env:TOKEN")).toHaveFocus());
    expect(screen.getByTestId("edit-value-.env:TOKEN")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByTestId("edit-value-.env:TOKEN")).not.toBeInTheDocument();
    expect(saveEdit).not.toHaveBeenCalled();
  });

  // Each row opens its input and types the value; `save` then asks to save.
  test.each([
    {
      row: "the edit row by Enter",
      open: (user: UserEvent) => user.click(screen.getByTestId("edit-entry-.env:TOKEN")),
      input: "edit-value-.env:TOKEN",
      save: (user: UserEvent) => user.keyboard("{Enter}"),
    },
    {
      row: "the edit row by Save",
      open: (user: UserEvent) => user.click(screen.getByTestId("edit-entry-.env:TOKEN")),
      input: "edit-value-.env:TOKEN",
      save: (user: UserEvent) => user.click(screen.getByTestId("save-entry-.env:TOKEN")),
    },
    {
      row: "the add row by Enter",
      open: async (user: UserEvent) => {
        await user.click(screen.getByTestId("add-key"));
        await user.type(screen.getByTestId("add-key-name"), "NEW_KEY");
      },
      input: "add-key-value",
      save: (user: UserEvent) => user.keyboard("{Enter}"),
    },
  ])("$row refuses a value the file would cut or that opens a quote before any confirm opens", async ({ open, input, save }) => {
    const user = userEvent.setup({ delay: null });
    // The add row brings its refusal into view.
    Element.prototype.scrollIntoView = vi.fn();
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    render(<Harness detail={projectDetail([envFile(".env", ["TOKEN"])])} />);
    await open(user);
    const field = screen.getByTestId(input);
    for (const [value, refusal] of [
      ["kept #cut", 'env value must not contain " #": the file would read the rest as a comment'],
      ['"kept', "env value must not open a quote that it does not close: other tools would read the lines after it as part of the value"],
      ["'kept'", "env value must not begin and end with the same quote: the file would read it without them"],
    ]) {
      await user.clear(field);
      await user.type(field, value);
      await save(user);
      expect(screen.getByRole("alert")).toHaveTextContent(refusal);
      expect(field).toHaveAttribute("aria-invalid", "true");
      expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    }

    // A '#' with no space before it is the value's own: the confirm opens.
    await user.clear(field);
    await user.type(field, "kept#whole");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    await save(user);
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });

  test("the add row refuses a malformed or existing key before sending, and a failed add keeps its confirm", async () => {
    const user = userEvent.setup();
    // Typed without the timer turn after each key, which a busy machine
    // stretches to seconds over a long script; clicks keep theirs, which lets
    // an operation's reply arrive before the next check.
    const typist = userEvent.setup({ delay: null });
    const addEntry = vi.fn(async (): Promise<string | null> => "api/.env changed on disk");
    // The refusal is brought into view (the add row stands last in a scrolling card).
    const scrolledTo = vi.fn(function (this: Element) {
      return this;
    });
    Element.prototype.scrollIntoView = scrolledTo;
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    render(<Harness detail={projectDetail([envFile("api/.env", ["PORT"])])} operations={{ addEntry }} />);
    await user.click(screen.getByTestId("add-key"));
    expect(screen.getByTestId("add-key-save")).toBeDisabled();
    await typist.type(screen.getByTestId("add-key-name"), "   ");
    expect(screen.getByTestId("add-key-save")).toBeDisabled();

    await typist.clear(screen.getByTestId("add-key-name"));
    await typist.type(screen.getByTestId("add-key-name"), "2FA-KEY{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("letters, digits and underscores");
    expect(scrolledTo.mock.contexts).toEqual([screen.getByRole("alert")]);
    await typist.clear(screen.getByTestId("add-key-name"));
    await typist.type(screen.getByTestId("add-key-name"), " PORT {Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("api/.env already has the key PORT.");
    expect(scrolledTo).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();

    await typist.clear(screen.getByTestId("add-key-name"));
    // Tab goes from the key to the value; the value keeps its blanks.
    await typist.type(screen.getByTestId("add-key-name"), "  NEW_KEY {Tab}");
    expect(screen.getByTestId("add-key-value")).toHaveFocus();
    await typist.keyboard(" v a{Enter}");
    expect(screen.getByTestId("add-key-row")).toHaveTextContent("2");
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveTextContent('Add key "NEW_KEY" to api/.env?');
    await user.click(within(dialog).getByRole("button", { name: "Add Key & Sync" }));
    expect(addEntry).toHaveBeenCalledWith("api/.env", "NEW_KEY", " v a");
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    // The confirm says why it stayed open.
    expect(within(screen.getByRole("alertdialog")).getByTestId("confirm-failure")).toHaveTextContent(
      "api/.env changed on disk",
    );

    addEntry.mockResolvedValue(null);
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Add Key & Sync" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(screen.queryByTestId("add-key-row")).not.toBeInTheDocument();
    await user.click(screen.getByTestId("add-key-footer"));
    expect(screen.getByTestId("add-key-name")).toHaveValue("");
  });

  describe("after a confirmed write the focus is on the nearest control of what the user worked on", () => {
    const confirmBy = async (user: ReturnType<typeof userEvent.setup>, name: string) => {
      await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name }));
      await vi.waitFor(() => expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument());
    };

    test("the saved row's Edit, also when the edit was saved by Enter in its input", async () => {
      const user = userEvent.setup();
      render(<Harness live detail={projectDetail([envFile(".env", ["TOKEN", "PORT"])])} />);
      await user.click(screen.getByTestId("edit-entry-.env:TOKEN"));
      await user.click(screen.getByTestId("save-entry-.env:TOKEN"));
      await confirmBy(user, "Save & Sync");
      await vi.waitFor(() => expect(screen.getByTestId("edit-entry-.env:TOKEN")).toHaveFocus());

      await user.click(screen.getByTestId("edit-entry-.env:PORT"));
      await user.keyboard("{Enter}");
      await confirmBy(user, "Save & Sync");
      await vi.waitFor(() => expect(screen.getByTestId("edit-entry-.env:PORT")).toHaveFocus());
    });

    test.each([
      // keys, filter, deleted, focused afterwards
      [["A", "B", "C"], "", "B", "edit-entry-.env:C"],
      [["A", "B", "C"], "", "C", "edit-entry-.env:B"],
      // The row after the deleted one as the user saw the rows: B is filtered out.
      [["A_1", "B", "C_1"], "_", "A_1", "edit-entry-.env:C_1"],
      [["A"], "", "A", "add-key-footer"],
    ])("%j filtered by %j: deleting %s leaves it on %s", async (keys, filter, deleted, focused) => {
      const user = userEvent.setup();
      render(<Harness live detail={projectDetail([envFile(".env", keys)])} />);
      if (filter) await user.type(screen.getByTestId("env-filter"), filter);
      await user.click(screen.getByTestId(`delete-entry-.env:${deleted}`));
      await confirmBy(user, "Delete Key");
      await vi.waitFor(() => expect(screen.getByTestId(focused)).toHaveFocus());
    });

    test("the added row's Edit", async () => {
      const user = userEvent.setup();
      render(<Harness live detail={projectDetail([envFile(".env", ["PORT"])])} />);
      await user.click(screen.getByTestId("add-key"));
      await user.type(screen.getByTestId("add-key-name"), "NEW_KEY{Enter}");
      await confirmBy(user, "Add Key & Sync");
      await vi.waitFor(() => expect(screen.getByTestId("edit-entry-.env:NEW_KEY")).toHaveFocus());
    });

    test("a failed write keeps its confirm; its Cancel gives the focus back to the control that opened it", async () => {
      const user = userEvent.setup();
      const deleteEntry = vi.fn(async (): Promise<string | null> => "the file is gone");
      render(<Harness live detail={projectDetail([envFile(".env", ["A", "B"])])} operations={{ deleteEntry }} />);
      await user.click(screen.getByTestId("delete-entry-.env:A"));
      await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete Key" }));
      expect(screen.getByRole("alertdialog")).toBeInTheDocument();
      await confirmBy(user, "Cancel");
      await vi.waitFor(() => expect(screen.getByTestId("delete-entry-.env:A")).toHaveFocus());
    });
  });

  test("parse issues show invalid and duplicate lines only", () => {
    const issue = (n: number, issue_type: "blank" | "comment" | "duplicate", message: string) => ({
      id: `i${n}`,
      env_file_id: ".env",
      issue_type,
      line_number: n,
      message,
    });
    const file = envFile(".env", ["A"], {
      parse_issues: [issue(2, "blank", "blank"), issue(3, "comment", "comment"), issue(7, "duplicate", "duplicate key A")],
    });
    render(<Harness detail={projectDetail([file])} />);
    expect(screen.getByTestId("parse-issues").textContent).toBe("Line 7: duplicate key A");
  });
});

describe("env tools", () => {
  const files = [envFile(".env.production", ["A"]), envFile(".env", ["A"]), envFile(".env.example", ["A"]), envFile(".env.local", ["A"]), envFile(".env.dev", ["A"])];

  test("File Actions opens Clone on the active file; a tab resets the form; a bad path is refused", async () => {
    const user = userEvent.setup();
    // Typed without the timer turn after each key, which a busy machine
    // stretches to seconds over a long script; clicks keep theirs, which lets
    // an operation's reply arrive before the next check.
    const typist = userEvent.setup({ delay: null });
    const create = vi.fn(async (): Promise<string | null> => null);
    render(<Harness detail={projectDetail(files)} operations={{ createEnvFileFromExisting: create }} />);
    await user.click(screen.getByTestId("env-file-.env.production"));
    await user.click(screen.getByTestId("open-file-actions"));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveAccessibleName("Create From Existing");
    expect(screen.getByTestId("env-tool-source")).toHaveValue(".env.production");
    expect(screen.getByTestId("env-tool-target-path")).toHaveValue(".env.copy");

    await typist.clear(screen.getByTestId("env-tool-target-path"));
    await typist.type(screen.getByTestId("env-tool-target-path"), "typed");
    await user.click(screen.getByTestId("env-tool-tab-createExample"));
    expect(screen.getByTestId("env-tool-source")).toHaveValue(".env.example");
    expect(screen.getByTestId("env-tool-target-path")).toHaveValue(".env.local");
    await user.click(screen.getByTestId("env-tool-action"));
    expect(screen.getByTestId("env-tool-error")).toHaveTextContent("That env file already exists.");
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();

    await user.click(screen.getByTestId("env-tool-tab-createExisting"));
    await typist.clear(screen.getByTestId("env-tool-target-path"));
    await typist.type(screen.getByTestId("env-tool-target-path"), "sub\\.env.test");
    await user.click(screen.getByTestId("env-tool-action"));
    const confirm = screen.getByRole("alertdialog");
    await user.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(screen.getByTestId("env-tool-target-path")).toHaveValue("sub\\.env.test");
    await user.click(screen.getByTestId("env-tool-action"));
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Apply" }));
    expect(create).toHaveBeenCalledExactlyOnceWith(".env.production", "sub/.env.test");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    // Both dialogs gone with the form, the focus is back on the button that opened the tool.
    await vi.waitFor(() => expect(screen.getByTestId("open-file-actions")).toHaveFocus());
  });

  test("Missing with no key missing says so before any confirm; with one missing it asks and sends", async () => {
    const user = userEvent.setup();
    const add = vi.fn(async (): Promise<string | null> => null);
    const keyed = [envFile(".env.example", ["API_KEY", "PORT"]), envFile(".env", ["PORT", "API_KEY"]), envFile(".env.local", ["PORT"])];
    render(<Harness detail={projectDetail(keyed)} operations={{ addMissingKeysFromExample: add }} />);
    await user.click(screen.getByTestId("env-file-.env"));
    await user.click(screen.getByTestId("open-file-actions"));
    await user.click(screen.getByTestId("env-tool-tab-missing"));
    expect(screen.getByTestId("env-tool-source")).toHaveValue(".env.example");
    expect(screen.getByTestId("env-tool-target-file")).toHaveValue(".env");
    await user.click(screen.getByTestId("env-tool-action"));
    expect(screen.getByTestId("env-tool-note")).toHaveTextContent(
      /^No key is missing: \.env already has every key of \.env\.example\.$/,
    );
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(screen.queryByTestId("env-tool-error")).not.toBeInTheDocument();

    // Another target: the note goes, and Review asks before it sends.
    await user.selectOptions(screen.getByTestId("env-tool-target-file"), ".env.local");
    expect(screen.queryByTestId("env-tool-note")).not.toBeInTheDocument();
    await user.click(screen.getByTestId("env-tool-action"));
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Apply" }));
    expect(add).toHaveBeenCalledExactlyOnceWith(".env.example", ".env.local", "empty");
  });

  test("compare starts with three files, takes at most four, and shows masks, never values", async () => {
    const user = userEvent.setup();
    const result: ComparisonResult = {
      env_files: [
        { id: ".env.example", relative_path: ".env.example" },
        { id: ".env", relative_path: ".env" },
      ],
      rows: [
        {
          key_name: "API_KEY",
          status: "missing",
          cells: [
            { env_file_id: ".env.example", masked_value: "********", value: "leaked-value", status: "present" },
            { env_file_id: ".env", masked_value: "missing", value: null, status: "missing" },
          ],
        },
      ],
    };
    const compare = vi.fn(async () => result);
    render(<Harness detail={projectDetail(files)} operations={{ compareSelectedEnvFiles: compare }} />);
    await user.click(screen.getByTestId("open-compare"));
    const ticked = () => screen.getAllByRole("checkbox").filter((box) => (box as HTMLInputElement).checked).map((box) => box.dataset.testid);
    expect(ticked()).toEqual(["compare-pick-.env.example", "compare-pick-.env", "compare-pick-.env.local"]);
    await user.click(screen.getByTestId("compare-pick-.env.dev"));
    await user.click(screen.getByTestId("compare-pick-.env.production"));
    expect(ticked()).toHaveLength(4);
    for (const id of [".env.local", ".env.dev", ".env.example"]) await user.click(screen.getByTestId(`compare-pick-${id}`));
    await user.click(screen.getByTestId("env-tool-action"));
    expect(screen.getByTestId("env-tool-error")).toHaveTextContent("Choose at least two env files to compare.");
    expect(compare).not.toHaveBeenCalled();

    await user.click(screen.getByTestId("compare-pick-.env.example"));
    await user.click(screen.getByTestId("env-tool-action"));
    expect(compare).toHaveBeenCalledWith([".env", ".env.example"]);
    const matrix = screen.getByTestId("compare-matrix");
    expect(within(matrix).getAllByRole("columnheader").map((cell) => cell.textContent)).toEqual(["Key", ".env.example", ".env", "Status"]);
    expect(within(matrix).getByTestId("compare-row-API_KEY").textContent).toBe("API_KEY********missingmissing");
    expect(matrix).not.toHaveTextContent("leaked-value");
  });
});
