// End-to-end tests of a project moved to a new machine by a bundle, in the
// real window: the repository checked out without its ignored .env, the
// bundle imported. The file that only the workspace holds reads "Not on
// disk" (never "Synced") and so does its hash line; the missing-keys tool
// says that no key is missing before any confirm; the git finding of the
// tracked example, cut by the list at 1280 x 800, is read whole by keyboard
// (and by mouse) at both sizes; and once the README's `cp .env.example .env`
// has put the example at the file's path, Refresh keeps the workspace's
// values in .env.bundle and says so, naming both paths. That kept copy,
// emptied key by key through the window's delete, writes no file at its
// path; its last delete takes it out of the tree and the selection goes to
// the first file in display order.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { Key } from "selenium-webdriver";

import {
  NEAREST, WAIT_MS, chooseFile, confirmByKeyboard, dismissNotice, entryId, envText, find, keepingScreenshotAndTidying,
  makeWorkspace, noticesShown, painted, press, recordNotices, setSize, settled, startAnew, textOf, waitGone,
  waitNoticeShown, waitText,
} from "./page.mjs";
import { bridgeCall, freshDataHome, inPage, keepScreenshot, openWindow } from "./window.mjs";

const SIZES = [
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
];
const SECRETS = [
  ["API_KEY", "sk-live-4f9a2c"],
  ["DB_URL", "postgres://shop:pw@db.internal/shop"],
  ["SESSION_SECRET", "s3cret-session"],
];
const EXAMPLE = envText([["API_KEY", ""], ["DB_URL", ""]]);
const TRACKED = ".env.example appears to be tracked by git";
const KEPT = ".env on disk differs from the workspace; its values are kept in .env.bundle.";
const BUNDLE_PASSPHRASE = "bundle passphrase";

// The checkout of a repository whose .gitignore leaves out .env and whose
// example is tracked; the .env that only the first machine had.
function makeCheckout() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-bundle-"));
  const shop = join(root, "shop");
  mkdirSync(shop);
  writeFileSync(join(shop, ".gitignore"), ".env\n");
  writeFileSync(join(shop, ".env.example"), EXAMPLE);
  execFileSync("git", ["init", "-q"], { cwd: shop });
  execFileSync("git", ["add", ".gitignore", ".env.example"], { cwd: shop });
  writeFileSync(join(shop, ".env"), envText(SECRETS));
  return { root, shop };
}

// The lines of `git status --porcelain` in the checkout.
const gitStatus = (shop) => execFileSync("git", ["status", "--porcelain"], { cwd: shop, encoding: "utf8" });

async function ok(driver, name, args) {
  const reply = await bridgeCall(driver, name, args);
  assert.ok("ok" in reply, `${name}: ${JSON.stringify(reply.err)}`);
  return reply.ok;
}

describe("a project that a bundle moved to a new machine", () => {
  const dataHome = freshDataHome();
  const { root, shop } = makeCheckout();
  const bundlePath = join(root, "shop.bundle");
  let window;
  let driver;
  let projectId;

  const detail = () => ok(driver, "get_project_detail", { projectId });
  const fileIds = async () => Object.fromEntries((await detail()).env_files.map((file) => [file.relative_path, file.id]));
  const revealAll = (file) =>
    Promise.all(file.entries.map(async (entry) => [entry.key_name, await ok(driver, "reveal_env_value", { entryId: entry.id })]));

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    await find(driver, 'main[data-testid="import-screen"]');
    // The first machine: imported and exported. The new one: the checkout
    // without its .env, and the bundle imported into its workspace.
    const first = await makeWorkspace(driver, shop);
    await ok(driver, "export_encrypted_bundle", {
      request: { project_id: first.projectId, export_path: bundlePath, passphrase: BUNDLE_PASSPHRASE },
    });
    await ok(driver, "delete_project", { projectId: first.projectId });
    rmSync(join(shop, ".env"));
    await ok(driver, "import_encrypted_bundle", {
      request: { bundle_path: bundlePath, passphrase: BUNDLE_PASSPHRASE, mode: "merge" },
    });
    [{ id: projectId }] = await ok(driver, "list_projects", {});
    await startAnew(driver);
    // The example on disk is taken in (its git finding with it); .env stays.
    await press(driver, '[data-testid="rescan-disk"]');
    await driver.wait(
      async () => (await detail()).git.some((finding) => finding.message === TRACKED),
      WAIT_MS,
      "the rescan takes in the example and its finding",
    );
    await waitText(driver, '[data-testid="summary-file-count"]', "2");
    await dismissNotice(driver);
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });

  const checked = (what, body) => keepingScreenshotAndTidying(() => driver, `bundle-files-failed-${what}`, body);

  test("the bundle's .env reads Not on disk in its badge, its hash line and the tree; the example read from disk is Synced", checked("not-on-disk", async () => {
    await setSize(driver, SIZES[1]);
    const ids = await fileIds();
    await chooseFile(driver, ids, ".env");
    await waitText(driver, '[data-testid="approval-badge"]', "Not on disk");
    assert.equal(await textOf(driver, '[data-testid="active-file-summary"]'), "3 Keys • Not on disk");
    assert.match(await textOf(driver, `[data-testid="env-file-${ids[".env"]}"]`), /3 keys • Not on disk/);
    await settled(driver);
    await keepScreenshot(driver, "bundle-files-not-on-disk");

    await chooseFile(driver, ids, ".env.example");
    await waitText(driver, '[data-testid="approval-badge"]', "Synced");
    assert.match(await textOf(driver, '[data-testid="active-file-summary"]'), /^2 Keys • Hash: [0-9a-f]{10}$/);
    assert.doesNotMatch(await textOf(driver, `[data-testid="env-file-${ids[".env.example"]}"]`), /Not on disk/);
  }));

  test("the missing-keys tool with no key missing says so before any confirm and writes nothing", checked("none-missing", async () => {
    const ids = await fileIds();
    await chooseFile(driver, ids, ".env");
    await press(driver, '[data-testid="open-file-actions"]');
    await find(driver, '[data-testid="env-tool-dialog"]');
    await press(driver, '[data-testid="env-tool-tab-missing"]');
    await settled(driver, '[data-testid="env-tool-dialog"]');
    const chosen = await inPage(
      driver,
      `() => ["env-tool-source", "env-tool-target-file"].map((id) => {
        const select = document.querySelector('[data-testid="' + id + '"]');
        return select.options[select.selectedIndex].textContent;
      })`,
    );
    assert.deepEqual(chosen, [".env.example", ".env"]);
    await press(driver, '[data-testid="env-tool-action"]');
    await waitText(driver, '[data-testid="env-tool-note"]', "No key is missing: .env already has every key of .env.example.");
    assert.equal(await inPage(driver, `() => document.querySelectorAll('[role="alertdialog"]').length`), 0);
    await keepScreenshot(driver, "bundle-files-none-missing");
    await press(driver, '[data-testid="env-tool-cancel"]');
    await waitGone(driver, '[data-testid="env-tool-dialog"]');
    // Nothing was written: the file is still only the workspace's.
    assert.equal(await textOf(driver, '[data-testid="approval-badge"]'), "Not on disk");
  }));

  for (const size of SIZES) {
    const sized = `${size.width}x${size.height}`;
    test(`${sized}: the tracked example's finding is read whole while its button has the focus, as on hover, the list one line a finding`, checked(`finding-${sized}`, async () => {
      await setSize(driver, size);
      const { git } = await detail();
      const id = git.find((finding) => finding.message === TRACKED).id;
      const button = `[data-testid="finding-${id}"]`;
      await find(driver, button);
      // What can be read of the finding: its text cut or not, its whole text
      // shown (on its lines, inside the card's visible part), and the height
      // of every listed finding, as one line of text and one of its place.
      const reading = () =>
        inPage(
          driver,
          `(css) => {
            const button = document.querySelector(css);
            const text = button.querySelector("[data-cut-text]");
            const whole = button.querySelector('[data-testid^="finding-whole-"]');
            const view = button.closest("[data-findings-view]").getBoundingClientRect();
            const at = whole.getBoundingClientRect();
            const rows = [...document.querySelectorAll('[data-testid="findings-list"] button')];
            return {
              cut: text.scrollWidth > text.clientWidth,
              shown: getComputedStyle(whole).display !== "none",
              whole: whole.textContent,
              wraps: whole.scrollWidth <= whole.clientWidth,
              inView: at.left >= view.left && at.right <= view.right && at.top >= view.top && at.bottom <= view.bottom,
              rowHeights: [...new Set(rows.map((row) => Math.round(row.getBoundingClientRect().height)))],
            };
          }`,
          button,
        );
      const away = () => driver.actions().move({ x: 5, y: 5 }).perform();
      await away();
      await painted(driver);
      const before = await reading();
      assert.equal(before.shown, false, "nothing more shows before the finding has the focus or the pointer");
      assert.equal(before.rowHeights.length, 1, `every finding takes the same one line: ${JSON.stringify(before.rowHeights)}`);
      if (size.width === 1280) assert.ok(before.cut, "at 1280 x 800 the list cuts the finding");
      const readWhole = async (how) => {
        const now = await reading();
        if (!now.cut) return;
        assert.deepEqual(
          { shown: now.shown, whole: now.whole, wraps: now.wraps, inView: now.inView, rowHeights: now.rowHeights },
          { shown: true, whole: `${TRACKED}.env.example`, wraps: true, inView: true, rowHeights: before.rowHeights },
          how,
        );
      };

      // By keyboard: Tab from the last file of the tree to the finding.
      const ids = await fileIds();
      await inPage(driver, `(id) => document.querySelector('[data-testid="env-file-' + id + '"]').focus()`, ids[".env"]);
      for (let tabs = 0; tabs < 12; tabs++) {
        if (await inPage(driver, `(css) => document.activeElement === document.querySelector(css)`, button)) break;
        await driver.actions().sendKeys(Key.TAB).perform();
      }
      assert.ok(await inPage(driver, `(css) => document.activeElement === document.querySelector(css)`, button), "Tab reaches the finding");
      await painted(driver);
      await readWhole("with the focus on the finding");
      await keepScreenshot(driver, `bundle-files-finding-focus-${sized}`);
      await driver.actions().sendKeys(Key.TAB).perform();
      await painted(driver);
      assert.equal((await reading()).shown, false, "the focus gone, nothing more shows");

      // By mouse, the pointer coming from outside the list.
      await driver.actions().move({ origin: await find(driver, button) }).perform();
      await painted(driver);
      await readWhole("on hover");
      await away();
      await painted(driver);
      assert.equal((await reading()).shown, false, "the pointer gone, nothing more shows");
    }));
  }

  test("after cp .env.example .env and a Refresh, the workspace's values are kept in .env.bundle and the window says so", checked("kept", async () => {
    await setSize(driver, SIZES[1]);
    await chooseFile(driver, await fileIds(), ".env");
    await recordNotices(driver);
    copyFileSync(join(shop, ".env.example"), join(shop, ".env"));
    await press(driver, '[data-testid="refresh-projects"]', NEAREST);
    // Refresh, or the reload after the change the watcher told, whichever
    // takes the file in first, tells of the copy after its own words.
    await driver
      .wait(async () => (await noticesShown(driver)).some((text) => text.endsWith(KEPT)), WAIT_MS)
      .catch(async () => assert.fail(`no notice tells of the copy: ${JSON.stringify(await noticesShown(driver))}`));
    await keepScreenshot(driver, "bundle-files-kept");

    const after = await detail();
    const files = Object.fromEntries(after.env_files.map((file) => [file.relative_path, file]));
    assert.deepEqual(Object.keys(files).sort(), [".env", ".env.bundle", ".env.example"]);
    assert.deepEqual(await revealAll(files[".env.bundle"]), SECRETS);
    assert.deepEqual(await revealAll(files[".env"]), [["API_KEY", ""], ["DB_URL", ""]]);

    // The file on disk is synced; the kept copy is only the workspace's.
    const ids = Object.fromEntries(after.env_files.map((file) => [file.relative_path, file.id]));
    await chooseFile(driver, ids, ".env");
    await waitText(driver, '[data-testid="active-file-summary"]', `2 Keys • Hash: ${files[".env"].file_hash.slice(0, 10)}`);
    assert.equal(await textOf(driver, '[data-testid="approval-badge"]'), "Synced");
    assert.match(await textOf(driver, `[data-testid="env-file-${ids[".env.bundle"]}"]`), /3 keys • Not on disk/);
    await chooseFile(driver, ids, ".env.bundle");
    assert.equal(await textOf(driver, '[data-testid="approval-badge"]'), "Not on disk");
    assert.equal(await textOf(driver, '[data-testid="active-file-summary"]'), "3 Keys • Not on disk");
  }));

  test("the kept copy emptied key by key through the window's delete writes no file, then leaves the tree and the selection goes to .env.example", checked("emptied", async () => {
    const ids = await fileIds();
    const bundle = `[data-testid="env-file-${ids[".env.bundle"]}"]`;
    const bundlePath = join(shop, ".env.bundle");
    const statusBefore = gitStatus(shop);
    const envBefore = readFileSync(join(shop, ".env"), "utf8");
    await recordNotices(driver);
    // Each delete at one of the suite's sizes in turn, the last at 800 x 600.
    for (const [n, [key]] of SECRETS.entries()) {
      await setSize(driver, SIZES[(SECRETS.length - 1 - n) % SIZES.length]);
      await painted(driver);
      await chooseFile(driver, ids, ".env.bundle");
      // The notice of this delete, not the one before it that still shows.
      await dismissNotice(driver);
      await inPage(driver, `() => { window.__notices = []; }`);
      // By keyboard: a click on a table the new size is still laying out
      // could land on the row below.
      const id = await entryId(driver, key);
      await inPage(driver, `(id) => document.querySelector('[data-testid="delete-entry-' + id + '"]').focus()`, id);
      await driver.actions().sendKeys(Key.ENTER).perform();
      await find(driver, '[role="alertdialog"]');
      assert.match(await textOf(driver, '[role="alertdialog"]'), new RegExp(`delete key "${key}" from \\.env\\.bundle\\?`));
      await confirmByKeyboard(driver, "Delete Key");
      await waitNoticeShown(driver, "Key deleted.");
      // The reply came: whatever the delete wrote is on disk by now.
      assert.equal(existsSync(bundlePath), false, `no file at .env.bundle after deleting ${key}`);
      assert.equal(gitStatus(shop), statusBefore, `git status after deleting ${key}`);
      const left = SECRETS.length - 1 - n;
      if (left > 0) {
        await waitText(driver, '[data-testid="active-file-summary"]', `${left} Keys • Not on disk`);
        assert.equal(await textOf(driver, '[data-testid="active-file"]'), ".env.bundle", "the copy stays selected while it holds a key");
        assert.match(await textOf(driver, bundle), new RegExp(`${left} keys • Not on disk`));
      } else {
        await waitGone(driver, bundle);
      }
    }

    // The copy is gone from the workspace; the first file in display order
    // is selected and shown, at both sizes.
    const after = await detail();
    const files = Object.fromEntries(after.env_files.map((file) => [file.relative_path, file]));
    assert.deepEqual(Object.keys(files).sort(), [".env", ".env.example"]);
    for (const size of SIZES) {
      await setSize(driver, size);
      await waitText(driver, '[data-testid="active-file"]', ".env.example");
      assert.equal(await textOf(driver, '[data-testid="summary-file-count"]'), "2");
      const tree = await inPage(
        driver,
        `() => [...document.querySelectorAll('button[data-testid^="env-file-"]')]
          .map((row) => [row.dataset.testid.slice("env-file-".length), row.getAttribute("aria-pressed")])`,
      );
      assert.deepEqual(tree, [[ids[".env.example"], "true"], [ids[".env"], "false"]]);
      assert.match(await textOf(driver, '[data-testid="active-file-summary"]'), /^2 Keys • Hash: [0-9a-f]{10}$/);
      await keepScreenshot(driver, `bundle-files-emptied-${size.width}x${size.height}`);
    }
    assert.deepEqual(await revealAll(files[".env"]), [["API_KEY", ""], ["DB_URL", ""]]);
    assert.equal(readFileSync(join(shop, ".env"), "utf8"), envBefore);
    assert.equal(existsSync(bundlePath), false);
    assert.equal(gitStatus(shop), statusBefore);
  }));
});
