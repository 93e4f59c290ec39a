import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../../state/testBridge";
import { DropOverlay } from "../import/DropOverlay";
import { ImportScreen } from "../import/ImportScreen";
import { UnlockScreen } from "./UnlockScreen";

afterEach(cleanup);

describe("unlock screen", () => {
  it("sends Enter to the core whatever the field holds, also while busy", () => {
    const unlock = vi.fn();
    render(<UnlockScreen passphrase="" notice="" busy setPassphrase={() => {}} unlock={unlock} />);
    fireEvent.keyDown(screen.getByLabelText("Workspace passphrase"), { key: "Enter" });
    expect(unlock).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["", false, true],
    ["secret", true, true],
    ["secret", false, false],
  ])("passphrase %j, busy %s: button disabled %s", (passphrase, busy, disabled) => {
    render(<UnlockScreen passphrase={passphrase} notice="" busy={busy} setPassphrase={() => {}} unlock={() => {}} />);
    expect(screen.getByRole("button", { name: "Unlock workspace" })).toHaveProperty("disabled", disabled);
  });

  it("passes typing on and shows the notice as a plain line", () => {
    const setPassphrase = vi.fn();
    render(<UnlockScreen passphrase="" notice="invalid passphrase" busy={false} setPassphrase={setPassphrase} unlock={() => {}} />);
    fireEvent.change(screen.getByLabelText("Workspace passphrase"), { target: { value: "abc" } });
    expect(setPassphrase).toHaveBeenCalledWith("abc");
    expect(screen.getByTestId("screen-notice")).toHaveTextContent("invalid passphrase");
    expect(screen.queryByRole("button", { name: /import|open/i })).toBeNull();
  });
});

describe("import screen and drop overlay", () => {
  it("disables both open buttons while busy and shows the notice under the zone", () => {
    const openProjectFolder = vi.fn();
    render(
      <ImportScreen busy notice="Project already imported." dragActive={false} openProjectFolder={openProjectFolder} openEnvFile={() => {}} />,
    );
    expect(screen.getByRole("button", { name: "Open Folder" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Open .env File" })).toBeDisabled();
    expect(screen.getByTestId("screen-notice")).toHaveTextContent("Project already imported.");
    expect(screen.getByTestId("import-screen").tagName).toBe("MAIN");
  });

  it("is a plain block when embedded and reacts to a drag only through its look", () => {
    const { rerender } = render(
      <ImportScreen embedded busy={false} notice="" dragActive openProjectFolder={() => {}} openEnvFile={() => {}} />,
    );
    expect(screen.getByTestId("import-screen").tagName).toBe("DIV");
    expect(screen.getByTestId("drop-zone")).toHaveAttribute("data-drag-active", "true");
    expect(screen.queryByTestId("screen-notice")).toBeNull();
    rerender(<DropOverlay dragActive />);
    expect(screen.getByTestId("drop-overlay")).toHaveTextContent("Drop project folder or .env file");
    rerender(<DropOverlay dragActive={false} />);
    expect(screen.queryByTestId("drop-overlay")).toBeNull();
  });
});

// The usage gate asks its question once per page: each case loads the
// screens afresh, on a shell whose answer it sets.
describe("usage disclosure", () => {
  it.each([
    ["true", (bridge: FakeBridge) => bridge.reply("analytics_enabled", true), true],
    ["false", (bridge: FakeBridge) => bridge.reply("analytics_enabled", false), false],
    ["a non-boolean", (bridge: FakeBridge) => bridge.reply("analytics_enabled", "true"), false],
    ["a failure", (bridge: FakeBridge) => bridge.fail("analytics_enabled", "database is busy"), false],
  ])("is on the import and unlock screens only when analytics_enabled answers true (%s)", async (_answer, answer, shown) => {
    vi.resetModules();
    const bridge = installFakeBridge();
    try {
      answer(bridge);
      const [{ ImportScreen: Import }, { UnlockScreen: Unlock }] = await Promise.all([
        import("../import/ImportScreen"),
        import("./UnlockScreen"),
      ]);
      render(
        <>
          <Import busy={false} notice="" dragActive={false} openProjectFolder={() => {}} openEnvFile={() => {}} />
          <Unlock passphrase="" notice="" busy={false} setPassphrase={() => {}} unlock={() => {}} />
        </>,
      );
      await act(async () => {});
      await act(async () => {});
      expect(screen.queryAllByTestId("usage-disclosure")).toHaveLength(shown ? 2 : 0);
      if (shown) expect(screen.getAllByTestId("usage-disclosure")[0]).toHaveTextContent(/never sends project names/);
      expect(bridge.names()).toEqual(["analytics_enabled"]);
    } finally {
      bridge.uninstall();
    }
  });
});
