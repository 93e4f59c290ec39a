import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { setupTexts } from "../../i18n";
import type { UpdateState, UpdateStatus } from "../../state";
import { UpdateDialog } from "./UpdateDialog";

beforeAll(() => {
  setupTexts();
});
afterEach(cleanup);

function updater(status: UpdateStatus, extra: Partial<UpdateState> = {}): UpdateState {
  return {
    status,
    feed: "present",
    currentVersion: "2.0.1",
    nextVersion: "2.1.0",
    releaseNotes: "",
    downloadedBytes: 0,
    totalBytes: null,
    dialogOpen: true,
    downloadPercent: null,
    checkForUpdate: vi.fn(async () => {}),
    installUpdate: vi.fn(async () => {}),
    closeDialog: vi.fn(),
    ...extra,
  };
}

const buttons = () => screen.getAllByRole("button").map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? " (disabled)" : ""}`);

describe("update dialog", () => {
  it.each([
    ["checking", {}, "Keyloft update", "Checking for updates…", ["Close (disabled)"]],
    ["available", {}, "A new version is available", "Keyloft 2.1.0 is available. You are using 2.0.1.", ["Later", "Update and restart"]],
    ["downloading", {}, "Keyloft update", "Downloading the update…", ["Close (disabled)"]],
    ["downloading", { downloadPercent: 42 }, "Keyloft update", "Downloading the update… 42%", ["Close (disabled)"]],
    ["installing", {}, "Keyloft update", "Installing the update and restarting Keyloft…", ["Close (disabled)"]],
    ["up-to-date", {}, "Keyloft update", "Keyloft 2.0.1 is up to date.", ["Close"]],
    ["failed", {}, "Keyloft update", "Keyloft could not check for or install the update. Check your connection and try again.", ["Close", "Try again"]],
  ] as const)("while %s %j", (status, extra, title, line, expected) => {
    render(<UpdateDialog updater={updater(status, extra)} />);
    expect(screen.getByRole("alertdialog")).toHaveAccessibleName(title);
    expect(screen.getByTestId("update-line")).toHaveTextContent(line);
    expect(buttons()).toEqual(expected);
  });

  it("shows notes as text and a bar at 15 % while the size is unknown", () => {
    const { rerender } = render(<UpdateDialog updater={updater("available", { releaseNotes: "<b>Fixes</b>\nmore" })} />);
    expect(screen.getByTestId("update-notes").textContent).toBe("<b>Fixes</b>\nmore");
    rerender(<UpdateDialog updater={updater("downloading")} />);
    expect((screen.getByRole("progressbar").firstChild as HTMLElement).style.width).toBe("15%");
    rerender(<UpdateDialog updater={updater("downloading", { downloadPercent: 80 })} />);
    expect((screen.getByRole("progressbar").firstChild as HTMLElement).style.width).toBe("80%");
  });

  it("runs its actions without closing, and asks the state to close on dismiss and Escape", async () => {
    const user = userEvent.setup();
    const state = updater("available");
    const { rerender } = render(<UpdateDialog updater={state} />);
    await user.click(screen.getByRole("button", { name: "Update and restart" }));
    expect(state.installUpdate).toHaveBeenCalledTimes(1);
    expect(state.closeDialog).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Later" }));
    expect(state.closeDialog).toHaveBeenCalledTimes(1);

    const failed = updater("failed");
    rerender(<UpdateDialog updater={failed} />);
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(failed.checkForUpdate).toHaveBeenCalledTimes(1);
    expect(failed.closeDialog).not.toHaveBeenCalled();

    const checking = updater("checking");
    rerender(<UpdateDialog updater={checking} />);
    await user.keyboard("{Escape}");
    expect(checking.closeDialog).toHaveBeenCalledTimes(1);
  });

  it("is not shown while the dialog is closed", () => {
    render(<UpdateDialog updater={updater("available", { dialogOpen: false })} />);
    expect(screen.queryByTestId("update-dialog")).not.toBeInTheDocument();
  });
});
