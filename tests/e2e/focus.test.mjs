// End-to-end tests of where the focus goes when something the user worked on
// closes or goes (an edit, the add row, a search hit opened, also one whose
// file is gone, a deleted project, the unlock screen, the create-workspace
// dialog): always to a control, never to the page's body; a dialog opened by
// a key shows the ring on its focused control; the create-workspace dialog
// keeps the focus inside its panel; the compare results scroll by keyboard;
// and a project row's ring is drawn whole inside the sidebar.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

import {
  chooseFile, confirmByKeyboard, entryId, envText, find, focused, keepingScreenshot, makeWorkspace, painted, PASSPHRASE, press,
  setSize, setTheme, settled, startAnew, typeInto, waitFocus, WAIT_MS, waitGone,
} from "./page.mjs";
import { bridgeCall, freshDataHome, inPage, keepScreenshot, openWindow } from "./window.mjs";

const SIZES = [
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
];

// Run in the page: the spread of the widest shadow that `el` draws in a
// colour that shows (the kit's ring is one; the transparent ones stand in
// for the ring and shadows it does not draw).
function ringSpread(el) {
  const shadows = getComputedStyle(el).boxShadow.split(/,(?![^(]*\))/);
  const spreads = shadows
    .filter((shadow) => !/rgba\(0, 0, 0, 0\)|transparent/.test(shadow))
    .map((shadow) => Number((shadow.match(/-?[0-9.]+px/g) ?? [])[3]?.slice(0, -2) ?? 0));
  return Math.max(0, ...spreads);
}

// Waits until the focus is on the selected project's row in the sidebar.
async function waitFocusOnShownProject(driver, what) {
  await driver
    .wait(() => inPage(driver, `() => !!document.activeElement?.matches('[data-row-select][aria-current="true"]')`), WAIT_MS)
    .catch(async () => assert.fail(`the focus is not on the shown project's row ${what} (it is on ${await focused(driver)})`));
}

// Waits until the focus is on the element `css`.
async function waitFocusOn(driver, css, what) {
  await driver
    .wait(() => inPage(driver, `(css) => document.activeElement === document.querySelector(css)`, css), WAIT_MS)
    .catch(async () => assert.fail(`the focus is not on ${css} ${what} (it is on ${await focused(driver)})`));
}

// Drops `paths` on the window with nothing holding the focus, as a drag from
// the file manager comes to a window that has not been used yet.
async function dropWithNoFocus(driver, paths) {
  await inPage(driver, `() => document.activeElement?.blur()`);
  assert.equal(await focused(driver), "body");
  await inPage(driver, `(paths) => window.__KEYLOFT_AUTOMATION__.injectDrag("drop", paths)`, paths);
  await find(driver, '[data-testid="create-workspace-dialog"]');
  await settled(driver);
}

describe("the focus at 800 x 600", () => {
  const dataHome = freshDataHome();
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-focus-"));
  const folders = { api: join(root, "api"), web: join(root, "web"), extra: join(root, "extra") };
  for (const folder of Object.values(folders)) mkdirSync(folder);
  writeFileSync(join(folders.api, ".env"), envText([["ALPHA", "a"], ["BRAVO", "b"], ["CHARLIE", "c"]]));
  // Enough keys that the compare results run far past their region.
  const manyKeys = Array.from({ length: 120 }, (_, n) => [`EXAMPLE_${String(n).padStart(3, "0")}`, ""]);
  writeFileSync(join(folders.api, ".env.example"), envText([["ALPHA", ""], ...manyKeys]));
  writeFileSync(join(folders.web, ".env"), envText([["WEB_PORT", "80"]]));
  writeFileSync(join(folders.web, ".env.local"), envText([["WEB_PORT", "8080"]]));
  writeFileSync(join(folders.extra, ".env"), envText([["EXTRA", "x"]]));
  let window;
  let driver;
  let fileIds;
  let webProjectId;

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
    webProjectId = imported.ok.detail.project.id;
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

  test("the compare results take the focus by Tab, show the ring and scroll by the keys, at both sizes and themes", checked("compare-keys", async () => {
    const region = '[data-testid="compare-matrix"]';
    const scroll = () => inPage(driver, `(css) => { const el = document.querySelector(css);
      return { top: el.scrollTop, end: el.scrollHeight - el.clientHeight }; }`, region);
    for (const size of SIZES) {
      await setSize(driver, size);
      for (const theme of ["light", "dark"]) {
        await setTheme(driver, theme);
        await inPage(driver, `() => document.querySelector('[data-testid="open-compare"]').focus()`);
        await send(Key.ENTER);
        await find(driver, '[data-testid="env-tool-dialog"]');
        await settled(driver, '[data-testid="env-tool-dialog"]');
        await press(driver, '[data-testid="env-tool-action"]');
        await find(driver, '[data-testid="compare-row-EXAMPLE_119"]');
        // From the last file's box, the next Tab.
        await inPage(driver, `() => [...document.querySelectorAll('[data-testid^="compare-pick-"]')].at(-1).focus()`);
        await send(Key.TAB);
        const held = await inPage(
          driver,
          `(css) => { const el = document.activeElement; if (!el.matches(css)) return el.dataset.testid ?? el.tagName;
            return { role: el.getAttribute("role"), name: el.getAttribute("aria-label"), ring: (${ringSpread})(el) >= 3,
              shown: el.clientHeight >= 120, runsOn: el.scrollHeight > el.clientHeight * 2 }; }`,
          region,
        );
        assert.deepEqual(held, { role: "region", name: "Compare results", ring: true, shown: true, runsOn: true }, `${size.width}: the region after Tab`);
        assert.equal((await scroll()).top, 0);
        await send(Key.PAGE_DOWN);
        const paged = (await scroll()).top;
        assert.ok(paged >= 100, `${size.width}: Page Down scrolled ${paged} px`);
        await send(Key.ARROW_DOWN);
        assert.ok((await scroll()).top > paged, `${size.width}: Down scrolled on`);
        await painted(driver);
        await keepScreenshot(driver, `focus-compare-${size.width}x${size.height}-${theme}`);
        await send(Key.END);
        const end = await scroll();
        assert.ok(end.top >= end.end - 1, `${size.width}: End reached the last row (${JSON.stringify(end)})`);
        await send(Key.PAGE_UP);
        assert.ok((await scroll()).top < end.top, `${size.width}: Page Up scrolled back`);
        await send(Key.HOME);
        assert.equal((await scroll()).top, 0, `${size.width}: Home`);
        await press(driver, '[data-testid="env-tool-cancel"]');
        await waitGone(driver, '[data-testid="env-tool-dialog"]');
      }
    }
    await setTheme(driver, "light");
    await setSize(driver, SIZES[0]);
  }));

  test("a search hit whose file is gone since: the Edit of the row shown, else the key filter", checked("search-gone", async () => {
    const search = await find(driver, '[data-testid="global-search"]');
    const hits = () => inPage(driver, `() => [...document.querySelectorAll('[data-testid="search-hit"]')].map((hit) => hit.textContent)`);
    // Opens the hit in `path` of the search for WEB_PORT after `gone` left
    // the disk and the workspace.
    const openAfterGone = async (path, gone) => {
      await typeInto(search, "web_port");
      await driver.wait(async () => (await hits()).some((hit) => hit.includes(`${path}:1`)), WAIT_MS, `a hit in ${path}`);
      rmSync(join(folders.web, gone));
      const rescanned = await bridgeCall(driver, "rescan_project", { projectId: webProjectId });
      assert.ok(rescanned.ok, `rescanned: ${JSON.stringify(rescanned.err)}`);
      assert.ok((await hits()).some((hit) => hit.includes(`${path}:1`)), "the hit is still listed");
      await inPage(
        driver,
        `(path) => [...document.querySelectorAll('[data-testid="search-hit"]')].find((hit) => hit.textContent.includes(path + ":1")).focus()`,
        path,
      );
      await send(Key.ENTER);
    };
    await openAfterGone(".env", ".env");
    await find(driver, 'tr[data-key="WEB_PORT"]');
    await waitFocus(driver, `edit-entry-${await entryId(driver, "WEB_PORT")}`, "after a hit in a file gone, with the key in another");
    await openAfterGone(".env.local", ".env.local");
    await waitFocus(driver, "env-filter", "after a hit in a file gone, with no row left");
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
    await waitFocusOn(driver, "#passphrase", "after Cancel: the field that held it");
  }));

  test("on the unlock screen, a drop-opened dialog cancelled with nothing focused before: the passphrase field", checked("create-cancel", async () => {
    await dropWithNoFocus(driver, [folders.web]);
    await press(driver, '[data-testid="cancel-import"]');
    await waitGone(driver, '[data-testid="create-workspace-dialog"]');
    await waitFocusOn(driver, "#passphrase", "after Cancel");
  }));

  test("an unlock by Enter, by the Unlock button and by a drop-opened dialog: the shown project's row", checked("unlock", async () => {
    await typeInto(await find(driver, "#passphrase"), PASSPHRASE);
    await send(Key.ENTER);
    await find(driver, '[data-testid="app-shell"]');
    await waitFocusOnShownProject(driver, "after Enter in the passphrase field");

    await press(driver, '[data-testid="lock-workspace"]');
    await typeInto(await find(driver, "#passphrase"), PASSPHRASE);
    await press(driver, '[data-testid="unlock-workspace"]');
    await find(driver, '[data-testid="app-shell"]');
    await waitFocusOnShownProject(driver, "after the Unlock button");

    // The dialog opens the workspace and imports the folder, which is then shown.
    await press(driver, '[data-testid="lock-workspace"]');
    await find(driver, '[data-testid="unlock-screen"]');
    await dropWithNoFocus(driver, [folders.extra]);
    await typeInto(await find(driver, "#new-passphrase"), PASSPHRASE);
    await typeInto(await find(driver, "#confirm-passphrase"), PASSPHRASE);
    await send(Key.ENTER);
    await waitGone(driver, '[data-testid="create-workspace-dialog"]');
    await waitFocusOnShownProject(driver, "after the dialog opened the workspace");
    assert.match(await inPage(driver, `() => document.activeElement.textContent`), /^extra/);
  }));
});

describe("the focus on a new workspace, and the sidebar's ring", () => {
  const dataHome = freshDataHome();
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-focus-new-"));
  // Enough projects that the sidebar's list scrolls at both sizes.
  const projects = Array.from({ length: 16 }, (_, n) => join(root, `project-${String(n).padStart(2, "0")}`));
  for (const [n, folder] of projects.entries()) {
    mkdirSync(folder);
    writeFileSync(join(folder, ".env"), envText([[`KEY_${n}`, "v"]]));
  }
  let window;
  let driver;
  const send = (...pressed) => driver.actions().sendKeys(...pressed).perform();
  const checked = (name, body) => keepingScreenshot(() => driver, `focus-new-failed-${name}`, body);

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    await setSize(driver, SIZES[0]);
    await find(driver, '[data-testid="import-screen"]');
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });

  test("the dialog opened by a drop: after Cancel the import screen's first control, after the workspace is made its project's row", checked("dialog", async () => {
    await dropWithNoFocus(driver, [projects[0]]);
    await press(driver, '[data-testid="cancel-import"]');
    await waitGone(driver, '[data-testid="create-workspace-dialog"]');
    await waitFocus(driver, "open-folder", "after Cancel");

    await dropWithNoFocus(driver, [projects[0]]);
    await typeInto(await find(driver, "#new-passphrase"), PASSPHRASE);
    await typeInto(await find(driver, "#confirm-passphrase"), PASSPHRASE);
    await press(driver, '[data-testid="create-workspace-submit"]');
    await find(driver, '[data-testid="app-shell"]');
    await waitFocusOnShownProject(driver, "after the workspace was made");
  }));

  test("a project row's ring, and its delete button's, lie whole inside the sidebar's visible list at both sizes and themes", checked("ring", async () => {
    for (const folder of projects.slice(1)) {
      const imported = await bridgeCall(driver, "import_target", { request: { path: folder, kind: "folder" } });
      assert.ok(imported.ok, `imported: ${JSON.stringify(imported.err)}`);
    }
    await startAnew(driver);
    await driver.wait(
      () => inPage(driver, `() => document.querySelectorAll("[data-row-select]").length === ${projects.length}`),
      WAIT_MS,
      "every project is listed",
    );
    // Where the focused control's ring falls outside what shows of the list
    // (and a delete button's outside its row, which skips painting outside
    // itself); null when it is not a project row's control.
    const ringCut = () =>
      inPage(
        driver,
        `() => {
          const el = document.activeElement;
          const select = el.matches("[data-row-select]");
          if (!select && !el.matches('[data-testid^="delete-project-"]')) return null;
          const row = el.parentElement;
          const ringed = select ? row : el;
          const spread = (${ringSpread})(ringed);
          const box = ringed.getBoundingClientRect();
          const ring = { left: box.left - spread, top: box.top - spread, right: box.right + spread, bottom: box.bottom + spread };
          let list = row.parentElement;
          while (list && !/auto|scroll/.test(getComputedStyle(list).overflowY)) list = list.parentElement;
          const frame = list.getBoundingClientRect();
          const shown = { left: frame.left + list.clientLeft, top: frame.top + list.clientTop };
          shown.right = shown.left + list.clientWidth;
          shown.bottom = shown.top + list.clientHeight;
          const inside = (inner, outer) => inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
          const problems = [];
          if (spread < 3) problems.push("no 3 px ring: " + getComputedStyle(ringed).boxShadow);
          if (getComputedStyle(el).outlineStyle !== "none") problems.push("an outline of its own");
          if (!inside(ring, shown)) problems.push("ring " + JSON.stringify(ring) + " outside the list's " + JSON.stringify(shown));
          if (!select && !inside(ring, row.getBoundingClientRect())) problems.push("ring outside its row");
          return { what: el.dataset.testid, problems };
        }`,
      );
    for (const size of SIZES) {
      await setSize(driver, size);
      for (const theme of ["light", "dark"]) {
        await setTheme(driver, theme);
        await inPage(driver, `() => { const list = document.querySelector("[data-row-select]").closest(".overflow-y-auto"); list.scrollTop = 0; }`);
        await inPage(driver, `() => document.querySelector('[data-testid="refresh-projects-sidebar"]').focus()`);
        const cut = [];
        let rows = 0;
        // Down the whole list by Tab, each step scrolled into view.
        for (let tab = 0; tab < projects.length * 2; tab++) {
          await send(Key.TAB);
          await painted(driver);
          const found = await ringCut();
          if (found === null) break;
          if (found.what.startsWith("project-")) rows += 1;
          if (found.problems.length > 0) cut.push(`${found.what}: ${found.problems.join("; ")}`);
          const place = found.what.startsWith("project-") ? { 2: "top", [projects.length]: "end" }[rows] : undefined;
          if (place) {
            await painted(driver);
            await keepScreenshot(driver, `focus-sidebar-ring-${place}-${size.width}x${size.height}-${theme}`);
          }
        }
        assert.equal(rows, projects.length, `${size.width} ${theme}: Tab reached every row`);
        assert.deepEqual(cut, [], `${size.width} ${theme}: every ring shows whole`);
      }
    }
  }));
});
