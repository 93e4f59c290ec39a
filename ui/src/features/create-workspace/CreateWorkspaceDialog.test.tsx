import "@testing-library/jest-dom/vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { TooltipProvider } from "../../components/ui/tooltip";
import type { PendingImportTarget } from "../../state";
import { CreateWorkspaceDialog } from "./CreateWorkspaceDialog";

afterEach(cleanup);

const target = (path: string, kind: "folder" | "env_file" = "folder"): PendingImportTarget => ({
  target: { path, kind },
  root_path: path,
  focus_relative_path: null,
  import_source: kind === "folder" ? "folder" : "env_file",
});

function show(props: Partial<Parameters<typeof CreateWorkspaceDialog>[0]> = {}) {
  const onSubmit = vi.fn();
  const onCancel = vi.fn();
  const all = { target: target("/work/shop"), busy: false, onSubmit, onCancel, ...props };
  const view = render(
    <TooltipProvider>
      <CreateWorkspaceDialog {...all} />
    </TooltipProvider>,
  );
  const rerender = (next: Partial<typeof all>) =>
    view.rerender(
      <TooltipProvider>
        <CreateWorkspaceDialog {...all} {...next} />
      </TooltipProvider>,
    );
  return { onSubmit, onCancel, rerender };
}

const passphrase = () => screen.getByLabelText<HTMLInputElement>("Passphrase");
const confirmation = () => screen.getByLabelText<HTMLInputElement>("Confirm passphrase");
const submit = () => screen.getByRole("button", { name: "Import and Encrypt Workspace" });
const type = (field: HTMLInputElement, value: string) => fireEvent.change(field, { target: { value } });

describe("create-workspace dialog", () => {
  it.each([
    // passphrase, confirmation, length line, mismatch line, submit enabled
    ["", "", null, null, false],
    ["abc", "", "Passphrase must be at least 8 characters (currently 3).", null, false],
    ["abcdefg", "abcdefg", "Passphrase must be at least 8 characters (currently 7).", null, false],
    ["abcdefgh", "", null, null, false],
    ["abcdefgh", "abcdefgX", null, "Passphrases do not match.", false],
    ["abcdefgh", "abcdefgh", null, null, true],
    // Sent as typed: blanks count, and the core answers for a blank passphrase.
    ["        ", "        ", null, null, true],
    ["abcdefgh ", "abcdefgh", null, "Passphrases do not match.", false],
    // Counted in UTF-16 code units: four emoji are eight.
    ["🔑🔑🔑🔑", "🔑🔑🔑🔑", null, null, true],
  ])("%j / %j", (typed, confirmed, lengthLine, mismatchLine, enabled) => {
    show();
    type(passphrase(), typed);
    type(confirmation(), confirmed);
    expect(screen.queryByTestId("passphrase-length-error")?.textContent ?? null).toBe(lengthLine);
    expect(screen.queryByTestId("passphrase-mismatch-error")?.textContent ?? null).toBe(mismatchLine);
    expect(submit()).toHaveProperty("disabled", !enabled);
  });

  it("submits the passphrase as typed, by the button or Enter in the confirmation, and not while busy", () => {
    const { onSubmit, rerender } = show();
    type(passphrase(), "  spaced out  ");
    fireEvent.keyDown(confirmation(), { key: "Enter" });
    expect(onSubmit).not.toHaveBeenCalled();
    type(confirmation(), "  spaced out  ");
    fireEvent.keyDown(passphrase(), { key: "Enter" });
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.keyDown(confirmation(), { key: "Enter" });
    fireEvent.click(submit());
    expect(onSubmit.mock.calls).toEqual([["  spaced out  "], ["  spaced out  "]]);

    rerender({ busy: true });
    expect(submit()).toBeDisabled();
    fireEvent.keyDown(confirmation(), { key: "Enter" });
    expect(onSubmit).toHaveBeenCalledTimes(2);
  });

  it("names the target's kind and shows its path as the core gave it", () => {
    const { rerender } = show({ target: target("\\\\?\\C:\\work\\shop\\.env", "env_file") });
    expect(screen.getByText("Env file")).toBeInTheDocument();
    expect(screen.getByTestId("import-target-path").textContent).toBe("\\\\?\\C:\\work\\shop\\.env");
    rerender({ target: target("/work/shop") });
    expect(screen.getByText("Project folder")).toBeInTheDocument();
  });

  it("keeps the fields for the same path, empties them for another one or none, and closes only by its cancel", () => {
    const { onCancel, rerender } = show();
    expect(passphrase()).toHaveFocus();
    type(passphrase(), "abcdefgh");
    type(confirmation(), "abcd");
    rerender({ target: target("/work/shop") });
    expect([passphrase().value, confirmation().value]).toEqual(["abcdefgh", "abcd"]);

    fireEvent.keyDown(passphrase(), { key: "Escape" });
    fireEvent.click(screen.getByTestId("create-workspace-dialog"));
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByTestId("create-workspace-dialog")).toBeInTheDocument();

    rerender({ target: target("/work/other") });
    expect([passphrase().value, confirmation().value]).toEqual(["", ""]);
    type(passphrase(), "abcdefgh");
    rerender({ target: null });
    expect(screen.queryByTestId("create-workspace-dialog")).not.toBeInTheDocument();
    rerender({ target: target("/work/other") });
    expect(passphrase().value).toBe("");

    fireEvent.click(screen.getByRole("button", { name: "Cancel import" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
