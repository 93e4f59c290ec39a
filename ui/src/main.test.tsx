import i18next from "i18next";
import { act } from "@testing-library/react";
import { expect, it } from "vitest";

// The entry point as the page runs it: texts set up before the first render,
// which mounts into #root.
it("sets up the texts and mounts into the page's root element", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  // React warns unless it knows a test drives the renders.
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

  await act(async () => {
    await import("./main");
  });

  expect(i18next.isInitialized).toBe(true);
  expect(i18next.t("dashboard:addKey")).toBe("Add Key");
  // Before the first workspace status arrives, the full-page import screen shows.
  expect(document.querySelector('#root [data-testid="import-screen"]')).not.toBeNull();
});
