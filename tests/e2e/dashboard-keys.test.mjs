// End-to-end tests of the dashboard worked by keyboard on a busy machine: the
// program and its web process pinned to one core, keys sent at a user's pace
// without waiting for the page to draw each step. A keyboard move lands where
// its keys counted, the focus stays where the user works after a confirmed
// write, and a value revealed before its file changed is masked by Rescan
// Disk even before the watcher's reload comes. Every write is read back from
// the file on disk.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { By, Key } from "selenium-webdriver";

import {
  WAIT_MS, chooseFile, confirmByKeyboard, entryId, envText, find, keepingScreenshot, makeWorkspace, press, startAnew,
  textOf, typeInto, waitFile, waitFocus, waitText,
} from "./page.mjs";
import { freshDataHome, inPage, openWindow } from "./window.mjs";

const MASK = "********";
// More rows than the card shows at 800 x 600, so that a move scrolls it.
const KEYS = [
  "ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL", "INDIA", "JULIETT", "KILO", "LIMA",
];
const pairs = (keys) => keys.map((key) => [key, `${key.toLowerCase()}-value`]);
// The shell's page bridge hands every event to the page as this DOM event.
const PUSH_EVENT = "keyloft-bridge:event";

describe("the dashboard by keyboard, the program on one core", () => {
  const dataHome = freshDataHome();
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-keys-"));
  const folder = join(root, "api");
  mkdirSync(folder);
  const at = (name) => join(folder, name);
  writeFileSync(at(".env"), envText(pairs(KEYS)));
  writeFileSync(at(".env.local"), envText([["TOKEN", "old-token"], ["REGION", "eu-west"]]));
  let window;
  let driver;
  let fileIds;
  let order = [...KEYS];

  const checked = (name, body) => keepingScreenshot(() => driver, `keys-failed-${name}`, body);

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome }, cpus: "0" });
    driver = window.driver;
    // The window's first size, where the entry card shows a few rows only.
    await driver.manage().window().setRect({ width: 800, height: 600 });
    ({ fileIds } = await makeWorkspace(driver, folder));
    await startAnew(driver);
    await chooseFile(driver, fileIds, ".env");
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });

  test("a move of two places by keyboard, the keys 100 ms apart, lands two places on, 5 of 5", checked("move", async () => {
    for (let run = 1; run <= 5; run++) {
      const from = run + 2;
      const key = order[from];
      const id = await entryId(driver, key);
      // In the card's lower half, where a step down also scrolls the card.
      await inPage(
        driver,
        `(id) => { const handle = document.querySelector('[data-testid="drag-entry-' + id + '"]');
          handle.scrollIntoView({ block: "end" }); handle.focus({ preventScroll: true }); }`,
        id,
      );
      // One chain, so that the keys keep their pace whatever the driver's own delays.
      await driver
        .actions()
        .sendKeys(Key.SPACE).pause(100)
        .sendKeys(Key.ARROW_DOWN).pause(100)
        .sendKeys(Key.ARROW_DOWN).pause(100)
        .sendKeys(Key.SPACE)
        .perform();
      await driver
        .wait(() => inPage(driver, `() => !!document.querySelector('[role="alertdialog"]')`), WAIT_MS)
        .catch(() => assert.fail(`run ${run} of 5: the drop of ${key} asked for no new order`));
      await confirmByKeyboard(driver, "Apply Order & Sync");
      order = [...order.slice(0, from), order[from + 1], order[from + 2], key, ...order.slice(from + 3)];
      await waitFile(at(".env"), envText(pairs(order)), `run ${run} of 5 moves ${key} two places down`);
      // The handle of the moved row holds the focus, for the next move.
      await waitFocus(driver, `drag-entry-${id}`, `after run ${run}`);
    }
  }));

  test("Save & Sync and a delete confirmed by keyboard leave the focus on the saved row's Edit, then on the next row's", checked("focus", async () => {
    const saved = order[1];
    const savedId = await entryId(driver, saved);
    await press(driver, `[data-testid="edit-entry-${savedId}"]`);
    const input = await find(driver, `[data-testid="edit-value-${savedId}"]`);
    await driver.wait(async () => (await input.getAttribute("value")) === `${saved.toLowerCase()}-value`, WAIT_MS);
    await typeInto(input, "changed");
    await input.sendKeys(Key.ENTER);
    await confirmByKeyboard(driver, "Save & Sync");
    const values = new Map(pairs(order));
    values.set(saved, "changed");
    await waitFile(at(".env"), envText(order.map((key) => [key, values.get(key)])), "the saved value");
    await waitFocus(driver, `edit-entry-${savedId}`, "after Save & Sync");

    // The delete, by its button's Enter: the row after it takes the focus.
    const deleted = order[2];
    const nextId = await entryId(driver, order[3]);
    const deletedId = await entryId(driver, deleted);
    await inPage(driver, `(id) => document.querySelector('[data-testid="delete-entry-' + id + '"]').focus()`, deletedId);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await confirmByKeyboard(driver, "Delete Key");
    order = order.filter((key) => key !== deleted);
    await waitFile(at(".env"), envText(order.map((key) => [key, values.get(key)])), "the deleted key");
    await waitFocus(driver, `edit-entry-${nextId}`, "after Delete Key");
  }));

  test("a value revealed, its file changed on disk, Rescan Disk before the watcher's reload: the cell shows the mask", checked("rescan", async () => {
    await chooseFile(driver, fileIds, ".env.local");
    const id = await entryId(driver, "TOKEN");
    // The watcher's word of the change is held back from the page, as if its
    // reload came late; the page still hears every other event.
    await inPage(
      driver,
      `(name) => {
        window.__heldChanges = 0;
        window.__holdChanges = (event) => {
          let message;
          try { message = JSON.parse(event.detail); } catch { return; }
          if (message?.event !== "project-changed") return;
          event.stopImmediatePropagation();
          window.__heldChanges += 1;
        };
        window.addEventListener(name, window.__holdChanges, true);
      }`,
      PUSH_EVENT,
    );
    try {
      writeFileSync(at(".env.local"), envText([["TOKEN", "new-token"], ["REGION", "eu-west"]]));
      await driver.wait(() => inPage(driver, `() => window.__heldChanges > 0`), WAIT_MS, "the watcher told of the change");
      // Revealed now, it is the value the workspace holds, which the file no longer does.
      const revealed = Date.now();
      await press(driver, `[data-testid="reveal-entry-${id}"]`);
      await waitText(driver, `[data-testid="value-entry-${id}"]`, "old-token");
      await press(driver, '[data-testid="rescan-disk"]');
      await waitText(driver, `[data-testid="value-entry-${id}"]`, MASK);
      // The reveal ends by itself 12 s after it began, later than this clock
      // started: a mask seen sooner is the rescan's.
      assert.ok(Date.now() - revealed < 12_000, `masked only ${Date.now() - revealed} ms after the reveal`);
      assert.match((await textOf(driver, '[data-testid="notice-text"]')) ?? "", /^Rescan: 0 added, 1 modified/);
      assert.equal((await driver.findElements(By.css(`[data-testid="countdown-entry-${id}"]`))).length, 0, "no countdown left");
    } finally {
      await inPage(driver, `(name) => window.removeEventListener(name, window.__holdChanges, true)`, PUSH_EVENT);
    }
    // Revealed again, it reads the file's new value.
    await press(driver, `[data-testid="reveal-entry-${id}"]`);
    await waitText(driver, `[data-testid="value-entry-${id}"]`, "new-token");
  }));
});
