// End-to-end tests of where the focus goes at 800 x 600 when something the
// user worked on closes or goes (an edit, the add row, a search hit opened, a
// deleted project): always to a control, never to the page's body; a dialog
// opened by a key shows the ring on its focused control; and the
// create-workspace dialog keeps the focus inside its panel.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

import {
  chooseFile, confirmByKeyboard, entryId, envText, find, keepingScreenshot, makeWorkspace, press, settled, startAnew,
  typeInto, waitFocus, waitGone,
} from "./page.mjs";
import { bridgeCall, freshDataHome, inPage, openWindow } from "./window.mjs";

describe("the focus at 800 x 600", () => {
  const dataHome = freshDataHome();
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-focus-"));
  const folders = { api: join(root, "api"), web: join(root, "web") };
  for (const folder of Object.values(folders)) mkdirSync(folder);
  writeFileSync(join(folders.api, ".env"), envText([["ALPHA", "a"], ["BRAVO", "b"], ["CHARLIE", "c"]]));
  writeFileSync(join(folders.web, ".env"), envText([["WEB_PORT", "80"]]));
  let window;
  let driver;
  let fileIds;

  // Keys sent to whatever holds the focus, as a user types.
  const send = (...pressed) => driver.actions().sendKeys(...pressed).perform();
  // The focused element is in the dialog `css` and shows a ring (a box shadow or an outline).
  const assertRingInDialog = async (css) => {
    const ring = await inPage(
      driver,
      `(css) => { const el = document.activeElement; const style = getComputedStyle(el);
        return { inDialog: !!el.closest(css), shadow: style.boxShadow, outline: style.outlineStyle }; }`,
      css,
    );
    assert.ok(ring.inDialog, `${css} holds the focus`);
    assert.ok(ring.shadow !== "none" || ring.outline !== "none", `the focused control shows no ring: ${JSON.stringify(ring)}`);
  };
  const checked = (name, body) => keepingScreenshot(() => driver, `focus-failed-${name}`, body);

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    await driver.manage().window().setRect({ width: 800, height: 600 });
    const made = await makeWorkspace(driver, folders.api);
    fileIds = made.fileIds;
    const imported = await bridgeCall(driver, "import_target", { request: { path: folders.web, kind: "folder" } });
    assert.ok(imported.ok, `second project imported: ${JSON.stringify(imported.err)}`);
    await startAnew(driver);
    await press(driver, `[data-testid="project-${made.projectId}"]`);
    await chooseFile(driver, fileIds, ".env");
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });

  test("Edit, type, Enter: the confirm's focused button shows the ring; Escape twice: the row's Edit", checked("edit", async () => {
    const id = await entryId(driver, "BRAVO");
    await press(driver, `[data-testid="edit-entry-${id}"]`);
    const input = await find(driver, `[data-testid="edit-value-${id}"]`);
    await typeInto(input, "changed");
    await input.sendKeys(Key.ENTER);
    await find(driver, '[role="alertdialog"]');
    await settled(driver, '[role="alertdialog"]');
    await assertRingInDialog('[role="alertdialog"]');
    // The first Escape cancels the confirm, the second ends the edit.
    await send(Key.ESCAPE);
    await waitGone(driver, '[role="alertdialog"]');
    await waitFocus(driver, `edit-value-${id}`, "after the confirm's Escape");
    await send(Key.ESCAPE);
    await waitFocus(driver, `edit-entry-${id}`, "after Escape in the edit");
  }));

  test("File Actions opened by Enter: the tool dialog's focused control shows the ring", checked("tool-ring", async () => {
    await inPage(driver, `() => document.querySelector('[data-testid="open-file-actions"]').focus()`);
    await send(Key.ENTER);
    await find(driver, '[data-testid="env-tool-dialog"]');
    await settled(driver, '[data-testid="env-tool-dialog"]');
    await assertRingInDialog('[data-testid="env-tool-dialog"]');
    await press(driver, '[data-testid="env-tool-close"]');
    await waitGone(driver, '[data-testid="env-tool-dialog"]');
    await waitFocus(driver, "open-file-actions", "after the tool dialog closed");
  }));

  test("the add row closed by Escape, then by Cancel: Add Key", checked("add-row", async () => {
    await inPage(driver, `() => document.querySelector('[data-testid="add-key"]').focus()`);
    await send(Key.ENTER);
    await waitFocus(driver, "add-key-name", "when the add row opens");
    await send("NEW_KEY", Key.ESCAPE);
    await waitGone(driver, '[data-testid="add-key-row"]');
    await waitFocus(driver, "add-key", "after Escape in the add row");
    await send(Key.ENTER);
    await waitFocus(driver, "add-key-name", "when the add row opens again");
    await press(driver, '[data-testid="add-key-cancel"]');
    await waitGone(driver, '[data-testid="add-key-row"]');
    await waitFocus(driver, "add-key", "after the add row's Cancel");
  }));

  test("a search hit opened by keyboard: the Edit of the hit's row", checked("search", async () => {
    const id = await entryId(driver, "CHARLIE");
    await typeInto(await find(driver, '[data-testid="global-search"]'), "charl");
    const hit = await find(driver, '[data-testid="search-hit"]');
    await inPage(driver, `(hit) => hit.focus()`, hit);
    await send(Key.ENTER);
    await waitFocus(driver, `edit-entry-${id}`, "after the hit was opened");
  }));

  test("a project deleted by keyboard: the next project's row", checked("delete-project", async () => {
    const rows = await inPage(
      driver,
      `() => [...document.querySelectorAll('[data-testid="project-sidebar"] button[data-testid^="project-"]')].map((row) => row.dataset.testid)`,
    );
    assert.equal(rows.length, 2, `two projects listed: ${rows}`);
    const [deleted, next] = rows;
    await inPage(driver, `(id) => document.querySelector('[data-testid="delete-' + id + '"]').focus()`, deleted);
    await send(Key.ENTER);
    await confirmByKeyboard(driver, "Delete");
    await waitGone(driver, `[data-testid="${deleted}"]`);
    await waitFocus(driver, next, "after the project was deleted");
  }));

  test("the create-workspace dialog opened by a drop on the unlock screen: twelve Tabs stay in its panel", checked("create-dialog", async () => {
    await press(driver, '[data-testid="lock-workspace"]');
    await find(driver, '[data-testid="unlock-screen"]');
    await inPage(driver, `(paths) => window.__KEYLOFT_AUTOMATION__.injectDrag("drop", paths)`, [folders.web]);
    await find(driver, '[data-testid="create-workspace-dialog"]');
    await settled(driver);
    await inPage(driver, `() => document.querySelector("#new-passphrase").focus()`);
    const outside = [];
    for (let tab = 1; tab <= 12; tab++) {
      await send(Key.TAB);
      const where = await inPage(
        driver,
        `() => { const el = document.activeElement;
          return el?.closest('[role="dialog"]') ? null : (el?.id || el?.dataset.testid || el?.textContent || el?.tagName || "nothing"); }`,
      );
      if (where !== null) outside.push(`Tab ${tab}: ${where}`);
    }
    assert.deepEqual(outside, [], "every Tab leaves the focus inside the dialog's panel");
    await press(driver, '[data-testid="cancel-import"]');
    await waitGone(driver, '[data-testid="create-workspace-dialog"]');
  }));
});
