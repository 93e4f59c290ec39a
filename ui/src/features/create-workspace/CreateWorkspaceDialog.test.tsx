import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

import { TooltipProvider } from "../../components/ui/tooltip";
import type { PendingImportTarget } from "../../state";
import { CreateWorkspaceDialog } from "./CreateWorkspaceDialog";

afterEach(cleanup);
// Not in jsdom: where the failure line is brought into view is the window's matter.
Element.prototype.scrollIntoView ??= () => {};

const target = (path: string, kind: "folder" | "env_file" = "folder"): PendingImportTarget => ({
  target: { path, kind },
  root_path: path,
  focus_relative_path: null,
  import_source: kind === "folder" ? "folder" : "env_file",
});

function show(props: Partial<Parameters<typeof CreateWorkspaceDialog>[0]> = {}) {
  const onSubmit = vi.fn<(passphrase: string) => Promise<string | null>>(() => Promise.resolve(null));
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
  it("keeps the focus in its panel while open, by Tab and Shift+Tab, and gives it back when it goes", async () => {
    const user = userEvent.setup();
    const props = { busy: false, onSubmit: async () => null, onCancel: () => {} };
    const screenBehind = (pending: PendingImportTarget | null) => (
      <TooltipProvider>
        <input aria-label="behind" />
        <CreateWorkspaceDialog target={pending} {...props} />
        <button>after</button>
      </TooltipProvider>
    );
    const view = render(screenBehind(null));
    screen.getByLabelText("behind").focus();
    view.rerender(screenBehind(target("/work/shop")));
    await vi.waitFor(() => expect(passphrase()).toHaveFocus());
    // Submit enabled, so that every control of the panel is on the way.
    type(passphrase(), "abcdefgh");
    type(confirmation(), "abcdefgh");
    const panel = screen.getByRole("dialog");
    const seen = new Set<string>();
    for (const shift of [false, true]) {
      for (let step = 0; step < 9; step++) {
        await user.tab({ shift });
        expect(panel).toContainElement(document.activeElement as HTMLElement);
        seen.add(document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.id ?? "");
      }
    }
    expect([...seen].sort()).toEqual(["", "Cancel import", "confirm-passphrase", "new-passphrase"]);
    view.rerender(screenBehind(null));
    await vi.waitFor(() => expect(screen.getByLabelText("behind")).toHaveFocus());
  });

  describe("a failed submit", () => {
    const failure = () => screen.queryByTestId("create-workspace-failure")?.textContent ?? null;
    // Answers the submit's outcome when the test says so.
    function pendingSubmits(onSubmit: ReturnType<typeof show>["onSubmit"]) {
      const answers: ((text: string | null) => void)[] = [];
      onSubmit.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
      return async (index: number, text: string | null) => {
        await act(async () => answers[index](text));
      };
    }
    const fill = () => {
      type(passphrase(), "wrong passphrase");
      type(confirmation(), "wrong passphrase");
    };

    it("shows its text above the submit button until the next submit, which may fail anew or succeed", async () => {
      const { onSubmit } = show();
      const answer = pendingSubmits(onSubmit);
      fill();
      fireEvent.click(submit());
      expect(failure()).toBeNull();
      await answer(0, "invalid passphrase");
      const line = screen.getByTestId("create-workspace-failure");
      expect(line).toHaveAttribute("role", "alert");
      expect(line.compareDocumentPosition(submit()) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(failure()).toBe("invalid passphrase");
      // Typing again keeps the line; the next submit takes it away while it runs.
      type(confirmation(), "wrong passphrase");
      expect(failure()).toBe("invalid passphrase");
      fireEvent.keyDown(confirmation(), { key: "Enter" });
      expect(failure()).toBeNull();
      await answer(1, "import target no longer exists");
      expect(failure()).toBe("import target no longer exists");
      fireEvent.click(submit());
      await answer(2, null);
      expect(failure()).toBeNull();
    });

    it("goes with a change of the target, and a reply that comes after the change is not shown", async () => {
      const { onSubmit, rerender } = show();
      const answer = pendingSubmits(onSubmit);
      fill();
      fireEvent.click(submit());
      await answer(0, "invalid passphrase");
      rerender({ target: target("/work/shop") });
      expect(failure()).toBe("invalid passphrase");
      rerender({ target: target("/work/other") });
      expect(failure()).toBeNull();

      fill();
      fireEvent.click(submit());
      rerender({ target: target("/work/third") });
      await answer(1, "invalid passphrase");
      expect(failure()).toBeNull();
    });
  });
});
