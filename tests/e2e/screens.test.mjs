// End-to-end tests of the screens as a user meets them: the default 800 x 600
// window and a larger 1280 x 800 one, in the light and the dark theme, on a
// real-looking project. What a user would press must be the topmost element
// where it is drawn, texts must be readable whole, and two parts of the page
// must not tell two different counts. One program start serves every size
// and theme; a screenshot of each main screen at both sizes is kept.
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { By, Key } from "selenium-webdriver";

import {
  WAIT_MS, chooseFile, coveredAtCentre, dismissNotice, entryId, envText, find, keepingScreenshot, makeWorkspace, onCard,
  painted, press, setSize, setTheme, settled, startAnew, textOf, typeInto, waitGone, waitText,
} from "./page.mjs";
import { freshDataHome, inPage, keepScreenshot, openWindow } from "./window.mjs";

const SIZES = [
  { width: 800, height: 600, minRows: 3 },
  { width: 1280, height: 800, minRows: 10 },
];
const THEMES = ["light", "dark"];

// A database address of exactly 90 characters: cut to its first letters, it
// would read "pos…".
const DATABASE_URL = "postgres://storefront:s3cr3t-pa55@db-primary.internal.example:5432/storefront_production";
// 30 keys, the address first.
const PRODUCTION_KEYS = [
  ["DATABASE_URL", DATABASE_URL],
  ["PAYMENT_API_KEY", "pk_live_51HxQ"],
  ...Array.from({ length: 28 }, (_, n) => [`SERVICE_SETTING_${String(n + 1).padStart(2, "0")}`, `value-${n + 1}`]),
];
// Over the 1 MB that a write may rewrite: every add to it fails and keeps its confirm open.
const HUGE = `# ${"x".repeat(1_100_000)}\nHUGE_KEY=big\n`;
const TOO_LARGE = "env file is too large to write safely; limit is 1 MB";
const NOT_UTF8 = "path contains non-UTF-8 characters";

function makeProject() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-screens-"));
  const folder = join(root, "storefront-service");
  mkdirSync(folder);
  writeFileSync(join(folder, ".env.production"), envText(PRODUCTION_KEYS));
  writeFileSync(join(folder, ".env"), "DATABASE_URL=postgres://localhost/storefront\nPAYMENT_API_KEY=pk_test_1\nPORT=8080\n");
  writeFileSync(join(folder, ".env.example"), "DATABASE_URL=\nPAYMENT_API_KEY=\nPORT=\n");
  writeFileSync(join(folder, ".env.huge"), HUGE);
  // A folder whose name is not UTF-8, as a file name may be on Linux.
  const badName = Buffer.concat([Buffer.from(join(root, "caf")), Buffer.from([0xe9]), Buffer.from("-project")]);
  mkdirSync(badName);
  return { root, folder, badUri: `file://${encodeURI(join(root, "caf"))}%E9-project` };
}

// The key rows wholly inside the entry card's visible area, under the
// table's sticky header.
function fullyVisibleRows(driver) {
  return inPage(
    driver,
    `() => {
      const card = document.querySelector('[data-testid="entry-card"]');
      const box = card.getBoundingClientRect();
      const top = Math.max(box.top + card.clientTop, document.querySelector('[data-testid="entry-table"] thead').getBoundingClientRect().bottom);
      const bottom = box.top + card.clientTop + card.clientHeight;
      return [...card.querySelectorAll('tr[data-key]')].filter((row) => {
        const r = row.getBoundingClientRect();
        return r.top >= top - 0.5 && r.bottom <= bottom + 0.5 && r.height > 0;
      }).map((row) => row.dataset.key);
    }`,
  );
}

// A screenshot of what the page shows now: the web view's picture is its
// last painted frame, so two frames are let through first.
async function picture(driver, name) {
  await painted(driver);
  await keepScreenshot(driver, name);
}

describe("the screens at 800 x 600 and 1280 x 800, light and dark", () => {
  const dataHome = freshDataHome();
  const project = makeProject();
  let window;
  let driver;
  let fileIds;
  let projectId;

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    await find(driver, 'main[data-testid="import-screen"]');
    for (const size of SIZES) {
      await setSize(driver, size);
      await picture(driver, `screens-import-${size.width}x${size.height}`);
    }
    ({ projectId, fileIds } = await makeWorkspace(driver, project.folder));
    await startAnew(driver);
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(project.root, { recursive: true, force: true });
  });

  for (const size of SIZES) {
    for (const theme of THEMES) {
      const name = `${size.width}x${size.height}-${theme}`;
      // A failing check keeps a picture of the window as it was.
      const checked = (what, body) => keepingScreenshot(() => driver, `screens-failed-${name}-${what}`, body);

      test(`${name}: the production file shows its path whole, its tools side by side and enough key rows`, checked("rows", async () => {
        await setSize(driver, size);
        await setTheme(driver, theme);
        await chooseFile(driver, fileIds, ".env.production");
        await dismissNotice(driver);
        await onCard(driver, "card.scrollTop = 0; card.scrollLeft = 0;");
        await settled(driver);
        await picture(driver, `screens-dashboard-${name}`);

        const header = await inPage(
          driver,
          `() => {
            const path = document.querySelector('[data-testid="active-file"]');
            const card = document.querySelector('[data-testid="entry-card"]').getBoundingClientRect();
            const box = path.getBoundingClientRect();
            const tools = ["env-filter", "rescan-disk", "open-compare", "open-file-actions", "add-key"]
              .map((id) => Math.round(document.querySelector('[data-testid="' + id + '"]').getBoundingClientRect().top));
            return {
              text: path.textContent,
              whole: path.scrollWidth <= path.clientWidth && box.left >= card.left && box.right <= card.right,
              toolLines: new Set(tools).size,
              cardWidth: card.width,
              viewWidth: document.querySelector('[data-testid="dashboard-view"]').getBoundingClientRect().width,
              columns: document.querySelector('[data-testid="dashboard-view"]').dataset.columns,
            };
          }`,
        );
        assert.equal(header.text, ".env.production");
        assert.ok(header.whole, "the active file's path is shown whole");
        assert.ok(header.toolLines <= 2, `the five tools stand on ${header.toolLines} lines`);
        // The view is 500 pixels wide beside the sidebar in the small window, 980 in the large one.
        assert.equal(header.columns, size.width === 800 ? "1" : "2");
        if (size.width === 800) assert.equal(header.cardWidth, header.viewWidth, "one column: the entry card has the full width");

        // The card scrolls inside itself: with its header out of view, the
        // table shows rows under its sticky header.
        if (size.width === 800) await onCard(driver, `card.querySelector('tr[data-key]').scrollIntoView({ block: "start" });`);
        const rows = await fullyVisibleRows(driver);
        assert.ok(rows.length >= size.minRows, `${rows.length} key rows fully visible (${rows.join(", ")})`);
        assert.equal(rows[0], "DATABASE_URL");
        const [first, last] = [rows[0], rows.at(-1)];
        assert.deepEqual(
          await coveredAtCentre(driver, `() => [document.querySelector('tr[data-key="${first}"]'), document.querySelector('tr[data-key="${last}"]')]`),
          [],
        );
      }));

      test(`${name}: a revealed 90-character value is shown whole`, checked("reveal", async () => {
        const id = await entryId(driver, "DATABASE_URL");
        await press(driver, `[data-testid="reveal-entry-${id}"]`);
        await waitText(driver, `[data-testid="value-entry-${id}"]`, DATABASE_URL);
        // Read as the user reads it: the press scrolled the card sideways to
        // centre the button, the value column lies whole at its left.
        await onCard(driver, `card.querySelector('tr[data-key="DATABASE_URL"]').scrollIntoView({ block: "start" }); card.scrollLeft = 0;`);
        const shown = await inPage(
          driver,
          `(id) => {
            const value = document.querySelector('[data-testid="value-entry-' + id + '"]');
            const card = document.querySelector('[data-testid="entry-card"]');
            const view = card.getBoundingClientRect();
            const cell = value.closest("td").getBoundingClientRect();
            const range = document.createRange();
            range.selectNodeContents(value);
            const lines = [...range.getClientRects()];
            const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
            return {
              text: value.textContent,
              overflow: value.scrollWidth > value.clientWidth,
              lines: lines.length,
              inCell: lines.every((r) => inside(r, cell)),
              inView: lines.every((r) => inside(r, view)),
            };
          }`,
          id,
        );
        assert.equal(shown.text, DATABASE_URL);
        assert.equal(shown.overflow, false, "the value does not run out of its box");
        assert.ok(shown.lines >= 1 && shown.inCell, "every line of the value stands inside its cell");
        assert.ok(shown.inView, "every line of the value stands in the card's visible area");
        await picture(driver, `screens-revealed-${name}`);
        await press(driver, `[data-testid="reveal-entry-${id}"]`);
        await waitText(driver, `[data-testid="value-entry-${id}"]`, "********");
      }));

      test(`${name}: every hit of the search panel over the dashboard is the topmost element where it is pressed`, checked("search", async () => {
        // Nine hits: the panel is at its full height, over the entry card's
        // tools, its production warning and the table's header.
        const box = await find(driver, '[data-testid="global-search"]');
        await typeInto(box, "SERVICE_SETTING_0");
        await driver.wait(
          () => inPage(driver, `() => document.querySelectorAll('[data-testid="search-hit"]').length === 9`),
          WAIT_MS,
          "nine hits for SERVICE_SETTING_0",
        );
        await settled(driver);
        await picture(driver, `screens-search-${name}`);
        const covered = [];
        for (let index = 0; index < 9; index++) {
          // Each hit in turn in view of the panel, which scrolls; pressed at
          // its centre and on each of its two lines.
          await inPage(driver, `(i) => document.querySelectorAll('[data-testid="search-hit"]')[i].scrollIntoView({ block: "nearest" })`, index);
          covered.push(
            ...(await coveredAtCentre(
              driver,
              `() => { const hit = document.querySelectorAll('[data-testid="search-hit"]')[${index}];
                return [hit, ...hit.querySelectorAll(".block")]; }`,
            )),
          );
        }
        assert.deepEqual(covered, []);
        await typeInto(box, "");
        await waitGone(driver, '[data-testid="global-search-results"]');
      }));

      test(`${name}: the notice of a failed confirmed write stands over its open dialog`, checked("failed-confirm", async () => {
        await chooseFile(driver, fileIds, ".env.huge");
        await press(driver, '[data-testid="add-key"]');
        await typeInto(await find(driver, '[data-testid="add-key-name"]'), "ANOTHER_KEY");
        await press(driver, '[data-testid="add-key-save"]');
        await find(driver, '[role="alertdialog"]');
        await settled(driver, '[role="alertdialog"]');
        await press(driver, '[data-slot="alert-dialog-action"]');
        await waitText(driver, '[data-testid="notice-text"]', TOO_LARGE);
        await settled(driver);
        assert.equal((await driver.findElements(By.css('[role="alertdialog"]'))).length, 1, "the confirm stays open");
        assert.deepEqual(await coveredAtCentre(driver, `() => [document.querySelector('[data-testid="notice-text"]')]`), []);
        await picture(driver, `screens-failed-write-${name}`);
        await press(driver, '[data-slot="alert-dialog-cancel"]');
        await waitGone(driver, '[role="alertdialog"]');
        await press(driver, '[data-testid="add-key-cancel"]');
        await dismissNotice(driver);

        // The env tools' dialog, for the picture.
        await press(driver, '[data-testid="open-compare"]');
        await find(driver, '[data-testid="env-tool-dialog"]');
        await press(driver, '[data-testid="env-tool-action"]');
        await find(driver, '[data-testid="compare-matrix"]');
        await settled(driver);
        await picture(driver, `screens-env-tools-${name}`);
        await press(driver, '[data-testid="env-tool-cancel"]');
        await waitGone(driver, '[data-testid="env-tool-dialog"]');
      }));

      test(`${name}: the add row's refusal of a key is brought into view`, checked("add-refusal", async () => {
        await chooseFile(driver, fileIds, ".env.production");
        await onCard(driver, "card.scrollTop = 0; card.scrollLeft = 0;");
        // The add row stands after the thirty rows, at the bottom of the card.
        await press(driver, '[data-testid="add-key"]');
        const name = await find(driver, '[data-testid="add-key-name"]');
        await typeInto(name, "1-BAD KEY");
        await name.sendKeys(Key.ENTER);
        await find(driver, '[data-testid="add-key-problem"]');
        await settled(driver);
        const seen = await inPage(
          driver,
          `() => {
            const card = document.querySelector('[data-testid="entry-card"]');
            const view = card.getBoundingClientRect();
            const line = document.querySelector('[data-testid="add-key-problem"]').getBoundingClientRect();
            return line.top >= view.top + card.clientTop && line.bottom <= view.top + card.clientTop + card.clientHeight;
          }`,
        );
        assert.ok(seen, "the refusal stands in the card's visible area");
        assert.deepEqual(await coveredAtCentre(driver, `() => [document.querySelector('[data-testid="add-key-problem"]')]`), []);
        await press(driver, '[data-testid="add-key-cancel"]');
        await waitGone(driver, '[data-testid="add-key-row"]');
      }));

      test(`${name}: a confirm keeps its text while it closes, and Cancel gives the focus back to the edit`, checked("dialog-close", async () => {
        await chooseFile(driver, fileIds, ".env.production");
        const id = await entryId(driver, "PAYMENT_API_KEY");
        await press(driver, `[data-testid="edit-entry-${id}"]`);
        const input = await find(driver, `[data-testid="edit-value-${id}"]`);
        await driver.wait(async () => (await input.getAttribute("value")) === "pk_live_51HxQ", WAIT_MS);
        await input.sendKeys(Key.ENTER);
        await find(driver, '[role="alertdialog"]');
        await settled(driver, '[role="alertdialog"]');
        await picture(driver, `screens-confirm-${name}`);
        // Every text the dialog shows from now until it is gone.
        await inPage(
          driver,
          `() => {
            const dialog = document.querySelector('[role="alertdialog"]');
            const texts = (window.__dialogTexts = [dialog.textContent]);
            const take = () => { if (dialog.isConnected) texts.push(dialog.textContent); };
            new MutationObserver(take).observe(dialog, { subtree: true, childList: true, characterData: true });
            const frame = () => { take(); if (dialog.isConnected) requestAnimationFrame(frame); };
            requestAnimationFrame(frame);
          }`,
        );
        await press(driver, '[data-slot="alert-dialog-cancel"]');
        await waitGone(driver, '[role="alertdialog"]');
        const texts = await inPage(driver, `() => window.__dialogTexts`);
        assert.match(texts[0], /Update value for key "PAYMENT_API_KEY" in \.env\.production\?/);
        assert.deepEqual([...new Set(texts)], [texts[0]], "the dialog's text never changes while it closes");
        // The focus is back in the edit, so Escape ends it.
        await driver.wait(
          () => inPage(driver, `(id) => document.activeElement?.dataset.testid === "edit-value-" + id`, id),
          WAIT_MS,
          "the focus is not back in the edited input",
        );
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await waitGone(driver, `[data-testid="edit-value-${id}"]`);
      }));

      test(`${name}: after an external change and its rescan the sidebar and the summary strip agree`, checked("counts", async () => {
        const envPath = join(project.folder, ".env");
        const counts = () =>
          inPage(
            driver,
            `(id) => {
              const meta = document.querySelector('[data-testid="project-' + id + '"]').textContent.match(/(\\d+) files, (\\d+) keys/);
              return {
                sidebar: [Number(meta[1]), Number(meta[2])],
                summary: [Number(document.querySelector('[data-testid="summary-file-count"]').textContent),
                  Number(document.querySelector('[data-testid="summary-key-count"]').textContent)],
              };
            }`,
            projectId,
          );
        const before = await counts();
        // Written whole and renamed into place, as editors save: the watcher
        // tells the first change of a burst only, and a rescan in the middle
        // of a plain rewrite could read half a file.
        const staged = join(project.folder, "staged-write");
        writeFileSync(staged, `${readFileSync(envPath, "utf8")}ADDED_${size.width}_${theme.toUpperCase()}=1\n`);
        renameSync(staged, envPath);
        await waitText(driver, '[data-testid="notice-text"]', "Project files changed on disk — reloaded.");
        const changed = await counts();
        assert.deepEqual(changed.summary, [before.summary[0], before.summary[1] + 1]);
        assert.deepEqual(changed.sidebar, changed.summary);
        await press(driver, '[data-testid="rescan-disk"]');
        await driver.wait(async () => /^Rescan: /.test((await textOf(driver, '[data-testid="notice-text"]')) ?? ""), WAIT_MS);
        await driver.wait(async () => {
          const now = await counts();
          return now.sidebar.join() === now.summary.join();
        }, WAIT_MS, "the counts disagree after the rescan");
        assert.deepEqual((await counts()).summary, changed.summary);
        await dismissNotice(driver);
      }));
    }
  }

  test("a picked or dropped path that is not UTF-8 is refused with the import's text", async () => {
    await setSize(driver, SIZES[0]);
    await setTheme(driver, "light");
    await inPage(
      driver,
      `() => window.__KEYLOFT__.listen("drag-drop", (payload) => (window.__drops ??= []).push(payload))`,
    );
    await inPage(driver, `(uri) => window.__KEYLOFT_AUTOMATION__.answerNextPickUri(uri)`, project.badUri);
    await press(driver, '[data-testid="import-folder"]');
    await waitText(driver, '[data-testid="notice-text"]', NOT_UTF8);
    await dismissNotice(driver);

    await inPage(driver, `(uri) => window.__KEYLOFT_AUTOMATION__.injectDragUris("enter", [uri])`, project.badUri);
    await inPage(driver, `(uri) => window.__KEYLOFT_AUTOMATION__.injectDragUris("drop", [uri])`, project.badUri);
    await waitText(driver, '[data-testid="notice-text"]', NOT_UTF8);
    const drops = await inPage(driver, `() => window.__drops`);
    assert.deepEqual(drops, [
      { type: "enter", paths: [] },
      { type: "drop", paths: [], refused: NOT_UTF8 },
    ]);
    // Still one project: nothing was imported.
    assert.equal((await driver.findElements(By.css('[data-testid^="delete-project-"]'))).length, 1);
    await dismissNotice(driver);
  });

  test("the unlock screen at both sizes", async () => {
    await press(driver, '[data-testid="lock-workspace"]');
    await find(driver, '[data-testid="unlock-screen"]');
    for (const size of SIZES) {
      await setSize(driver, size);
      await settled(driver);
      await picture(driver, `screens-unlock-${size.width}x${size.height}`);
    }
  });

  test("a folder dropped on the unlock screen, a wrong passphrase: the dialog says why inside it, at 800 x 600", keepingScreenshot(() => driver, "screens-failed-create-failure", async () => {
    await setSize(driver, SIZES[0]);
    await find(driver, '[data-testid="unlock-screen"]');
    await inPage(driver, `(paths) => window.__KEYLOFT_AUTOMATION__.injectDrag("drop", paths)`, [project.folder]);
    await find(driver, '[data-testid="create-workspace-dialog"]');
    await settled(driver);
    for (const field of ["#new-passphrase", "#confirm-passphrase"]) await typeInto(await find(driver, field), "not the passphrase");
    await press(driver, '[data-testid="create-workspace-submit"]');
    await waitText(driver, '[data-testid="create-workspace-failure"]', "invalid passphrase");
    await settled(driver);
    await painted(driver);
    // In the panel, above its button, and what the window shows there.
    const placed = await inPage(
      driver,
      `() => {
        const line = document.querySelector('[data-testid="create-workspace-failure"]');
        const submit = document.querySelector('[data-testid="create-workspace-submit"]');
        return { inPanel: !!line.closest('[role="dialog"]'), above: line.getBoundingClientRect().bottom <= submit.getBoundingClientRect().top };
      }`,
    );
    assert.deepEqual(placed, { inPanel: true, above: true });
    assert.deepEqual(await coveredAtCentre(driver, `() => [document.querySelector('[data-testid="create-workspace-failure"]')]`), []);
    await picture(driver, "screens-create-failure-800x600");
    // The notice still carries it, under the dialog's layer.
    assert.equal(await textOf(driver, '[data-testid="screen-notice"]'), "invalid passphrase");

    await press(driver, '[data-testid="cancel-import"]');
    await waitGone(driver, '[data-testid="create-workspace-dialog"]');
  }));
});
