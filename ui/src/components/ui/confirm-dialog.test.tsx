import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useLayoutEffect, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Button } from "./button";
import { ConfirmDialog } from "./confirm-dialog";

afterEach(cleanup);

// The test page does not scroll; a failure's line asks to be brought into view.
Element.prototype.scrollIntoView ??= () => {};

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// An owner as the dashboard keeps one: open while its request exists, closed
// by the owner on success or on cancel. Its operation answers the failure's
// text, or null.
function Owner({ onConfirm, onCancel }: { onConfirm: () => Promise<string | null>; onCancel?: () => void }) {
  const [pending, setPending] = useState(true);
  return (
    <ConfirmDialog
      open={pending}
      title="Save Key Changes"
      description="Update value?"
      onConfirm={async () => {
        const failure = await onConfirm();
        if (failure === null) setPending(false);
        return failure;
      }}
      onCancel={() => {
        onCancel?.();
        setPending(false);
      }}
    />
  );
}

describe("owner-managed confirm dialog", () => {
  it("stays open while the operation runs, acts once, and closes when the owner says so", async () => {
    const user = userEvent.setup();
    const gate = deferred();
    const onConfirm = vi.fn(async () => {
      await gate.promise;
      return null;
    });
    const onCancel = vi.fn();
    render(<Owner onConfirm={onConfirm} onCancel={onCancel} />);

    const confirm = screen.getByRole("button", { name: "Confirm" });
    await user.click(confirm);
    await user.click(confirm);
    await user.dblClick(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(confirm).toBeEnabled();

    await act(async () => gate.resolve());
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("can be confirmed again after a failed operation", async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn().mockResolvedValueOnce("disk full").mockResolvedValueOnce(null);
    render(<Owner onConfirm={onConfirm} />);
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(onConfirm).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
  });

  it("shows the failure inside its panel above its buttons until the next confirm, and forgets it on close", async () => {
    const user = userEvent.setup();
    const retry = deferred<string | null>();
    const onConfirm = vi
      .fn<() => Promise<string | null>>()
      .mockResolvedValueOnce("env value opens a quote that its line does not close: edit it in the file itself")
      .mockReturnValueOnce(retry.promise)
      .mockResolvedValueOnce("disk full");
    const { unmount } = render(<Owner onConfirm={onConfirm} />);
    const dialog = screen.getByRole("alertdialog");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    const line = within(dialog).getByTestId("confirm-failure");
    expect(line).toHaveTextContent("env value opens a quote that its line does not close: edit it in the file itself");
    expect(line).toHaveAttribute("role", "alert");
    // Above the buttons, as the last part before the footer.
    expect(line.nextElementSibling).toHaveAttribute("data-slot", "alert-dialog-footer");

    // The next confirm clears it while it runs; a success leaves none.
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(within(dialog).queryByTestId("confirm-failure")).not.toBeInTheDocument();
    await act(async () => retry.resolve("disk full"));
    expect(within(dialog).getByTestId("confirm-failure")).toHaveTextContent("disk full");
    unmount();

    // Closed with a failure shown, and opened again: no failure.
    function Reopening() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <Button onClick={() => setOpen(true)}>Again</Button>
          <ConfirmDialog open={open} title="t" description="d" onConfirm={onConfirm} onCancel={() => setOpen(false)} />
        </>
      );
    }
    render(<Reopening />);
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(screen.getByTestId("confirm-failure")).toHaveTextContent("disk full");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Again" }));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(screen.queryByTestId("confirm-failure")).not.toBeInTheDocument();
  });

  it("shows no failure that comes after the dialog was cancelled", async () => {
    const user = userEvent.setup();
    const gate = deferred<string | null>();
    function Reopening() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <Button onClick={() => setOpen(true)}>Again</Button>
          <ConfirmDialog open={open} title="t" description="d" onConfirm={() => gate.promise} onCancel={() => setOpen(false)} />
        </>
      );
    }
    render(<Reopening />);
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    await user.keyboard("{Escape}");
    await act(async () => gate.resolve("disk full"));
    await user.click(screen.getByRole("button", { name: "Again" }));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(screen.queryByTestId("confirm-failure")).not.toBeInTheDocument();
  });

  it("takes Escape for a cancel, also while the operation runs", async () => {
    const user = userEvent.setup();
    const gate = deferred();
    const onCancel = vi.fn();
    render(
      <Owner
        onConfirm={async () => {
          await gate.promise;
          return null;
        }}
        onCancel={onCancel}
      />,
    );
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    await user.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    await act(async () => gate.resolve());
  });

  it("starts on the cancel button, ignores presses outside, and shows the destructive look when asked", async () => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    const { rerender } = render(
      <ConfirmDialog open title="t" description="d" onConfirm={() => {}} onCancel={onCancel} />,
    );
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    expect(screen.getByRole("button", { name: "Confirm" })).toHaveAttribute("data-variant", "default");
    const overlay = document.querySelector('[data-slot="alert-dialog-overlay"]') as HTMLElement;
    await user.click(overlay);
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(onCancel).not.toHaveBeenCalled();

    rerender(<ConfirmDialog open destructive title="t" description="d" onConfirm={() => {}} onCancel={onCancel} />);
    expect(screen.getByRole("button", { name: "Confirm" })).toHaveAttribute("data-variant", "destructive");
  });
});

describe("self-managed confirm dialog", () => {
  it("closes at once on confirm while the operation runs on, and is not a cancel", async () => {
    const user = userEvent.setup();
    const gate = deferred();
    const onConfirm = vi.fn(() => gate.promise);
    const onCancel = vi.fn();
    render(
      <ConfirmDialog title="Delete project?" description="d" confirmLabel="Delete" onConfirm={onConfirm} onCancel={onCancel}>
        <Button>Open</Button>
      </ConfirmDialog>,
    );
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.click(screen.getByRole("button", { name: "Delete" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    // Focus goes back to the trigger.
    expect(screen.getByRole("button", { name: "Open" })).toHaveFocus();
    await act(async () => gate.resolve());
  });

  it("closes on cancel and calls onCancel", async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <ConfirmDialog title="t" description="d" cancelLabel="Keep" onConfirm={onConfirm} onCancel={onCancel}>
        <Button>Open</Button>
      </ConfirmDialog>,
    );
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.click(screen.getByRole("button", { name: "Keep" }));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

// In the real window the dialog fades out: its parts stay in the page, and
// clickable, until their closing animation ends. The test page has no
// animations, so the dialog's parts report one (by their open state) and the
// fade ends when the test says so.
function withFadeOut() {
  const real = window.getComputedStyle.bind(window);
  const spy = vi.spyOn(window, "getComputedStyle").mockImplementation((element: Element, pseudo?: string | null) => {
    const styles = real(element, pseudo);
    if (!element.matches('[data-slot^="alert-dialog-"]')) return styles;
    return new Proxy(styles, {
      get: (target, property) =>
        property === "animationName"
          ? element.getAttribute("data-state") === "open" ? "enter" : "exit"
          : (Reflect.get(target, property, target) as unknown),
    });
  });
  const endFade = () =>
    act(() => {
      for (const part of document.querySelectorAll('[data-slot^="alert-dialog-"][data-state="closed"]')) {
        part.dispatchEvent(Object.assign(new Event("animationend"), { animationName: "exit" }));
      }
    });
  return { endFade, restore: () => spy.mockRestore() };
}

describe("a confirm acts once per opening", () => {
  it.each([
    ["owner-managed", false],
    ["self-managed", true],
  ])("%s: a click during the fade-out after a success runs nothing", async (_form, selfManaged) => {
    const user = userEvent.setup();
    const fade = withFadeOut();
    try {
      const onConfirm = vi.fn(async () => null);
      render(
        selfManaged ? (
          <ConfirmDialog title="t" description="d" onConfirm={onConfirm}>
            <Button>Open</Button>
          </ConfirmDialog>
        ) : (
          <Owner onConfirm={onConfirm} />
        ),
      );
      if (selfManaged) await user.click(screen.getByRole("button", { name: "Open" }));
      const confirm = screen.getByRole("button", { name: "Confirm" });
      await user.click(confirm);
      await act(async () => {});
      // Still in the page, fading out.
      expect(confirm).toBeInTheDocument();
      expect(confirm.closest('[role="alertdialog"]')).toHaveAttribute("data-state", "closed");
      await user.click(confirm);
      await act(async () => {});
      expect(onConfirm).toHaveBeenCalledTimes(1);
      fade.endFade();
      expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();

      if (selfManaged) {
        // A new opening acts again.
        await user.click(screen.getByRole("button", { name: "Open" }));
        await user.click(screen.getByRole("button", { name: "Confirm" }));
        expect(onConfirm).toHaveBeenCalledTimes(2);
      }
    } finally {
      fade.restore();
    }
  });
});

// Presses the confirm button as soon as an opening after the first is drawn,
// before anything the page runs after drawing it: a quick user, or a driver
// on a busy machine.
function PressWhenDrawn({ opening }: { opening: number }) {
  useLayoutEffect(() => {
    if (opening > 1) document.querySelector<HTMLButtonElement>('[data-slot="alert-dialog-action"]')?.click();
  }, [opening]);
  return <>Update value?</>;
}

// An owner that closes the dialog on success and can open it again.
function ReopeningOwner({ onConfirm }: { onConfirm: () => void }) {
  const [open, setOpen] = useState(true);
  const [opening, setOpening] = useState(1);
  return (
    <>
      <Button
        onClick={() => {
          setOpen(true);
          setOpening((n) => n + 1);
        }}
      >
        Again
      </Button>
      <ConfirmDialog
        open={open}
        title="t"
        description={<PressWhenDrawn opening={opening} />}
        onConfirm={async () => {
          onConfirm();
          setOpen(false);
        }}
        onCancel={() => setOpen(false)}
      />
    </>
  );
}

describe("each opening's own press", () => {
  it("holds while its own operation runs, whatever an earlier opening's operation does", async () => {
    const user = userEvent.setup();
    const gates = [deferred<boolean>(), deferred<boolean>()];
    const onConfirm = vi.fn(() => gates[onConfirm.mock.calls.length - 1]?.promise ?? Promise.resolve(true));
    function Owner() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <Button onClick={() => setOpen(true)}>Again</Button>
          <ConfirmDialog
            open={open}
            title="t"
            description="d"
            onConfirm={async () => {
              if (await onConfirm()) setOpen(false);
            }}
            onCancel={() => setOpen(false)}
          />
        </>
      );
    }
    render(<Owner />);
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    // Given up while it runs, then opened again and confirmed again.
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("button", { name: "Again" }));
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(onConfirm).toHaveBeenCalledTimes(2);
    // The first write fails while the second still runs.
    await act(async () => gates[0].resolve(false));
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(onConfirm).toHaveBeenCalledTimes(2);
    await act(async () => gates[1].resolve(false));
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(onConfirm).toHaveBeenCalledTimes(3);
  });

  it("acts when it comes at once, while the last opening's dialog still fades out", async () => {
    const user = userEvent.setup();
    const fade = withFadeOut();
    try {
      const onConfirm = vi.fn();
      render(<ReopeningOwner onConfirm={onConfirm} />);
      await user.click(screen.getByRole("button", { name: "Confirm" }));
      await act(async () => {});
      expect(onConfirm).toHaveBeenCalledTimes(1);
      expect(screen.getByRole("alertdialog", { hidden: true })).toHaveAttribute("data-state", "closed");

      // Opened again before the fade ends: the same button is pressed in
      // the very drawing that shows it open.
      await user.click(screen.getByRole("button", { name: "Again", hidden: true }));
      await act(async () => {});
      expect(onConfirm).toHaveBeenCalledTimes(2);
      expect(screen.getByRole("alertdialog", { hidden: true })).toHaveAttribute("data-state", "closed");
    } finally {
      fade.restore();
    }
  });
});

describe("button", () => {
  // How a disabled button looks is checked in the real window (the unlock screen).
  it("lets a caller's class win over its size and ignores clicks while disabled", async () => {
    const user = userEvent.setup();
    const onClick = vi.fn();
    render(
      <Button size="sm" className="h-8" disabled onClick={onClick}>
        Go
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(button.className.split(" ")).toContain("h-8");
    expect(button.className.split(" ")).not.toContain("h-7");
    await user.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

// An owner whose texts come from its request, which it drops as it closes
// the dialog (as the dashboard's confirms do), opened from an input.
function EditOwner({ onConfirm = async () => true }: { onConfirm?: () => Promise<boolean> }) {
  const [pending, setPending] = useState<{ keyName: string } | null>(null);
  const [editing, setEditing] = useState(true);
  return (
    <>
      {editing && (
        <input
          aria-label="value"
          onKeyDown={(event) => {
            if (event.key === "Enter") setPending({ keyName: "DB_HOST" });
            else if (event.key === "Escape") setEditing(false);
            else return;
            event.preventDefault();
          }}
        />
      )}
      <ConfirmDialog
        open={pending !== null}
        title={pending ? "Save Key Changes" : ""}
        description={`Update value for key "${pending?.keyName ?? ""}"?`}
        confirmLabel={pending ? "Save & Sync" : ""}
        onConfirm={async () => {
          if (await onConfirm()) {
            setPending(null);
            setEditing(false);
          }
        }}
        onCancel={() => setPending(null)}
      />
    </>
  );
}

describe("closing a confirm dialog", () => {
  it.each([
    ["a cancel", "Cancel"],
    ["a success", "Save & Sync"],
  ])("keeps its texts while it fades out after %s", async (_how, button) => {
    const user = userEvent.setup();
    const fade = withFadeOut();
    try {
      render(<EditOwner />);
      await user.type(screen.getByRole("textbox", { name: "value" }), "{Enter}");
      const dialog = screen.getByRole("alertdialog");
      const before = dialog.textContent;
      expect(before).toContain('Update value for key "DB_HOST"?');
      await user.click(screen.getByRole("button", { name: button }));
      await act(async () => {});
      expect(dialog).toHaveAttribute("data-state", "closed");
      expect(dialog.textContent).toBe(before);
      fade.endFade();
      expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    } finally {
      fade.restore();
    }
  });

  it("gives the focus back to where it was when it opened, so Escape still ends the edit", async () => {
    const user = userEvent.setup();
    render(<EditOwner />);
    const input = screen.getByRole("textbox", { name: "value" });
    await user.type(input, "{Enter}");
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await vi.waitFor(() => expect(input).toHaveFocus());
    // Escape in the dialog is a cancel too.
    await user.keyboard("{Enter}");
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    await vi.waitFor(() => expect(input).toHaveFocus());
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("textbox", { name: "value" })).not.toBeInTheDocument();
  });

  it("leaves the focus alone when the element it came from has gone", async () => {
    const user = userEvent.setup();
    render(<EditOwner />);
    await user.type(screen.getByRole("textbox", { name: "value" }), "{Enter}");
    await user.click(screen.getByRole("button", { name: "Save & Sync" }));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
    expect(document.activeElement).toBe(document.body);
  });
});

describe("the focus ring of a dialog", () => {
  // jsdom draws nothing: the ring's style hangs on the mark the dialog sets
  // (the `focus-ring` variant shows it on the focused control under it).
  it.each([
    ["by Enter on its trigger", (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Enter}"), "key"],
    ["by a click on its trigger", (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Open" })), undefined],
  ])("opened %s is marked %s on its focused cancel", async (_how, open, mark) => {
    const user = userEvent.setup();
    render(
      <ConfirmDialog title="Delete project?" description="d" confirmLabel="Delete" onConfirm={() => {}}>
        <Button>Open</Button>
      </ConfirmDialog>,
    );
    screen.getByRole("button", { name: "Open" }).focus();
    await open(user);
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();
    expect(dialog.dataset.focusRing).toBe(mark);
    // The pointer used in the dialog takes the mark away.
    await user.pointer({ keys: "[MouseLeft]", target: within(dialog).getByText("d") });
    expect(dialog.dataset.focusRing).toBeUndefined();
  });
});
