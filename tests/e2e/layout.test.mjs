// End-to-end tests of what the window shows at the default 800 x 600 size and
// at 1280 x 800, in the light and the dark theme: a long notice is read
// whole, a row's key and its buttons stay in view whichever way the entry
// table is scrolled sideways, its value and status cells are read whole at
// some sideways scroll, a value the file would cut is refused in its row,
// another file opens at its first row, a long mode chip in the file tree
// leaves the file's name its room, and the findings list keeps a file that
// git may take in among many empty values. Screenshots of the table scrolled
// both ways are kept in the artifacts.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { By, Key } from "selenium-webdriver";

import {
  NEAREST, WAIT_MS, assertLinesHold, chooseFile, coveredAtCentre, dismissNotice, entryId, envText, find,
  keepingScreenshot, keepingScreenshotAndTidying, makeWorkspace, onCard, painted, press, revealValue, setSize, setTheme,
  settled, sidewaysScrolls, startAnew, textOf, typeInto, waitGone, waitText,
} from "./page.mjs";
import { bridgeCall, freshDataHome, inPage, keepScreenshot, openWindow } from "./window.mjs";

const SIZES = [
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
];
const THEMES = ["light", "dark"];
const VALUE_WOULD_BE_CUT = 'env value must not contain " #": the file would read the rest as a comment';
const EDIT_RESET = "External change detected while editing. Local edit reset to latest file content.";
// The name from a real project's files; its mode chip reads "LINES WITH ONLY SPACES ENV".
const SPACES_FILE = ".env.lines-with-only-spaces.env";
// 440 characters with no blank, so that every line of it but the last is full.
const LONG_VALUE = "0123456789abcdefghijklmnopqrstuvwxyz".repeat(13).slice(0, 440);
// The billing project has no .gitignore: its .env is not covered.
const NOT_IGNORED = ".env is not covered by .gitignore";

// Enough rows that the card scrolls down at both sizes.
const keys = (prefix, count) =>
  Array.from({ length: count }, (_, n) => [`${prefix}_SETTING_${String(n + 1).padStart(2, "0")}`, `value-${n + 1}`]);

function makeProjects() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-layout-"));
  const storefront = join(root, "storefront");
  mkdirSync(storefront);
  writeFileSync(
    join(storefront, ".env"),
    envText([["DATABASE_URL", "postgres://localhost/storefront"], ...keys("SERVICE", 29), ["LONG_VALUE", LONG_VALUE]]),
  );
  writeFileSync(join(storefront, ".env.local"), envText([["LOCAL_FIRST_KEY", "1"], ...keys("LOCAL", 29)]));
  writeFileSync(join(storefront, SPACES_FILE), "FIRST=1\n   \nSECOND=2\n");
  const billing = join(root, "billing");
  mkdirSync(billing);
  const empties = Array.from({ length: 12 }, (_, n) => [`BILLING_EMPTY_${n + 1}`, ""]);
  writeFileSync(join(billing, ".env"), envText([["BILLING_FIRST_KEY", "1"], ...keys("BILLING", 29), ...empties]));
  return { root, storefront, billing };
}

// The cells that stay at the card's edges, and the buttons in them, of the
// row `rowCss`; for the header row its three cells.
function rowParts(rowCss, buttons) {
  return `() => {
    const row = document.querySelector(${JSON.stringify(rowCss)});
    const cells = row ? row.children : [];
    return [
      ["handle cell", cells[0]],
      ["key cell", cells[1]],
      ["actions cell", cells[cells.length - 1]],
      ...${JSON.stringify(buttons)}.map((id) => [id, document.querySelector('[data-testid="' + id + '"]')]),
    ];
  }`;
}

describe("the layout at 800 x 600 and 1280 x 800", () => {
  const dataHome = freshDataHome();
  const projects = makeProjects();
  let window;
  let driver;
  let fileIds;
  let storefrontId;
  let billingId;
  let billingFileId;

  // Waits until the project's detail is shown: one of its files is in the tree.
  async function chooseProject(id, fileId) {
    await press(driver, `[data-testid="project-${id}"]`, NEAREST);
    await find(driver, `[data-testid="project-${id}"][aria-current]`);
    await find(driver, `[data-testid="env-file-${fileId}"]`);
  }

  async function scrollCardSideways(to) {
    await onCard(driver, `card.scrollLeft = ${to === "left" ? "0" : "card.scrollWidth"};`);
    await painted(driver);
  }

  // The parts given are each topmost at their centre with the table scrolled
  // fully left and fully right; at 800 x 600 the table does scroll sideways.
  async function assertInViewBothWays(size, parts, what) {
    const room = await onCard(driver, `return { scrollWidth: card.scrollWidth, clientWidth: card.clientWidth };`);
    if (size.width === 800) assert.ok(room.scrollWidth > room.clientWidth + 100, `the table scrolls sideways (${JSON.stringify(room)})`);
    for (const side of ["left", "right"]) {
      await scrollCardSideways(side);
      assert.deepEqual(await coveredAtCentre(driver, parts), [], `${what}, scrolled fully ${side}`);
    }
    await scrollCardSideways("left");
  }

  // The element is whole in the card's visible part and on top at both its
  // ends (a point inside each end, halfway down) with the card scrolled
  // sideways to one of a few places from one end to the other.
  async function readWholeAtSomeScroll(css, what) {
    await onCard(driver, `card.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: "center", inline: "nearest" });`);
    const seen = [];
    for await (const left of sidewaysScrolls(driver)) {
      const at = await inPage(
        driver,
        `(css) => {
          const el = document.querySelector(css);
          const box = el.getBoundingClientRect();
          const onTop = (x) => el.contains(document.elementFromPoint(x, box.top + box.height / 2));
          return { left: Math.round(box.left), right: Math.round(box.right), whole: onTop(box.left + 1) && onTop(box.right - 1) };
        }`,
        css,
      );
      if (at.whole) return;
      seen.push({ scrollLeft: left, ...at });
    }
    assert.fail(`${what} is covered at an end at every sideways scroll: ${JSON.stringify(seen)}`);
  }

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    await find(driver, 'main[data-testid="import-screen"]');
    ({ projectId: storefrontId, fileIds } = await makeWorkspace(driver, projects.storefront));
    const billing = await bridgeCall(driver, "import_project", { rootPath: projects.billing });
    assert.ok(billing.ok, `second project imported: ${JSON.stringify(billing.err)}`);
    billingId = billing.ok.project.id;
    billingFileId = billing.ok.env_files[0].id;
    await startAnew(driver);
    await chooseProject(storefrontId, fileIds[".env"]);
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(projects.root, { recursive: true, force: true });
  });

  for (const size of SIZES) {
    const sized = `${size.width}x${size.height}`;
    // A failing check keeps a picture of the window as it was.
    const checked = (what, body) => keepingScreenshotAndTidying(() => driver, `layout-failed-${sized}-${what}`, body);

    test(`${sized}: a value the file would cut is refused in the add row and the edit row before any confirm; a long notice is read whole, its icon and dismiss button on its first line`, checked("notice", async () => {
      await setSize(driver, size);
      await setTheme(driver, "light", NEAREST);
      await chooseFile(driver, fileIds, ".env", NEAREST);
      await dismissNotice(driver);
      // The rows' refusal is the core's own text for the same request.
      const refused = await bridgeCall(driver, "add_env_entry", {
        request: { env_file_id: fileIds[".env"], key_name: "COMMENTED_VALUE", value: "kept #cut" },
      });
      assert.equal(refused.err, VALUE_WOULD_BE_CUT, "the core refuses the value");
      const refusedInRow = async (problemCss) => {
        await waitText(driver, problemCss, VALUE_WOULD_BE_CUT);
        await painted(driver);
        assert.deepEqual(await driver.findElements(By.css('[role="alertdialog"]')), [], "no confirm opens");
      };

      await press(driver, '[data-testid="add-key"]', NEAREST);
      await typeInto(await find(driver, '[data-testid="add-key-name"]'), "COMMENTED_VALUE");
      const addValue = await find(driver, '[data-testid="add-key-value"]');
      await typeInto(addValue, "kept #cut");
      await addValue.sendKeys(Key.ENTER);
      await refusedInRow('[data-testid="add-key-problem"]');
      await press(driver, '[data-testid="add-key-cancel"]', NEAREST);
      await waitGone(driver, '[data-testid="add-key-row"]');

      const id = await entryId(driver, "SERVICE_SETTING_03");
      await press(driver, `[data-testid="edit-entry-${id}"]`, NEAREST);
      const input = await find(driver, `[data-testid="edit-value-${id}"]`);
      await driver.wait(async () => (await input.getAttribute("value")) === "value-3", WAIT_MS, "the edit holds the plain value");
      await typeInto(input, "kept #cut");
      await input.sendKeys(Key.ENTER);
      await refusedInRow(`[data-testid="edit-value-problem-${id}"]`);
      await keepScreenshot(driver, `layout-value-refused-${sized}`);

      // A change on disk while the edit is open resets it, with a long notice.
      const envPath = join(projects.storefront, ".env");
      writeFileSync(envPath, readFileSync(envPath, "utf8").replace(/^SERVICE_SETTING_29=.*$/m, `SERVICE_SETTING_29=changed-${sized}`));
      await waitText(driver, '[data-testid="notice-text"]', EDIT_RESET);
      await waitGone(driver, `[data-testid="edit-value-${id}"]`);
      await settled(driver);
      await painted(driver);

      const shown = await inPage(
        driver,
        `() => {
          const bar = document.querySelector('[data-testid="notice-bar"]').getBoundingClientRect();
          const text = document.querySelector('[data-testid="notice-text"]');
          const box = text.getBoundingClientRect();
          const icon = document.querySelector('[data-testid="notice-bar"] > svg').getBoundingClientRect();
          const dismiss = document.querySelector('[data-testid="dismiss-notice"]').getBoundingClientRect();
          const lineHeight = parseFloat(getComputedStyle(text).lineHeight);
          const middle = (r) => r.top + r.height / 2;
          const range = document.createRange();
          range.selectNodeContents(text);
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
          return {
            text: text.textContent,
            clippedSideways: text.scrollWidth > text.clientWidth,
            clippedDown: text.scrollHeight > text.clientHeight,
            lines,
            inWindow: bar.left >= 0 && bar.right <= window.innerWidth,
            iconBeside: icon.right <= box.left,
            iconOnFirstLine: middle(icon) >= box.top && middle(icon) <= box.top + lineHeight + 4,
            dismissBeside: dismiss.left >= box.right && dismiss.right <= bar.right,
            dismissOnFirstLine: middle(dismiss) >= box.top && middle(dismiss) <= box.top + lineHeight + 4,
          };
        }`,
      );
      assert.equal(shown.text, EDIT_RESET, "the bar shows the whole text");
      assert.equal(shown.clippedSideways, false, "the text does not run out of its box sideways");
      assert.equal(shown.clippedDown, false, "the text does not run out of its box downwards");
      assert.ok(shown.inWindow, "the bar stands inside the window");
      if (size.width === 800) assert.ok(shown.lines >= 2, `the text wraps at 800 x 600 (${shown.lines} line)`);
      assert.ok(shown.iconBeside && shown.iconOnFirstLine, "the icon stands left of the text's first line");
      assert.ok(shown.dismissBeside && shown.dismissOnFirstLine, "the dismiss button stands right of the text's first line");
      assert.deepEqual(
        await coveredAtCentre(driver, `() => [["notice text", document.querySelector('[data-testid="notice-text"]')], ["dismiss", document.querySelector('[data-testid="dismiss-notice"]')]]`),
        [],
      );
      await keepScreenshot(driver, `layout-notice-${sized}`);
      await dismissNotice(driver);
    }));

    for (const theme of THEMES) {
      test(`${sized} ${theme}: keys and buttons of the header, a row, the edited row and the add row stay in view scrolled either way`, checked(`sticky-${theme}`, async () => {
        await setSize(driver, size);
        await setTheme(driver, theme, NEAREST);
        await chooseFile(driver, fileIds, ".env", NEAREST);
        await dismissNotice(driver);
        const key = "SERVICE_SETTING_05";
        const id = await entryId(driver, key);
        const row = `tr[data-key="${key}"]`;
        await onCard(driver, `card.querySelector('${row}').scrollIntoView({ block: "center" });`);

        await assertInViewBothWays(size, rowParts('[data-testid="entry-table"] thead tr', []), "the header's key and actions");
        await assertInViewBothWays(size, rowParts(row, [`drag-entry-${id}`, `edit-entry-${id}`, `reveal-entry-${id}`, `delete-entry-${id}`]), "a row");

        // The cells that stay are opaque: what passes beneath does not show through.
        const backgrounds = await inPage(
          driver,
          `(css) => [...document.querySelector(css).children].map((cell) => getComputedStyle(cell).position === "sticky" ? getComputedStyle(cell).backgroundColor : null)`,
          row,
        );
        assert.equal(backgrounds.filter((colour) => colour !== null).length, 3, `three cells stay at the edges (${JSON.stringify(backgrounds)})`);
        for (const colour of backgrounds.filter((c) => c !== null)) assert.doesNotMatch(colour, /\/ 0(\.\d+)?\)|rgba\(.*, 0(\.\d+)?\)|transparent/, colour);

        // Hovered and scrolled right, as a user reaching for the buttons sees it.
        await scrollCardSideways("right");
        await driver.actions().move({ origin: await find(driver, `[data-testid="edit-entry-${id}"]`) }).perform();
        await painted(driver);
        await keepScreenshot(driver, `layout-table-right-${sized}-${theme}`);
        await scrollCardSideways("left");
        await keepScreenshot(driver, `layout-table-left-${sized}-${theme}`);

        // The row being edited, its edit begun with the table scrolled right:
        // the input that takes the focus is brought out from under the key
        // column; then its key, Save, Cancel and delete stay in view either way.
        await scrollCardSideways("right");
        await driver.executeScript("arguments[0].click()", await find(driver, `[data-testid="edit-entry-${id}"]`));
        const input = await find(driver, `[data-testid="edit-value-${id}"]`);
        await driver.wait(async () => (await input.getAttribute("value")) === "value-5", WAIT_MS, "the edit holds the plain value");
        await painted(driver);
        assert.deepEqual(await coveredAtCentre(driver, `() => [["edit input", document.querySelector('[data-testid="edit-value-${id}"]')]]`), []);
        await assertInViewBothWays(size, rowParts(row, [`save-entry-${id}`, `cancel-edit-entry-${id}`, `delete-entry-${id}`]), "the edited row");
        await scrollCardSideways("right");
        await keepScreenshot(driver, `layout-edit-right-${sized}-${theme}`);
        await press(driver, `[data-testid="cancel-edit-entry-${id}"]`, NEAREST);
        await waitGone(driver, `[data-testid="edit-value-${id}"]`);

        // The add row, under the last entry.
        await scrollCardSideways("left");
        await onCard(driver, `card.scrollTop = 0;`);
        await press(driver, '[data-testid="add-key"]', NEAREST);
        await find(driver, '[data-testid="add-key-row"]');
        await onCard(driver, `card.querySelector('[data-testid="add-key-row"]').scrollIntoView({ block: "center" });`);
        await assertInViewBothWays(size, rowParts('[data-testid="add-key-row"]', ["add-key-name", "add-key-save", "add-key-cancel"]), "the add row");
        await press(driver, '[data-testid="add-key-cancel"]', NEAREST);
        await waitGone(driver, '[data-testid="add-key-row"]');
      }));
    }

    test(`${sized}: a revealed 440-character value, the edit box and a row's status chip are read whole at some sideways scroll`, checked("cells", async () => {
      await setSize(driver, size);
      await setTheme(driver, "light", NEAREST);
      await chooseFile(driver, fileIds, ".env", NEAREST);
      await dismissNotice(driver);
      const id = await entryId(driver, "LONG_VALUE");
      const value = await revealValue(driver, id, LONG_VALUE, NEAREST);
      // Every line but the last is full, of at least 24 characters.
      await assertLinesHold(driver, value, 24);
      await readWholeAtSomeScroll(value, "the revealed value");
      await readWholeAtSomeScroll(`[data-testid="env-entry-${id}"] [data-slot="badge"]`, "the status chip");
      await keepScreenshot(driver, `layout-long-value-${sized}`);

      await press(driver, `[data-testid="edit-entry-${id}"]`, NEAREST);
      const input = await find(driver, `[data-testid="edit-value-${id}"]`);
      await painted(driver);
      // As wide as the value column at its least, less the cell's spacing.
      const width = await inPage(driver, `(el) => el.getBoundingClientRect().width`, input);
      assert.ok(width >= 176, `the edit box is ${width} px wide`);
      await press(driver, `[data-testid="cancel-edit-entry-${id}"]`, NEAREST);
      await waitGone(driver, `[data-testid="edit-value-${id}"]`);
      // Hidden again, so that a later reveal of it shows it.
      await inPage(driver, `(id) => document.querySelector('[data-testid="reveal-entry-' + id + '"][data-revealed="true"]')?.click()`, id);
      await waitText(driver, value, "********");
    }));

    test(`${sized}: the add row's long refusal is read whole scrolled either way, and the edited row's buttons keep to their cell`, checked("refusal", async () => {
      await setSize(driver, size);
      await setTheme(driver, "light", NEAREST);
      await chooseFile(driver, fileIds, ".env", NEAREST);
      await dismissNotice(driver);
      await press(driver, '[data-testid="add-key"]', NEAREST);
      const name = await find(driver, '[data-testid="add-key-name"]');
      await typeInto(name, "9 LIVES");
      await name.sendKeys(Key.ENTER);
      await waitText(
        driver,
        '[data-testid="add-key-problem"]',
        "A key name may hold only letters, digits and underscores, and may not start with a digit.",
      );
      for (const side of ["left", "right"]) {
        await scrollCardSideways(side);
        await onCard(driver, `card.querySelector('[data-testid="add-key-problem"]').scrollIntoView({ block: "nearest", inline: "nearest" });`);
        await painted(driver);
        // The text's own box (its lines as drawn) inside the card's visible part.
        const boxes = await onCard(
          driver,
          `const card_ = card.getBoundingClientRect();
          const view = { left: card_.left + card.clientLeft, top: card_.top + card.clientTop };
          view.right = view.left + card.clientWidth;
          view.bottom = view.top + card.clientHeight;
          const range = document.createRange();
          range.selectNodeContents(card.querySelector('[data-testid="add-key-problem"]'));
          const text = range.getBoundingClientRect();
          return { view, text: { left: text.left, top: text.top, right: text.right, bottom: text.bottom }, scrollLeft: card.scrollLeft };`,
        );
        const { view, text } = boxes;
        assert.ok(
          text.left >= view.left && text.right <= view.right && text.top >= view.top && text.bottom <= view.bottom,
          `the refusal lies in the card's visible box, scrolled ${side}: ${JSON.stringify(boxes)}`,
        );
      }
      await scrollCardSideways("left");
      await press(driver, '[data-testid="add-key-cancel"]', NEAREST);
      await waitGone(driver, '[data-testid="add-key-row"]');

      // The edited row: Save, Cancel and delete inside the actions cell,
      // which, with the table scrolled fully right, stands beside the line
      // column rather than over it.
      const id = await entryId(driver, "SERVICE_SETTING_02");
      await press(driver, `[data-testid="edit-entry-${id}"]`, NEAREST);
      await find(driver, `[data-testid="edit-value-${id}"]`);
      await scrollCardSideways("right");
      // The row's buttons move into their places as the edit opens.
      await settled(driver);
      const outside = await inPage(
        driver,
        `(id) => {
          const row = document.querySelector('[data-testid="env-entry-' + id + '"]');
          const cell = row.lastElementChild.getBoundingClientRect();
          const line = row.children[row.children.length - 2].getBoundingClientRect();
          const out = ["save-entry-", "cancel-edit-entry-", "delete-entry-"].map((prefix) => {
            const box = document.querySelector('[data-testid="' + prefix + id + '"]').getBoundingClientRect();
            return box.left >= cell.left && box.right <= cell.right ? null : prefix + " " + box.left + ".." + box.right + " in a cell " + cell.left + ".." + cell.right;
          }).filter((entry) => entry !== null);
          if (cell.left < line.right - 0.5) out.push("the actions cell starts at " + cell.left + ", in the line column ending at " + line.right);
          return out;
        }`,
        id,
      );
      assert.deepEqual(outside, []);
      await scrollCardSideways("left");
      await press(driver, `[data-testid="cancel-edit-entry-${id}"]`, NEAREST);
      await waitGone(driver, `[data-testid="edit-value-${id}"]`);
    }));

    test(`${sized}: another file or project opens at its first row and first column`, checked("scroll-home", async () => {
      await setSize(driver, size);
      await setTheme(driver, "light", NEAREST);
      await chooseFile(driver, fileIds, ".env", NEAREST);
      await dismissNotice(driver);
      const scrolledAway = async () => {
        await onCard(driver, `card.scrollTop = card.scrollHeight; card.scrollLeft = card.scrollWidth;`);
        await painted(driver);
        const at = await onCard(driver, `return { top: card.scrollTop, left: card.scrollLeft };`);
        assert.ok(at.top > 0, `the card scrolled down (${JSON.stringify(at)})`);
        if (size.width === 800) assert.ok(at.left > 0, `the card scrolled sideways (${JSON.stringify(at)})`);
      };
      // The first row stands right under the table's header, wholly in view, and the card is at its top left.
      const assertHome = async (firstKey) => {
        await driver.wait(
          () => inPage(driver, `(key) => document.querySelector("tr[data-key]")?.dataset.key === key`, firstKey),
          WAIT_MS,
          `the table does not show ${firstKey} first`,
        );
        await painted(driver);
        const home = await onCard(
          driver,
          `const box = card.getBoundingClientRect();
          const first = card.querySelector('tr[data-key]');
          const row = first.getBoundingClientRect();
          const header = card.querySelector('[data-testid="entry-table"] thead').getBoundingClientRect();
          return {
            top: card.scrollTop,
            left: card.scrollLeft,
            first: first.dataset.key,
            inView: row.top >= header.bottom - 0.5 && row.bottom <= box.top + card.clientTop + card.clientHeight + 0.5,
          };`,
        );
        assert.deepEqual(home, { top: 0, left: 0, first: firstKey, inView: true });
      };

      await scrolledAway();
      await chooseFile(driver, fileIds, ".env.local", NEAREST);
      await assertHome("LOCAL_FIRST_KEY");
      await scrolledAway();
      await chooseFile(driver, fileIds, ".env", NEAREST);
      await assertHome("DATABASE_URL");

      await scrolledAway();
      await chooseProject(billingId, billingFileId);
      await assertHome("BILLING_FIRST_KEY");
      await scrolledAway();
      await chooseProject(storefrontId, fileIds[".env"]);
      await assertHome("DATABASE_URL");
    }));

    test(`${sized}: a long mode chip leaves the file's name at least half its row and the tree does not scroll sideways`, checked("tree", async () => {
      await setSize(driver, size);
      await setTheme(driver, "light", NEAREST);
      await chooseFile(driver, fileIds, ".env", NEAREST);
      await settled(driver);
      const tree = await inPage(
        driver,
        `(id) => {
          const row = document.querySelector('[data-testid="env-file-' + id + '"]');
          const name = document.querySelector('[data-testid="tree-file-name-' + id + '"]');
          const count = name.nextElementSibling;
          const chip = row.querySelector('[data-slot="badge"]');
          let scroller = row.parentElement;
          while (scroller && getComputedStyle(scroller).overflowX === "visible") scroller = scroller.parentElement;
          const rowBox = row.getBoundingClientRect();
          const inRow = (r) => r.left >= rowBox.left - 0.5 && r.right <= rowBox.right + 0.5;
          return {
            name: name.textContent,
            nameWidth: name.clientWidth,
            nameFullWidth: name.scrollWidth,
            rowWidth: row.clientWidth,
            countWhole: count.scrollWidth <= count.clientWidth && count.getBoundingClientRect().height <= 16,
            chipText: chip.textContent,
            chipInRow: inRow(chip.getBoundingClientRect()),
            treeScrollWidth: scroller.scrollWidth,
            treeClientWidth: scroller.clientWidth,
          };
        }`,
        fileIds[SPACES_FILE],
      );
      assert.equal(tree.name, SPACES_FILE);
      assert.ok(
        tree.nameWidth >= tree.nameFullWidth / 2 || tree.nameWidth >= tree.rowWidth / 2,
        `the name shows ${tree.nameWidth} of its ${tree.nameFullWidth} px in a row of ${tree.rowWidth} px`,
      );
      assert.ok(tree.countWhole, "the entry count stands whole on one line");
      assert.equal(tree.chipText, "LINES WITH ONLY SPACES ENV");
      assert.ok(tree.chipInRow, "the mode chip stays inside its row");
      assert.ok(tree.treeScrollWidth <= tree.treeClientWidth, `the tree is ${tree.treeScrollWidth} px wide in ${tree.treeClientWidth} px`);

      // The chip's whole text is in its tooltip.
      const chip = await find(driver, `[data-testid="env-file-${fileIds[SPACES_FILE]}"] [data-slot="badge"]`);
      await driver.executeScript(`arguments[0].scrollIntoView({ block: "center" })`, chip);
      await driver.actions().move({ origin: chip }).perform();
      await driver.wait(
        async () => (await textOf(driver, '[data-slot="tooltip-content"]')) === "LINES WITH ONLY SPACES ENV",
        WAIT_MS,
        "the chip's tooltip does not show its whole text",
      );
      await keepScreenshot(driver, `layout-tree-${sized}`);
      await driver.actions().move({ origin: await find(driver, '[data-testid="active-file"]') }).perform();
    }));
  }

  test("800x600: with twelve empty values the list of eight findings shows the .env that .gitignore does not cover", keepingScreenshot(() => driver, "layout-failed-findings", async () => {
    await setSize(driver, SIZES[0]);
    await chooseProject(billingId, billingFileId);
    const findings = await inPage(
      driver,
      `() => ({
        count: Number(document.querySelector('[data-testid="findings-count"]').textContent),
        listed: [...document.querySelectorAll('[data-testid="findings-list"] button')].map((row) => row.textContent),
      })`,
    );
    assert.ok(findings.count >= 13, `the chip counts every finding (${findings.count})`);
    assert.equal(findings.listed.length, 8);
    assert.ok(findings.listed.some((row) => row.includes(NOT_IGNORED)), `the git-safety finding is listed: ${JSON.stringify(findings.listed)}`);
    await chooseProject(storefrontId, fileIds[".env"]);
  }));
});
