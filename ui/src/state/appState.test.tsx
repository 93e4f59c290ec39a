// The providers as the page mounts them (in strict mode, whose development
// build mounts, unmounts and mounts again): one start sequence and one
// silent check per page, one live subscription of each kind.
import { act, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { AppStateProvider, UpdaterProvider, useAppState, useUpdater } from ".";
import { installFakeBridge, type FakeBridge } from "./testBridge";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.reply("analytics_enabled", false);
  bridge.reply("workspace_status", { initialized: true, unlocked: false, trusted_device: false });
  bridge.reply("app:version", "2.0.1");
  bridge.reply("updater:check", null);
});

afterEach(() => bridge.uninstall());

function Probe() {
  const state = useAppState();
  const updater = useUpdater();
  return (
    <p data-testid="probe">
      {state.workspace.initialized ? "initialized" : "absent"} {state.dragActive ? "dragging" : "still"} {updater.status}
    </p>
  );
}

it("starts once per page and renders what the stores hold", async () => {
  const view = render(
    <StrictMode>
      <AppStateProvider>
        <UpdaterProvider>
          <Probe />
        </UpdaterProvider>
      </AppStateProvider>
    </StrictMode>,
  );
  await act(async () => {});
  expect(bridge.names().sort()).toEqual(["app:version", "updater:check", "workspace_status"]);
  expect(bridge.listeners("drag-drop")).toBe(1);
  expect(screen.getByTestId("probe").textContent).toBe("initialized still up-to-date");

  act(() => bridge.emit("drag-drop", { type: "enter", paths: ["/work/a"] }));
  expect(screen.getByTestId("probe").textContent).toBe("initialized dragging up-to-date");

  view.unmount();
  expect(bridge.listeners("drag-drop")).toBe(0);
});

it("refuses to be read outside its provider", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(() => render(<Probe />)).toThrow("useAppState() is used outside AppStateProvider");
});
