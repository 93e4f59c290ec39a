// End-to-end tests of what can be read in the entry table and its dialogs at
// 800 x 600 and 1280 x 800, in the light and the dark theme, measured in the
// real window: the key column's width in characters of its font, the status
// chip and the line cell uncovered by the columns that stay at the card's
// edges (in view without sideways scrolling where the window has the room,
// at some sideways scroll of the table alone where it has not), a revealed
// value's line length, and a cut key read whole by keyboard as by mouse. A
// delete confirm naming a 300-character key keeps its buttons inside its
// panel and the window, as the env tool's confirm does with a long path; a
// write the core refuses after the confirm says why
// inside the confirm long after the notice has gone; a value that opens a
// quote is refused in its row before any confirm.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { By, Key } from "selenium-webdriver";

import {
  NEAREST, WAIT_MS, assertLinesHold, chooseFile, coveredAtCentre, dismissNotice, entryId, envText, find,
  keepingScreenshotAndTidying, makeWorkspace, onCard, painted, press, recordNotices, revealValue, setSize, setTheme,
  settled, sidewaysScrolls, startAnew, textOf, typeInto, waitGone, waitNoticeShown, waitText,
} from "./page.mjs";
import { freshDataHome, inPage, keepScreenshot, openWindow } from "./window.mjs";

const SIZES = [
  { width: 800, height: 600, keyChars: 16 },
  { width: 1280, height: 800, keyChars: 20 },
];
const THEMES = ["light", "dark"];
// The least characters a revealed value's line holds, at both sizes.
const VALUE_CHARS = 24;

// A real project's 60-character key, and twelve keys that share their first 15.
const LONG_KEY = "NEXT_PUBLIC_STOREFRONT_CHECKOUT_PAYMENT_PROVIDER_WEBHOOK_KEY";
const SHARED = [
  "SERVERS", "SEARCH_BASE", "TIMEOUT", "TIME_LIMIT", "SCOPE", "BIND_DN", "PASSWORD", "VERSION", "START_TLS",
  "TLS_CHECK_PEER", "TLS_CACERT_FILE", "FILTER",
].map((rest) => `SASLAUTHD_LDAP_${rest}`);
const HUGE_KEY = `HUGE_${"K".repeat(295)}`;
const LONG_VALUE = "0123456789abcdefghijklmnopqrstuvwxyz".repeat(13).slice(0, 440);
const PLACEHOLDER_KEY = "PAYMENT_WEBHOOK_SECRET";
// A new file's path of 252 characters.
const LONG_PATH = `${"services/".repeat(27)}.env.staging`;

const UNCLOSED_QUOTE =
  "env value must not open a quote that it does not close: other tools would read the lines after it as part of the value";
const SAME_QUOTES = "env value must not begin and end with the same quote: the file would read it without them";
const PAST_ITS_LINE = "env value opens a quote that its line does not close: edit it in the file itself";

function makeProject() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-readable-"));
  const shop = join(root, "shop");
  mkdirSync(shop);
  const text =
    envText([
      ["DATABASE_URL", "postgres://localhost/shop"],
      [LONG_KEY, "whsec_1"],
      ...SHARED.map((key, n) => [key, `setting-${n}`]),
      [PLACEHOLDER_KEY, "CHANGE_ME"],
      ["LONG_VALUE", LONG_VALUE],
      [HUGE_KEY, "1"],
      ["PORT", "8080"],
    ]) + 'TEST="line one\nline two"\n';
  writeFileSync(join(shop, ".env"), text);
  writeFileSync(join(shop, ".env.local"), "PORT=3000\n");
  return { root, shop, envPath: join(shop, ".env"), text };
}

describe("the entry table and its dialogs can be read at 800 x 600 and 1280 x 800", () => {
  const dataHome = freshDataHome();
  const project = makeProject();
  let window;
  let driver;
  let fileIds;

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    await find(driver, 'main[data-testid="import-screen"]');
    ({ fileIds } = await makeWorkspace(driver, project.shop));
    await startAnew(driver);
    await chooseFile(driver, fileIds, ".env", NEAREST);
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(project.root, { recursive: true, force: true });
  });

  // The row of `key` in the middle of the card, the card scrolled fully left.
  async function rowInView(key) {
    await onCard(driver, `card.scrollLeft = 0; card.querySelector('tr[data-key="${key}"]').scrollIntoView({ block: "center" });`);
    await painted(driver);
    return entryId(driver, key);
  }

  // How many characters of the key font the key cell of `id` shows on a line.
  function keyColumnChars(id) {
    return inPage(
      driver,
      `(id) => {
        const text = document.querySelector('[data-testid="key-entry-' + id + '"]');
        const probe = document.createElement("span");
        probe.style.font = getComputedStyle(text).font;
        probe.style.whiteSpace = "pre";
        probe.style.position = "absolute";
        probe.textContent = "M".repeat(100);
        document.body.appendChild(probe);
        const char = probe.getBoundingClientRect().width / 100;
        probe.remove();
        return { chars: text.clientWidth / char, shown: text.clientWidth, char };
      }`,
      id,
    );
  }

  // The card header's parts, the footer and the issues, where they stand.
  function fixedParts() {
    return inPage(
      driver,
      `() => ["active-file", "env-filter", "rescan-disk", "add-key", "add-key-footer", "parse-issues"].map((id) => {
        const box = document.querySelector('[data-testid="' + id + '"]').getBoundingClientRect();
        return id + " " + Math.round(box.left) + ".." + Math.round(box.right);
      })`,
    );
  }

  // Where the panel matching `panelCss` and its buttons stand: inside the
  // window, the buttons inside the panel, and whether the element matching
  // `textCss` (in the panel) wraps its text rather than running out of its box.
  function dialogPlacement(panelCss, textCss) {
    return inPage(
      driver,
      `(panelCss, textCss) => {
        const panel = document.querySelector(panelCss);
        const box = panel.getBoundingClientRect();
        const inside = (r, o) => r.left >= o.left - 0.5 && r.right <= o.right + 0.5 && r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5;
        const screen = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
        const text = panel.querySelector(textCss);
        return {
          text: text.textContent,
          panelInWindow: inside(box, screen),
          textWraps: text.scrollWidth <= text.clientWidth,
          buttons: [...panel.querySelectorAll("button")].filter((button) => button.textContent).map((button) => {
            const r = button.getBoundingClientRect();
            return button.textContent + ": " + (inside(r, box) ? "in the panel" : "outside the panel") + ", " + (inside(r, screen) ? "in the window" : "outside the window");
          }),
        };
      }`,
      panelCss,
      textCss,
    );
  }

  for (const size of SIZES) {
    const sized = `${size.width}x${size.height}`;
    // A failing check keeps a picture of the window as it was.
    const checked = (what, body) => keepingScreenshotAndTidying(() => driver, `readable-failed-${sized}-${what}`, body);

    for (const theme of THEMES) {
      test(`${sized} ${theme}: the key, value, status and line columns are read, every one at 1280 x 800 without sideways scrolling`, checked(`columns-${theme}`, async () => {
        await setSize(driver, size);
        await setTheme(driver, theme, NEAREST);
        await chooseFile(driver, fileIds, ".env", NEAREST);
        await dismissNotice(driver);
        const id = await rowInView(PLACEHOLDER_KEY);
        const key = await keyColumnChars(id);
        assert.ok(key.chars >= size.keyChars, `the key column shows ${key.chars.toFixed(1)} characters: ${JSON.stringify(key)}`);

        const row = `[data-testid="env-entry-${id}"]`;
        const cells = `() => {
          const row = document.querySelector('${row}');
          return [
            ["key", document.querySelector('[data-testid="key-entry-${id}"]')],
            ["value", document.querySelector('[data-testid="value-entry-${id}"]')],
            ["status chip", row.querySelector('[data-slot="badge"]')],
            ["line", row.children[4]],
            ["reveal", document.querySelector('[data-testid="reveal-entry-${id}"]')],
            ["edit", document.querySelector('[data-testid="edit-entry-${id}"]')],
            ["delete", document.querySelector('[data-testid="delete-entry-${id}"]')],
          ];
        }`;
        assert.equal(await textOf(driver, `${row} [data-slot="badge"]`), "placeholder");
        const room = await onCard(driver, `return { scrollWidth: card.scrollWidth, clientWidth: card.clientWidth };`);
        if (size.width === 1280) {
          assert.ok(room.scrollWidth <= room.clientWidth, `the table does not scroll sideways: ${JSON.stringify(room)}`);
          assert.deepEqual(await coveredAtCentre(driver, cells), []);
        } else {
          // Some sideways scroll shows the status chip and the line cell whole
          // at once, and moves the table alone.
          const before = await fixedParts();
          assert.ok(room.scrollWidth > room.clientWidth, `the table scrolls sideways: ${JSON.stringify(room)}`);
          const seen = [];
          let found = false;
          for await (const left of sidewaysScrolls(driver)) {
            const covered = await coveredAtCentre(driver, `() => (${cells})().slice(2, 4)`);
            assert.deepEqual(await fixedParts(), before, `the card's header, footer and issues stay, scrolled to ${left}`);
            if (covered.length === 0) found = true;
            seen.push({ left, covered });
          }
          assert.ok(found, `the status chip and the line are covered at every sideways scroll: ${JSON.stringify(seen)}`);
          await onCard(driver, `card.scrollLeft = card.scrollWidth;`);
          await painted(driver);
          await keepScreenshot(driver, `readable-scrolled-${sized}-${theme}`);
          await onCard(driver, `card.scrollLeft = 0;`);
        }

        // A revealed 440-character value: every line but the last full, of at least 24 characters.
        const longId = await rowInView("LONG_VALUE");
        const value = await revealValue(driver, longId, LONG_VALUE, NEAREST);
        await assertLinesHold(driver, value, VALUE_CHARS);
        await keepScreenshot(driver, `readable-columns-${sized}-${theme}`);
        await press(driver, `[data-testid="reveal-entry-${longId}"][data-revealed="true"]`, NEAREST);
        await waitText(driver, value, "********");
      }));

      test(`${sized} ${theme}: a cut key shows whole while a control of its row has the focus, as on hover, and a key that fits shows nothing more`, checked(`whole-key-${theme}`, async () => {
        await setSize(driver, size);
        await setTheme(driver, theme, NEAREST);
        await chooseFile(driver, fileIds, ".env", NEAREST);
        await dismissNotice(driver);
        const id = await rowInView(LONG_KEY);
        // The whole key's box: shown, its text whole on its lines, inside the card's visible part.
        const whole = (entry) =>
          onCard(
            driver,
            `const box = card.querySelector('[data-testid="key-whole-${entry}"]');
            const shown = getComputedStyle(box).display !== "none";
            const at = box.getBoundingClientRect();
            const view = card.getBoundingClientRect();
            const inView = at.left >= view.left && at.right <= view.left + card.clientWidth &&
              at.top >= view.top && at.bottom <= view.top + card.clientHeight;
            return { shown, text: box.textContent, whole: box.scrollWidth <= box.clientWidth, inView };`,
          );
        assert.equal((await whole(id)).shown, false, "nothing more shows before the row has the focus or the pointer");

        // By keyboard: the handle takes the focus, then Tab goes on to the row's buttons.
        await inPage(driver, `(id) => document.querySelector('[data-testid="drag-entry-' + id + '"]').focus()`, id);
        await painted(driver);
        for (let step = 0; step < 3; step++) {
          const shown = await whole(id);
          const focusedId = await inPage(driver, `() => document.activeElement?.dataset.testid`);
          assert.deepEqual(shown, { shown: true, text: LONG_KEY, whole: true, inView: true }, `with the focus on ${focusedId}`);
          if (step === 0) await keepScreenshot(driver, `readable-key-focus-${sized}-${theme}`);
          await driver.actions().sendKeys(Key.TAB).perform();
          await painted(driver);
        }
        // The key's own text is read whole by assistive tools in any case.
        assert.equal(await textOf(driver, `[data-testid="key-entry-${id}"]`), LONG_KEY);

        // Focus in a row whose key fits shows nothing more.
        const portId = await rowInView("PORT");
        await inPage(driver, `(id) => document.querySelector('[data-testid="edit-entry-' + id + '"]').focus()`, portId);
        await painted(driver);
        assert.equal((await whole(portId)).shown, false, "a key that fits shows nothing more");
        assert.equal((await whole(id)).shown, false, "the row that lost the focus shows nothing more");

        // By mouse, on the key, the pointer coming from outside the card.
        await rowInView(LONG_KEY);
        const away = () => driver.actions().move({ x: 5, y: 5 }).perform();
        await away();
        await driver.actions().move({ origin: await find(driver, `[data-testid="key-entry-${id}"]`) }).perform();
        await painted(driver);
        assert.deepEqual(await whole(id), { shown: true, text: LONG_KEY, whole: true, inView: true }, "on hover");
        await away();
        await painted(driver);
        assert.equal((await whole(id)).shown, false, "the pointer gone, nothing more shows");
      }));

      test(`${sized} ${theme}: the delete confirm of a 300-character key and the env tool's confirm of a 252-character path wrap them and keep their buttons inside their panels and the window`, checked(`long-confirm-${theme}`, async () => {
        await setSize(driver, size);
        await setTheme(driver, theme, NEAREST);
        await chooseFile(driver, fileIds, ".env", NEAREST);
        await dismissNotice(driver);
        const id = await rowInView(HUGE_KEY);
        await press(driver, `[data-testid="delete-entry-${id}"]`, NEAREST);
        await find(driver, '[role="alertdialog"]');
        await settled(driver, '[role="alertdialog"]');
        const placed = await dialogPlacement('[role="alertdialog"]', '[data-slot="alert-dialog-description"]');
        assert.ok(placed.text.includes(HUGE_KEY), "the confirm names the key");
        assert.deepEqual({ ...placed, text: undefined }, {
          text: undefined,
          panelInWindow: true,
          textWraps: true,
          buttons: ["Cancel: in the panel, in the window", "Delete Key: in the panel, in the window"],
        });
        assert.deepEqual(await coveredAtCentre(driver, `() => [...document.querySelectorAll('[role="alertdialog"] button')]`), []);
        await keepScreenshot(driver, `readable-long-confirm-${sized}-${theme}`);
        // Cancelled by keyboard: the focus starts on Cancel.
        assert.equal(await inPage(driver, `() => document.activeElement?.textContent`), "Cancel");
        await driver.actions().sendKeys(Key.ENTER).perform();
        await waitGone(driver, '[role="alertdialog"]');

        // The env tool with a new file's long path, and its confirm.
        await press(driver, '[data-testid="open-file-actions"]', NEAREST);
        await find(driver, '[data-testid="env-tool-dialog"]');
        await settled(driver, '[data-testid="env-tool-dialog"]');
        await typeInto(await find(driver, '[data-testid="env-tool-target-path"]'), LONG_PATH);
        const tool = await dialogPlacement('[data-testid="env-tool-dialog"]', "h2");
        assert.ok(tool.buttons.includes("Review: in the panel, in the window"), JSON.stringify(tool.buttons));
        assert.deepEqual(tool.buttons.filter((line) => !line.endsWith(": in the panel, in the window")), []);
        await press(driver, '[data-testid="env-tool-action"]', NEAREST);
        await waitText(driver, '[data-testid="tool-confirm-path"]', LONG_PATH);
        await settled(driver, '[role="alertdialog"]');
        assert.deepEqual(await dialogPlacement('[role="alertdialog"]', '[data-testid="tool-confirm-path"]'), {
          text: LONG_PATH,
          panelInWindow: true,
          textWraps: true,
          buttons: ["Cancel: in the panel, in the window", "Apply: in the panel, in the window"],
        });
        await keepScreenshot(driver, `readable-tool-confirm-${sized}-${theme}`);
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await waitGone(driver, '[role="alertdialog"]');
        await press(driver, '[data-testid="env-tool-cancel"]', NEAREST);
        await waitGone(driver, '[data-testid="env-tool-dialog"]');
      }));
    }

    test(`${sized}: a refusal that comes after the confirm is read inside it 10 s later; a value that opens a quote is refused in its row`, checked("refusals", async () => {
      await setSize(driver, size);
      await setTheme(driver, "light", NEAREST);
      await chooseFile(driver, fileIds, ".env", NEAREST);
      await dismissNotice(driver);

      // The rows' own refusals: no confirm opens.
      const portId = await rowInView("PORT");
      await press(driver, `[data-testid="edit-entry-${portId}"]`, NEAREST);
      const input = await find(driver, `[data-testid="edit-value-${portId}"]`);
      await driver.wait(async () => (await input.getAttribute("value")) === "8080", WAIT_MS, "the edit holds the plain value");
      for (const [typed, refusal] of [['"8080', UNCLOSED_QUOTE], ["'8080'", SAME_QUOTES]]) {
        await typeInto(input, typed);
        await input.sendKeys(Key.ENTER);
        await waitText(driver, `[data-testid="edit-value-problem-${portId}"]`, refusal);
        await painted(driver);
        assert.deepEqual(await driver.findElements(By.css('[role="alertdialog"]')), [], "no confirm opens");
      }
      await keepScreenshot(driver, `readable-quote-refused-${sized}`);
      await press(driver, `[data-testid="cancel-edit-entry-${portId}"]`, NEAREST);
      await press(driver, '[data-testid="add-key"]', NEAREST);
      await typeInto(await find(driver, '[data-testid="add-key-name"]'), "QUOTED");
      const addValue = await find(driver, '[data-testid="add-key-value"]');
      await typeInto(addValue, "'eu-west");
      await addValue.sendKeys(Key.ENTER);
      await waitText(driver, '[data-testid="add-key-problem"]', UNCLOSED_QUOTE);
      assert.deepEqual(await driver.findElements(By.css('[role="alertdialog"]')), [], "no confirm opens");
      await press(driver, '[data-testid="add-key-cancel"]', NEAREST);
      await waitGone(driver, '[data-testid="add-key-row"]');

      // The value of TEST goes on past its line: the core refuses the edit once it is confirmed.
      await recordNotices(driver);
      const testId = await rowInView("TEST");
      await press(driver, `[data-testid="edit-entry-${testId}"]`, NEAREST);
      const testInput = await find(driver, `[data-testid="edit-value-${testId}"]`);
      await typeInto(testInput, "one line");
      await testInput.sendKeys(Key.ENTER);
      await find(driver, '[role="alertdialog"]');
      await settled(driver, '[role="alertdialog"]');
      // Confirmed by keyboard: Tab from Cancel to the confirm's button.
      await driver.actions().sendKeys(Key.TAB).perform();
      assert.equal(await inPage(driver, `() => document.activeElement?.textContent`), "Save & Sync");
      await driver.actions().sendKeys(Key.ENTER).perform();
      await waitNoticeShown(driver, PAST_ITS_LINE);
      await new Promise((resolve) => setTimeout(resolve, 10_000));
      await painted(driver);
      assert.equal(await textOf(driver, '[role="alertdialog"] [data-testid="confirm-failure"]'), PAST_ITS_LINE);
      const failure = await inPage(
        driver,
        `() => {
          const panel = document.querySelector('[role="alertdialog"]').getBoundingClientRect();
          const line = document.querySelector('[data-testid="confirm-failure"]');
          const box = line.getBoundingClientRect();
          const footer = document.querySelector('[data-slot="alert-dialog-footer"]').getBoundingClientRect();
          return {
            inPanel: box.left >= panel.left && box.right <= panel.right && box.top >= panel.top && box.bottom <= panel.bottom,
            aboveButtons: box.bottom <= footer.top,
            whole: line.scrollWidth <= line.clientWidth && line.scrollHeight <= line.clientHeight,
          };
        }`,
      );
      assert.deepEqual(failure, { inPanel: true, aboveButtons: true, whole: true });
      assert.deepEqual(await coveredAtCentre(driver, `() => [document.querySelector('[data-testid="confirm-failure"]')]`), []);
      await keepScreenshot(driver, `readable-confirm-failure-${sized}`);
      assert.equal(readFileSync(project.envPath, "utf8"), project.text, "the file is unchanged");

      // Cancelled, and asked again: the new confirm shows no old failure.
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitGone(driver, '[role="alertdialog"]');
      await inPage(driver, `(id) => document.querySelector('[data-testid="save-entry-' + id + '"]').click()`, testId);
      await find(driver, '[role="alertdialog"]');
      await painted(driver);
      assert.deepEqual(await driver.findElements(By.css('[data-testid="confirm-failure"]')), []);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitGone(driver, '[role="alertdialog"]');
      await press(driver, `[data-testid="cancel-edit-entry-${testId}"]`, NEAREST);
      await waitGone(driver, `[data-testid="edit-value-${testId}"]`);
      await dismissNotice(driver);
    }));
  }
});
