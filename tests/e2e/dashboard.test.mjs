// End-to-end tests of the dashboard: the entry table's reveal, edits, adds,
// deletes and reorders, each behind its confirm, and the env tools, on the
// real core with real files. After every write the file on disk is read
// back byte for byte.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { By, Key, Origin } from "selenium-webdriver";

import {
  WAIT_MS, chooseFile, entryId, find, keepingScreenshot, makeWorkspace, noticesShown, recordNotices, settled, shownKeys,
  startAnew, textOf, typeInto, waitFile, waitGone, waitNoticeShown, waitText,
} from "./page.mjs";
import { freshDataHome, inPage, keepScreenshot, openWindow } from "./window.mjs";

const MASK = "********";

const FILES = {
  ".env": "API_KEY=sk_live_123\nDB_HOST=localhost\nPORT=8080\nEMPTY=\n",
  ".env.example": "API_KEY=\nDB_HOST=\nPORT=\nSENTRY_URL=\n",
  ".env.local": "API_KEY=local_key_456\n",
};
// Over the 1 MB that an edit may rewrite, with one key.
const HUGE = `# ${"x".repeat(1_100_000)}\nHUGE_KEY=big\n`;
// Long enough that the table draws only the rows in view.
const LONG_KEYS = Array.from({ length: 400 }, (_, n) => `LONG_${String(n).padStart(3, "0")}`);
const longFile = (keys) => keys.map((key) => `${key}=v\n`).join("");

function makeProject() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-dashboard-"));
  const shop = join(root, "shop");
  mkdirSync(shop);
  for (const [name, text] of Object.entries(FILES)) writeFileSync(join(shop, name), text);
  writeFileSync(join(shop, ".env.huge"), HUGE);
  writeFileSync(join(shop, ".env.long"), longFile(LONG_KEYS));
  return { root, shop };
}

// The open confirm dialog (the kit's alert dialog) and its buttons.
async function confirmDialog(driver) {
  const dialog = await find(driver, '[role="alertdialog"]');
  await settled(driver, '[role="alertdialog"]');
  return dialog;
}

async function dialogButton(driver, label) {
  const dialog = await confirmDialog(driver);
  return dialog.findElement(By.xpath(`.//button[normalize-space(.)=${JSON.stringify(label)}]`));
}

// What the drag library last announced to screen readers: the pick-up, the
// place a dragged row is over, the drop, each with the moved key.
function dragAnnouncement(driver) {
  return inPage(driver, `() => document.querySelector('[id^="DndLiveRegion"]')?.textContent ?? ""`);
}

// Moves a row by keyboard: picks up its drag handle, steps it up `steps`
// rows and drops it. The pauses let the drag library see each step; on a busy
// machine it may take longer over one, so each key also waits until the
// library says it was taken (over the next place up). `keys` are all the
// table's keys in their order (a long table draws only some of them).
async function moveUpByKeyboard(driver, key, steps, keys = null) {
  const drawn = await shownKeys(driver);
  const all = keys ?? drawn;
  const from = all.indexOf(key);
  const id = await entryId(driver, key);
  const announced = (what, expected) =>
    driver.wait(async () => expected.includes(await dragAnnouncement(driver)), WAIT_MS, `the drag library did not say ${what}`);
  const handle = await find(driver, `[data-testid="drag-entry-${id}"]`);
  await driver.executeScript("arguments[0].focus()", handle);
  await handle.sendKeys(Key.SPACE);
  const place = (at) => `position ${at + 1} of ${all.length}.`;
  await announced("it picked the row up", [`Picked up ${key} at ${place(from)}`, `${key} is over ${place(from)}`]);
  for (let step = 1; step <= steps; step++) {
    await new Promise((resolve) => setTimeout(resolve, 300));
    await driver.actions().sendKeys(Key.ARROW_UP).perform();
    await announced(`the row is over ${all[from - step]}`, [`${key} is over ${place(from - step)}`]);
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  await driver.actions().sendKeys(Key.SPACE).perform();
}

describe("the dashboard on the real core", () => {
  const dataHome = freshDataHome();
  const project = makeProject();
  const at = (name) => join(project.shop, name);
  let window;
  let driver;
  let fileIds;

  // A failing test keeps a screenshot of the window under its own name.
  const withScreenshot = (name, body) => keepingScreenshot(() => driver, `dashboard-failed-${name}`, body);

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    // Room for both cards side by side beside the sidebar, as on a usual screen.
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    ({ fileIds } = await makeWorkspace(driver, project.shop));
    // A new page start finds the unlocked workspace and opens the project.
    await startAnew(driver);
    await chooseFile(driver, fileIds, ".env");
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(project.root, { recursive: true, force: true });
  });

  // A test that failed may have left a dialog open, which would stand over
  // every later test's presses: Escape closes it (once the focus is taken
  // back into the page), and a dialog that stays (its write still runs, or
  // its form keeps it) goes with a new page start on the file the tests
  // begin from.
  const openDialogs = () =>
    inPage(driver, `() => document.querySelectorAll('[role="dialog"], [role="alertdialog"]').length`);
  afterEach(async () => {
    if (!driver) return;
    try {
      for (let tries = 0; tries < 3 && (await openDialogs()) > 0; tries++) {
        await inPage(driver, `() => document.querySelector('[role="alertdialog"], [role="dialog"]')?.focus()`);
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await driver.wait(async () => (await openDialogs()) === 0, 2000).catch(() => {});
      }
      if ((await openDialogs()) > 0) {
        await startAnew(driver);
        await chooseFile(driver, fileIds, ".env");
      }
    } catch (error) {
      console.error("the dashboard could not be brought back after a test:", error);
    }
  });

  test("the file tree lists the files in display order; the table shows masks", withScreenshot("tree", async () => {
    const order = await inPage(
      driver,
      `() => [...document.querySelectorAll('[data-testid^="env-file-"]')].map((row) => row.dataset.testid)`,
    );
    assert.deepEqual(
      order,
      [".env.example", ".env", ".env.local", ".env.huge", ".env.long"].map((path) => `env-file-${fileIds[path]}`),
    );
    assert.deepEqual(await shownKeys(driver), ["API_KEY", "DB_HOST", "PORT", "EMPTY"]);
    assert.equal(await textOf(driver, `[data-testid="value-entry-${await entryId(driver, "API_KEY")}"]`), MASK);
    await keepScreenshot(driver, "dashboard-start");
  }));

  test("reveal shows the plain value for 12 seconds, counting from 12s, then masks it again", withScreenshot("reveal", async () => {
    const id = await entryId(driver, "API_KEY");
    // Watch the page itself, so that the first reading is seen however slow the driver is.
    const first = await inPage(
      driver,
      `(id) => new Promise((resolve, reject) => {
        const chip = () => document.querySelector('[data-testid="countdown-entry-' + id + '"]');
        const observer = new MutationObserver(() => {
          if (chip()) { observer.disconnect(); resolve({ chip: chip().textContent, value: document.querySelector('[data-testid="value-entry-' + id + '"]').textContent }); }
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        document.querySelector('[data-testid="reveal-entry-' + id + '"]').click();
        setTimeout(() => reject(new Error("no countdown")), 10000);
      })`,
      id,
    );
    assert.deepEqual(first, { chip: "Auto-hides in 12s", value: "sk_live_123" });
    assert.equal(await (await find(driver, `[data-testid="reveal-entry-${id}"]`)).getAttribute("data-revealed"), "true");
    await waitText(driver, `[data-testid="value-entry-${id}"]`, MASK, 16000);
    await waitGone(driver, `[data-testid="countdown-entry-${id}"]`);
  }));

  test("an edit is written once the user confirms Save & Sync", withScreenshot("edit", async () => {
    const id = await entryId(driver, "DB_HOST");
    await (await find(driver, `[data-testid="edit-entry-${id}"]`)).click();
    const input = await find(driver, `[data-testid="edit-value-${id}"]`);
    await driver.wait(async () => (await input.getAttribute("value")) === "localhost", WAIT_MS);
    await typeInto(input, "db.internal");
    await (await find(driver, `[data-testid="save-entry-${id}"]`)).click();
    await confirmDialog(driver);
    assert.match(await textOf(driver, '[role="alertdialog"]'), /Update value for key "DB_HOST" in \.env\? This action will update the file on disk immediately\./);
    assert.equal(await textOf(driver, '[data-testid="approval-badge"]'), "Pending Approval");
    // Nothing is written before the confirm.
    assert.equal(readFileSync(at(".env"), "utf8"), FILES[".env"]);
    await recordNotices(driver);
    await (await dialogButton(driver, "Save & Sync")).click();
    await waitGone(driver, '[role="alertdialog"]');
    await waitFile(at(".env"), "API_KEY=sk_live_123\nDB_HOST=db.internal\nPORT=8080\nEMPTY=\n");
    await waitNoticeShown(driver, "Value encrypted and saved.");
    await waitGone(driver, `[data-testid="edit-value-${id}"]`);
  }));

  test("the add row refuses a malformed key itself, and adds a good one after Add Key & Sync", withScreenshot("add", async () => {
    await (await find(driver, '[data-testid="add-key"]')).click();
    const name = await find(driver, '[data-testid="add-key-name"]');
    await typeInto(name, "1-BAD");
    await name.sendKeys(Key.ENTER);
    await find(driver, '[data-testid="add-key-problem"]');
    assert.equal((await driver.findElements(By.css('[role="alertdialog"]'))).length, 0);

    await typeInto(name, "  NEW_KEY ");
    await name.sendKeys(Key.TAB);
    const value = await find(driver, '[data-testid="add-key-value"]');
    await value.sendKeys("new_value", Key.ENTER);
    await confirmDialog(driver);
    assert.match(await textOf(driver, '[role="alertdialog"]'), /Add key "NEW_KEY" to \.env\?/);
    await recordNotices(driver);
    await (await dialogButton(driver, "Add Key & Sync")).click();
    await waitGone(driver, '[role="alertdialog"]');
    await waitFile(at(".env"), "API_KEY=sk_live_123\nDB_HOST=db.internal\nPORT=8080\nEMPTY=\nNEW_KEY=new_value\n");
    await waitGone(driver, '[data-testid="add-key-row"]');
    await waitNoticeShown(driver, "Key NEW_KEY added.");
  }));

  test("a double click on the confirm writes once", withScreenshot("double-click", async () => {
    await (await find(driver, '[data-testid="add-key-footer"]')).click();
    await typeInto(await find(driver, '[data-testid="add-key-name"]'), "TWICE");
    await (await find(driver, '[data-testid="add-key-save"]')).click();
    // Every notice shown from here on: a second add would show the core's refusal of the duplicate.
    await recordNotices(driver);
    await driver.actions().doubleClick(await dialogButton(driver, "Add Key & Sync")).perform();
    await waitGone(driver, '[role="alertdialog"]');
    await waitFile(at(".env"), "API_KEY=sk_live_123\nDB_HOST=db.internal\nPORT=8080\nEMPTY=\nNEW_KEY=new_value\nTWICE=\n");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await noticesShown(driver), ["Key TWICE added."]);
  }));

  test("a delete is written after Delete Key", withScreenshot("delete", async () => {
    const id = await entryId(driver, "EMPTY");
    await (await find(driver, `[data-testid="delete-entry-${id}"]`)).click();
    await confirmDialog(driver);
    assert.match(await textOf(driver, '[role="alertdialog"]'), /Are you sure you want to delete key "EMPTY" from \.env\?/);
    await (await dialogButton(driver, "Delete Key")).click();
    await waitGone(driver, '[role="alertdialog"]');
    await waitFile(at(".env"), "API_KEY=sk_live_123\nDB_HOST=db.internal\nPORT=8080\nNEW_KEY=new_value\nTWICE=\n");
    await waitGone(driver, `tr[data-key="EMPTY"]`);
  }));

  test("a keyboard reorder under a filter keeps hidden keys in place and is written after Apply Order & Sync", withScreenshot("reorder", async () => {
    const filter = await find(driver, '[data-testid="env-filter"]');
    await typeInto(filter, "_");
    assert.deepEqual(await shownKeys(driver), ["API_KEY", "DB_HOST", "NEW_KEY"]);
    await moveUpByKeyboard(driver, "NEW_KEY", 2);
    await confirmDialog(driver);
    assert.match(await textOf(driver, '[role="alertdialog"]'), /Apply key reordering to \.env\? This action will update the line order in the file on disk\./);
    await (await dialogButton(driver, "Apply Order & Sync")).click();
    await waitGone(driver, '[role="alertdialog"]');
    // PORT and TWICE were hidden and keep their places.
    await waitFile(at(".env"), "NEW_KEY=new_value\nAPI_KEY=sk_live_123\nDB_HOST=db.internal\nPORT=8080\nTWICE=\n");
    await typeInto(filter, "");
    await driver.wait(async () => (await shownKeys(driver)).join() === "NEW_KEY,API_KEY,DB_HOST,PORT,TWICE", WAIT_MS);
  }));

  test("a pointer drag by the handle moves a row onto another and is written after Apply Order & Sync", withScreenshot("pointer-reorder", async () => {
    assert.deepEqual(await shownKeys(driver), ["NEW_KEY", "API_KEY", "DB_HOST", "PORT", "TWICE"]);
    const id = await entryId(driver, "DB_HOST");
    // Where the handle and the row above are drawn, in the window's pixels.
    const [from, to] = await inPage(
      driver,
      `(css) => css.map((selector) => { const box = document.querySelector(selector).getBoundingClientRect();
        return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }; })`,
      [`[data-testid="drag-entry-${id}"]`, 'tr[data-key="API_KEY"]'],
    );
    // Pressed on the handle, moved past the 5 px that keep a press a click,
    // then onto the row above in small steps, so that the drag library
    // follows each one.
    const step = (point, dy = 0) => ({ origin: Origin.VIEWPORT, x: from.x, y: point.y + dy, duration: 100 });
    const actions = driver.actions({ async: true }).move({ ...step(from), duration: 0 }).press().move(step(from, -8));
    for (const dy of [-12, -6, 0]) actions.move(step(to, dy));
    try {
      await actions.pause(300).release().perform();
    } finally {
      await driver.actions().clear();
    }
    await driver.wait(
      async () => (await dragAnnouncement(driver)) === "DB_HOST dropped at position 2 of 5.",
      WAIT_MS,
      "the drag library did not say the row was dropped over API_KEY",
    );
    await confirmDialog(driver);
    await (await dialogButton(driver, "Apply Order & Sync")).click();
    await waitGone(driver, '[role="alertdialog"]');
    await waitFile(at(".env"), "NEW_KEY=new_value\nDB_HOST=db.internal\nAPI_KEY=sk_live_123\nPORT=8080\nTWICE=\n");
    await driver.wait(async () => (await shownKeys(driver)).join() === "NEW_KEY,DB_HOST,API_KEY,PORT,TWICE", WAIT_MS);
  }));

  test("a write refused by the 1 MB limit keeps its confirm open with the core's text", withScreenshot("too-large", async () => {
    await chooseFile(driver, fileIds, ".env.huge");
    await (await find(driver, '[data-testid="add-key"]')).click();
    await typeInto(await find(driver, '[data-testid="add-key-name"]'), "ANOTHER");
    await (await find(driver, '[data-testid="add-key-save"]')).click();
    await (await dialogButton(driver, "Add Key & Sync")).click();
    await waitText(driver, '[data-testid="notice-text"]', "env file is too large to write safely; limit is 1 MB");
    await confirmDialog(driver);
    assert.equal(readFileSync(at(".env.huge"), "utf8"), HUGE);
    await keepScreenshot(driver, "dashboard-too-large");
    await (await dialogButton(driver, "Cancel")).click();
    await waitGone(driver, '[role="alertdialog"]');
    await (await find(driver, '[data-testid="add-key-cancel"]')).click();
    await chooseFile(driver, fileIds, ".env");
  }));

  test("a change on disk during an edit resets the edit with a notice", withScreenshot("external-change", async () => {
    const id = await entryId(driver, "PORT");
    await (await find(driver, `[data-testid="edit-entry-${id}"]`)).click();
    const input = await find(driver, `[data-testid="edit-value-${id}"]`);
    await typeInto(input, "9999");
    const changed = "NEW_KEY=new_value\nAPI_KEY=sk_live_123\nDB_HOST=db.internal\nPORT=7070\nTWICE=\n";
    writeFileSync(at(".env"), changed);
    await waitText(
      driver,
      '[data-testid="notice-text"]',
      "External change detected while editing. Local edit reset to latest file content.",
    );
    await waitGone(driver, `[data-testid^="edit-value-"]`);
    assert.equal(readFileSync(at(".env"), "utf8"), changed);
  }));

  async function openFileActions() {
    await (await find(driver, '[data-testid="open-file-actions"]')).click();
    await find(driver, '[data-testid="env-tool-dialog"]');
    await settled(driver, '[data-testid="env-tool-dialog"]');
  }

  // The tool confirm names the file it writes.
  async function reviewAndApply(path) {
    await (await find(driver, '[data-testid="env-tool-action"]')).click();
    await waitText(driver, '[data-testid="tool-confirm-path"]', path);
    await (await dialogButton(driver, "Apply")).click();
    await waitGone(driver, '[data-testid="env-tool-dialog"]');
    await waitGone(driver, '[role="alertdialog"]');
  }

  test("Clone copies the active file under a new path", withScreenshot("clone", async () => {
    const source = readFileSync(at(".env"), "utf8");
    await openFileActions();
    assert.equal(await (await find(driver, '[data-testid="env-tool-target-path"]')).getAttribute("value"), ".env.copy");
    await reviewAndApply(".env.copy");
    await waitFile(at(".env.copy"), source);
    await waitText(driver, '[data-testid="active-file"]', ".env.copy");
  }));

  test("Example creates a file with the example's keys set to CHANGE_ME", withScreenshot("example", async () => {
    await openFileActions();
    await (await find(driver, '[data-testid="env-tool-tab-createExample"]')).click();
    await typeInto(await find(driver, '[data-testid="env-tool-target-path"]'), "config\\.env.staging");
    await (await find(driver, '[data-testid="env-tool-value-placeholder"]')).click();
    await reviewAndApply("config/.env.staging");
    await waitFile(at("config/.env.staging"), "API_KEY=CHANGE_ME\nDB_HOST=CHANGE_ME\nPORT=CHANGE_ME\nSENTRY_URL=CHANGE_ME\n");
  }));

  test("Missing appends the example's keys that the target lacks", withScreenshot("missing", async () => {
    await chooseFile(driver, fileIds, ".env.local");
    await openFileActions();
    await (await find(driver, '[data-testid="env-tool-tab-missing"]')).click();
    await recordNotices(driver);
    await reviewAndApply(".env.local");
    await waitFile(at(".env.local"), "API_KEY=local_key_456\nDB_HOST=\nPORT=\nSENTRY_URL=\n");
    await waitNoticeShown(driver, "Missing keys added.");
  }));

  test("Export refuses an existing path, then writes a redacted copy", withScreenshot("export", async () => {
    await chooseFile(driver, fileIds, ".env");
    await openFileActions();
    await (await find(driver, '[data-testid="env-tool-tab-export"]')).click();
    await (await find(driver, '[data-testid="env-tool-action"]')).click();
    await waitText(driver, '[data-testid="env-tool-error"]', "That env file already exists.");
    await typeInto(await find(driver, '[data-testid="env-tool-target-path"]'), ".env.redacted");
    await reviewAndApply(".env.redacted");
    await waitFile(at(".env.redacted"), "NEW_KEY=\nAPI_KEY=\nDB_HOST=\nPORT=\nTWICE=\n");
  }));

  test("compare of three files shows masks and statuses, never a value", withScreenshot("compare", async () => {
    await (await find(driver, '[data-testid="open-compare"]')).click();
    await find(driver, '[data-testid="env-tool-dialog"]');
    await (await find(driver, '[data-testid="env-tool-action"]')).click();
    await find(driver, '[data-testid="compare-matrix"]');
    const headers = await inPage(driver, `() => [...document.querySelectorAll('[data-testid="compare-matrix"] th')].map((th) => th.textContent)`);
    assert.deepEqual(headers, ["Key", ".env.example", ".env", ".env.local", "Status"]);
    const row = (key) =>
      inPage(driver, `(key) => [...document.querySelectorAll('[data-testid="compare-row-' + key + '"] td')].map((td) => td.textContent)`, key);
    // The core decides the statuses; the matrix shows them with the masks.
    assert.deepEqual(await row("API_KEY"), ["API_KEY", "empty", MASK, MASK, "empty"]);
    assert.deepEqual(await row("SENTRY_URL"), ["SENTRY_URL", "empty", "missing", "empty", "missing"]);
    const text = await textOf(driver, '[data-testid="compare-matrix"]');
    for (const secret of ["sk_live_123", "local_key_456", "db.internal", "new_value", "7070"]) {
      assert.ok(!text.includes(secret), `the matrix shows no value (${secret})`);
    }
    await keepScreenshot(driver, "dashboard-compare");
    await (await find(driver, '[data-testid="env-tool-cancel"]')).click();
    await waitGone(driver, '[data-testid="env-tool-dialog"]');
  }));
  test("a long table draws the rows in view, and a reorder at its end is written whole", withScreenshot("long", async () => {
    await chooseFile(driver, fileIds, ".env.long");
    const drawn = await shownKeys(driver);
    assert.ok(drawn.length > 0 && drawn.length < LONG_KEYS.length, `${drawn.length} of ${LONG_KEYS.length} rows drawn`);
    await inPage(driver, `() => { const card = document.querySelector('[data-testid="entry-card"]'); card.scrollTop = card.scrollHeight; }`);
    await driver.wait(async () => (await shownKeys(driver)).at(-1) === "LONG_399", WAIT_MS, "the last row is drawn");
    await moveUpByKeyboard(driver, "LONG_399", 1, LONG_KEYS);
    await confirmDialog(driver);
    await (await dialogButton(driver, "Apply Order & Sync")).click();
    await waitGone(driver, '[role="alertdialog"]');
    await waitFile(at(".env.long"), longFile([...LONG_KEYS.slice(0, 398), "LONG_399", "LONG_398"]));
  }));
});
