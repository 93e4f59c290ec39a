// End-to-end tests that the window tells only what is true: what a default
// build offers (no usage disclosure, no update check), what the table shows
// after the env file is saved from outside the program (the last save of a
// burst, no revealed value of the file as it was), and that an edit still
// ends with Escape after its confirm was cancelled. Real window, Release
// program, real files, at 800 x 600 and 1280 x 800.
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import util from "node:util";

import { By, Key, until } from "selenium-webdriver";

import {
  PASSPHRASE, WAIT_MS, dismissNotice, entryId, envText, find, keepingScreenshot, makeWorkspace, press, setSize, settled,
  shownKeys, startAnew, textOf, typeInto, waitGone, waitText,
} from "./page.mjs";
import { bridgeCall, freshDataHome, inPage, openWindow } from "./window.mjs";

const MASK = "********";
const SIZES = [
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
];
const RELOADED = "Project files changed on disk — reloaded.";
const NO_FEED = "the update feed could not be fetched: no update feed is configured";
// How long a control the build does not have is looked for: the page's
// answers come within milliseconds; a late one would only let a fault pass.
const ABSENT_MS = 1500;

const FIRST = [
  ["API_TOKEN", "tok_first_value"],
  ["DB_HOST", "localhost"],
  ["PORT", "8080"],
];

function makeProject() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-truth-"));
  const folder = join(root, "orders-api");
  mkdirSync(folder);
  writeFileSync(join(folder, ".env"), envText(FIRST));
  return { root, folder };
}

// True when an element matching `css` shows up within ABSENT_MS.
// Saved as editors save: written whole beside the file, then renamed over it.
function saveAsEditorsDo(path, pairs) {
  const staged = join(dirname(path), "staged-save");
  writeFileSync(staged, envText(pairs));
  renameSync(staged, path);
}

function appears(driver, css) {
  return driver.wait(until.elementLocated(By.css(css)), ABSENT_MS).then(
    () => true,
    () => false,
  );
}

describe("the window tells only what the build and the files hold", () => {
  const dataHome = freshDataHome();
  const project = makeProject();
  const envPath = join(project.folder, ".env");
  let window;
  let driver;
  let projectId;

  const save = (pairs) => saveAsEditorsDo(envPath, pairs);

  // The project's changes as the core tells them, counted from the page.
  const changeEvents = () => inPage(driver, `() => window.__truthChanges.length`);

  // A change saved from outside is taken in (its keys are shown) and its
  // notice read; the file is then left alone until the watcher is quiet.
  async function saveAndWait(pairs) {
    save(pairs);
    const keys = pairs.map(([key]) => key).join();
    await driver.wait(async () => (await shownKeys(driver)).join() === keys, WAIT_MS, `the table never shows ${keys}`);
    await waitText(driver, '[data-testid="notice-text"]', RELOADED);
    await dismissNotice(driver);
  }

  const checked = (name, body) => keepingScreenshot(() => driver, `truth-failed-${name}`, body);

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(project.root, { recursive: true, force: true });
  });

  // A failed test leaves no open edit or dialog in the way of the next.
  afterEach(async () => {
    try {
      if (await inPage(driver, `() => !!document.querySelector('[role="alertdialog"], [data-testid^="edit-value-"]')`)) {
        await startAnew(driver);
      }
    } catch {
      // The next test reports what it finds.
    }
  });

  test("a default build shows no usage disclosure on the import and unlock screens and no update-check control", checked("default-build", async () => {
    // The build's own answers: no usage analytics, no update feed.
    assert.deepEqual(await bridgeCall(driver, "analytics_enabled"), { ok: false });
    // The page's own check at start may still hold the updater, which runs
    // one operation at a time.
    let answer = await bridgeCall(driver, "updater:check", { timeout: 1000 });
    for (const deadline = Date.now() + 10000; util.isDeepStrictEqual(answer, { err: "an update operation is already running" }) && Date.now() < deadline; ) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      answer = await bridgeCall(driver, "updater:check", { timeout: 1000 });
    }
    assert.deepEqual(answer, { err: NO_FEED });

    await find(driver, 'main[data-testid="import-screen"]');
    for (const size of SIZES) {
      await setSize(driver, size);
      assert.equal(await appears(driver, '[data-testid="usage-disclosure"]'), false, `usage disclosure on the import screen at ${size.width}`);
    }

    ({ projectId } = await makeWorkspace(driver, project.folder));
    await startAnew(driver);
    for (const size of SIZES) {
      await setSize(driver, size);
      await find(driver, '[data-testid="refresh-projects"]');
      assert.equal(await appears(driver, '[data-testid="check-for-updates"]'), false, `update check at ${size.width}`);
      assert.equal(
        await inPage(driver, `() => !!document.querySelector('[aria-label="Check for updates"]')`),
        false,
        `a control named "Check for updates" at ${size.width}`,
      );
    }

    await press(driver, '[data-testid="lock-workspace"]');
    await find(driver, '[data-testid="unlock-screen"]');
    for (const size of SIZES) {
      await setSize(driver, size);
      assert.equal(await appears(driver, '[data-testid="usage-disclosure"]'), false, `usage disclosure on the unlock screen at ${size.width}`);
    }
    const field = await find(driver, '[data-testid="unlock-screen"] input[type="password"]');
    await field.sendKeys(PASSPHRASE, Key.ENTER);
    await find(driver, '[data-testid="dashboard-view"]');
    assert.equal(await appears(driver, '[data-testid="check-for-updates"]'), false, "update check after the unlock");
  }));

  test("a single save from outside gives one reload", checked("single-save", async () => {
    await find(driver, '[data-testid="dashboard-view"]');
    await inPage(
      driver,
      `(id) => {
        window.__truthChanges = [];
        return window.__KEYLOFT__.listen("project-changed", (payload) => {
          if (payload?.project_id === id) window.__truthChanges.push(payload);
        }).then(() => true);
      }`,
      projectId,
    );
    // Quiet first: no change of an earlier write is still on its way.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await inPage(driver, `() => { window.__truthChanges = []; }`);
    await saveAndWait([...FIRST, ["SINGLE_SAVE", "1"]]);
    // Well past the watcher's half-second window: nothing more comes.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    assert.equal(await changeEvents(), 1, "project-changed events for one save");
    assert.equal(await textOf(driver, '[data-testid="notice-text"]'), null, "no second reload notice");
  }));

  for (const size of SIZES) {
    const name = `${size.width}x${size.height}`;

    test(`${name}: two saves 150 ms apart from outside: the table shows the second save's values within 1.5 s`, checked(`burst-${name}`, async () => {
      await setSize(driver, size);
      await find(driver, '[data-testid="dashboard-view"]');
      const first = [["API_TOKEN", `burst_one_${size.width}`], ["DB_HOST", "localhost"], ["PORT", "8080"], [`FIRST_${size.width}`, "1"]];
      const second = [["API_TOKEN", `burst_two_${size.width}`], ["DB_HOST", "localhost"], ["PORT", "8080"], [`SECOND_${size.width}`, "2"]];
      save(first);
      await new Promise((resolve) => setTimeout(resolve, 150));
      save(second);
      const saved = Date.now();
      const wanted = second.map(([key]) => key).join();
      let shown = "";
      while (Date.now() - saved < 1500) {
        shown = (await shownKeys(driver)).join();
        if (shown === wanted) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.equal(shown, wanted, "the table's keys 1.5 s after the second save");
      // And its value, not the first save's.
      const id = await entryId(driver, "API_TOKEN");
      await press(driver, `[data-testid="reveal-entry-${id}"]`);
      await waitText(driver, `[data-testid="value-entry-${id}"]`, `burst_two_${size.width}`);
      await press(driver, `[data-testid="reveal-entry-${id}"]`);
      await waitText(driver, `[data-testid="value-entry-${id}"]`, MASK);
      assert.equal(readFileSync(envPath, "utf8"), envText(second));
      await dismissNotice(driver);
    }));

    test(`${name}: a value revealed, then its file changed from outside: after the reload the cell shows the mask, never the old text`, checked(`revealed-${name}`, async () => {
      await setSize(driver, size);
      const before = [["API_TOKEN", `shown_before_${size.width}`], ["DB_HOST", "localhost"], ["PORT", "8080"]];
      await saveAndWait(before);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const id = await entryId(driver, "API_TOKEN");
      await press(driver, `[data-testid="reveal-entry-${id}"]`);
      await waitText(driver, `[data-testid="value-entry-${id}"]`, `shown_before_${size.width}`);
      // Every text the cell shows from now on, with the file's hash the
      // card showed at that moment.
      await inPage(
        driver,
        `(id) => {
          const seen = (window.__truthCell = []);
          const take = () => seen.push([
            document.querySelector('[data-testid="value-entry-' + id + '"]')?.textContent ?? null,
            document.querySelector('[data-testid="active-file-summary"]')?.textContent ?? null,
          ]);
          take();
          new MutationObserver(take).observe(document.body, { subtree: true, childList: true, characterData: true });
        }`,
        id,
      );
      const summaryBefore = await textOf(driver, '[data-testid="active-file-summary"]');
      save([["API_TOKEN", `changed_after_${size.width}`], ["DB_HOST", "localhost"], ["PORT", "8080"]]);
      await driver.wait(
        async () => (await textOf(driver, '[data-testid="active-file-summary"]')) !== summaryBefore,
        WAIT_MS,
        "the change was never taken in",
      );
      await waitText(driver, '[data-testid="notice-text"]', RELOADED);
      await waitText(driver, `[data-testid="value-entry-${id}"]`, MASK);
      assert.equal((await driver.findElements(By.css(`[data-testid="countdown-entry-${id}"]`))).length, 0, "no countdown");
      const seen = await inPage(driver, `() => window.__truthCell`);
      const afterReload = seen.filter(([, summary]) => summary !== summaryBefore);
      assert.ok(afterReload.length > 0);
      assert.deepEqual(
        afterReload.filter(([cell]) => cell === `shown_before_${size.width}`),
        [],
        "the old value was shown after the reload",
      );
      await dismissNotice(driver);
    }));

    test(`${name}: Cancel of an edit's confirm, then Escape: the edit ends`, checked(`cancel-escape-${name}`, async () => {
      await setSize(driver, size);
      const onDisk = readFileSync(envPath, "utf8");
      const id = await entryId(driver, "DB_HOST");
      await press(driver, `[data-testid="edit-entry-${id}"]`);
      const input = await find(driver, `[data-testid="edit-value-${id}"]`);
      await driver.wait(async () => (await input.getAttribute("value")) === "localhost", WAIT_MS);
      await typeInto(input, "db.internal");
      await press(driver, `[data-testid="save-entry-${id}"]`);
      await find(driver, '[role="alertdialog"]');
      await settled(driver, '[role="alertdialog"]');
      await press(driver, '[data-slot="alert-dialog-cancel"]');
      await waitGone(driver, '[role="alertdialog"]');
      // The focus comes back into the edited row (to Save, which opened the confirm).
      await driver.wait(
        () => inPage(driver, `(id) => !!document.activeElement?.closest('[data-testid="env-entry-' + id + '"]')`, id),
        WAIT_MS,
        "the focus is not back in the edited row",
      );
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitGone(driver, `[data-testid="edit-value-${id}"]`);
      await waitText(driver, `[data-testid="value-entry-${id}"]`, MASK);
      assert.equal(readFileSync(envPath, "utf8"), onDisk);
    }));
  }
});

// A project is shown as its files stand, however they changed while it was
// not watched: while another project was shown, while a save was still held
// when the user turned away, or while the program was closed.
describe("the window shows a project as its files stand", () => {
  const dataHome = freshDataHome();
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-stand-"));
  const folderA = join(root, "orders-api");
  const folderB = join(root, "billing-api");
  const envA = join(folderA, ".env");
  const envB = join(folderB, ".env");
  const pairsA = (token) => [["API_TOKEN", token], ["DB_HOST", "localhost"], ["PORT", "8080"]];
  const pairsB = (token) => [["API_TOKEN", token], ["QUEUE_URL", "amqp://queue"]];
  let window;
  let driver;
  let idA;
  let idB;

  async function choose(id, keys) {
    await press(driver, `[data-testid="project-${id}"]`, { inline: "nearest" });
    await chosen(id, keys);
  }

  // The project `id` is the one shown, its table with `keys`.
  async function chosen(id, keys) {
    await find(driver, `[data-testid="project-${id}"][aria-current]`);
    await driver.wait(async () => (await shownKeys(driver)).join() === keys.join(), WAIT_MS, `the table never shows ${keys}`);
  }

  // The value of `key` as the reveal shows it, masked again afterwards.
  async function revealed(key) {
    const id = await entryId(driver, key);
    const button = `[data-testid="reveal-entry-${id}"]`;
    const cell = `[data-testid="value-entry-${id}"]`;
    // A reload of the project that lands after the press (the rescan a
    // change sets off, on a slow machine) masks the value again: it is then
    // pressed again, as the user would.
    let pressedAt = 0;
    await driver.wait(
      async () => {
        if (![null, MASK].includes(await textOf(driver, cell))) return true;
        const hidden = await inPage(driver, `(css) => document.querySelector(css)?.dataset.revealed !== "true"`, button);
        if (hidden && Date.now() - pressedAt > 1000) {
          await press(driver, button);
          pressedAt = Date.now();
        }
        return false;
      },
      WAIT_MS,
      `${key} is never revealed`,
    );
    const text = await textOf(driver, cell);
    await press(driver, `[data-testid="reveal-entry-${id}"]`);
    await waitText(driver, cell, MASK);
    return text;
  }

  const treeNames = () => inPage(driver, `() => [...document.querySelectorAll('[data-testid^="tree-file-name-"]')].map((el) => el.textContent)`);
  // The shown project's snapshots as the core lists them (its detail keeps the watcher where it is).
  async function snapshotCount(id) {
    const detail = await bridgeCall(driver, "get_project_detail", { projectId: id });
    assert.ok(detail.ok, JSON.stringify(detail.err));
    return detail.ok.snapshots.length;
  }

  const checked = (name, body) => keepingScreenshot(() => driver, `stand-failed-${name}`, body);

  before(async () => {
    mkdirSync(folderA);
    mkdirSync(folderB);
    writeFileSync(envA, envText(pairsA("a_first")));
    writeFileSync(envB, envText(pairsB("b_first")));
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    ({ projectId: idA } = await makeWorkspace(driver, folderA));
    const imported = await bridgeCall(driver, "import_project", { rootPath: folderB });
    assert.ok(imported.ok, JSON.stringify(imported.err));
    idB = imported.ok.project.id;
    await startAnew(driver);
    await setSize(driver, SIZES[1]);
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });

  test("a change made while another project was shown is taken in when the project is chosen, and choosing it again with nothing changed records nothing", checked("while-other-shown", async () => {
    await choose(idB, ["API_TOKEN", "QUEUE_URL"]);
    saveAsEditorsDo(envA, pairsA("a_changed_while_b_shown"));
    writeFileSync(join(folderA, ".env.test"), envText([["API_TOKEN", "a_test"]]));

    // Timed from the press that chooses the project.
    await press(driver, `[data-testid="project-${idA}"]`, { inline: "nearest" });
    const pressed = Date.now();
    await chosen(idA, ["API_TOKEN", "DB_HOST", "PORT"]);
    let names = [];
    while (Date.now() - pressed < 1500) {
      names = await treeNames();
      if (names.includes(".env.test")) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.ok(names.includes(".env.test"), `the tree 1.5 s after choosing the project: ${names}`);
    assert.equal(await textOf(driver, '[data-testid="active-file"]'), ".env");
    await waitText(driver, '[data-testid="notice-text"]', RELOADED);
    await dismissNotice(driver);
    assert.equal(await revealed("API_TOKEN"), "a_changed_while_b_shown");

    // Nothing changed since: B and A again tell nothing and add no snapshot.
    const snapshots = await snapshotCount(idA);
    await choose(idB, ["API_TOKEN", "QUEUE_URL"]);
    await choose(idA, ["API_TOKEN", "DB_HOST", "PORT"]);
    // Far longer than a comparison of these folders and the reload it sets off take.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal(await textOf(driver, '[data-testid="notice-text"]'), null, "a notice after choosing an unchanged project");
    assert.equal(await snapshotCount(idA), snapshots, "snapshots of the unchanged project");
    // A rescan set off late would still be counted: a real change since
    // then adds exactly its own snapshot.
    saveAsEditorsDo(envA, pairsA("a_after_nothing_changed"));
    await waitText(driver, '[data-testid="notice-text"]', RELOADED);
    await dismissNotice(driver);
    assert.equal(await snapshotCount(idA), snapshots + 1, "snapshots after one real change");
  }));

  test("two saves 150 ms apart, then another project at once and back: the project shows the second save", checked("held-save", async () => {
    await choose(idA, ["API_TOKEN", "DB_HOST", "PORT"]);
    saveAsEditorsDo(envA, [...pairsA("a_save_one"), ["SAVE_ONE", "1"]]);
    await new Promise((resolve) => setTimeout(resolve, 150));
    saveAsEditorsDo(envA, [...pairsA("a_save_two"), ["SAVE_TWO", "2"]]);
    await choose(idB, ["API_TOKEN", "QUEUE_URL"]);
    await choose(idA, ["API_TOKEN", "DB_HOST", "PORT", "SAVE_TWO"]);
    assert.equal(await revealed("API_TOKEN"), "a_save_two");
    const rescan = await bridgeCall(driver, "rescan_project", { projectId: idA });
    assert.deepEqual(rescan.ok?.modified, [], "the workspace holds the file as saved last");
    await dismissNotice(driver);
  }));

  test("a change made while the program was closed is shown by the first dashboard after the start and unlock", checked("while-closed", async () => {
    await window.close();
    saveAsEditorsDo(envA, pairsA("a_changed_while_closed"));
    saveAsEditorsDo(envB, pairsB("b_changed_while_closed"));
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    await setSize(driver, SIZES[1]);
    const field = await find(driver, '[data-testid="unlock-screen"] input[type="password"]');
    await field.sendKeys(PASSPHRASE, Key.ENTER);
    await find(driver, '[data-testid="dashboard-view"]');
    // Whichever project the dashboard opens on: both changed.
    const shown = await driver.wait(
      () => inPage(driver, `() => document.querySelector('[data-testid^="project-"][aria-current]')?.dataset.testid ?? null`),
      WAIT_MS,
    );
    const wanted = shown === `project-${idA}` ? "a_changed_while_closed" : "b_changed_while_closed";
    // The unlock's comparison of every project takes both changes in, before
    // this detail was read or after it (the detail is then reloaded with its
    // notice).
    await driver.wait(
      async () => (await revealed("API_TOKEN").catch(() => null)) === wanted,
      WAIT_MS,
      "the dashboard never shows the file as changed while closed",
    );
    await dismissNotice(driver);
  }));
});
