// The steps on the window's page that the end-to-end test files share:
// finding and reading its elements, waiting until it is still, pressing and
// typing as a user does, and the set-up most files begin with (a workspace
// made from one folder, a file chosen in the tree). A wait gives up after
// WAIT_MS (waitText may be given another time) with a message that says what
// it waited for.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";

import { By, Key, until } from "selenium-webdriver";

import { bridgeCall, inPage, keepScreenshot } from "./window.mjs";

/** For press and the steps that take its options: brings the element in with the least sideways scroll, for tests that set the entry card's sideways scroll themselves. */
export const NEAREST = { inline: "nearest" };

/** How long a step waits for the page before it fails. */
export const WAIT_MS = 15000;

/** The passphrase of every workspace the tests make. */
export const PASSPHRASE = "correct horse battery";

/** The text of an env file holding the [key, value] pairs in their order. */
export const envText = (pairs) => pairs.map(([key, value]) => `${key}=${value}\n`).join("");

/** The first element matching `css`, once there is one. */
export function find(driver, css) {
  return driver.wait(until.elementLocated(By.css(css)), WAIT_MS, `no element matches ${css}`);
}

/** Waits until nothing matches `css`; asked in the page, as the driver's own search can trip over an element being removed at that moment. */
export async function waitGone(driver, css) {
  await driver.wait(() => inPage(driver, `(css) => !document.querySelector(css)`, css), WAIT_MS, `${css} stays`);
}

/** The text content of the first element matching `css`, or null; read in the page, as the driver's visible text leaves out what a truncating style clips. */
export function textOf(driver, css) {
  return inPage(driver, `(css) => document.querySelector(css)?.textContent ?? null`, css);
}

/** Waits until textOf(css) is `expected`; the failure tells the last text read, and what broke off the wait when that was not its time running out. */
export async function waitText(driver, css, expected, timeout = WAIT_MS) {
  let last;
  await driver
    .wait(async () => (last = await textOf(driver, css)) === expected, timeout)
    .catch((error) => {
      const cause = error?.name === "TimeoutError" ? "" : `; the wait broke off: ${error}`;
      throw new Error(`${css} never read ${JSON.stringify(expected)} (last: ${JSON.stringify(last)})${cause}`);
    });
}

/** Waits until nothing under `css` moves (dialogs zoom in, themes fade), as a point or a pointer action is only meaningful on a still page; endless animations (the badge's pulsing dot) move nothing and are not waited for. */
export async function settled(driver, css = "body") {
  await driver.wait(
    () =>
      inPage(
        driver,
        `(css) => { const el = document.querySelector(css);
          return !!el && el.getAnimations({ subtree: true })
            .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity); }`,
        css,
      ),
    WAIT_MS,
    `${css} keeps moving`,
  );
}

/** Lets two frames through, so that what a hit test or a screenshot sees is painted. */
export function painted(driver) {
  return inPage(driver, `() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))`);
}

/** Clicks the element matching `css` as a user reaches it: first scrolled into view inside its card, where the driver's own scrolling does not reach (at 800 x 600 a row's actions may lie beyond the card's right edge); `inline: "nearest"` brings it in with the least sideways scroll. */
export async function press(driver, css, { inline = "center" } = {}) {
  const element = await find(driver, css);
  await driver.executeScript(`arguments[0].scrollIntoView({ block: "center", inline: arguments[1] })`, element, inline);
  await element.click();
}

/** Replaces what the input `element` holds with `text`, as a user selecting it all and typing. */
export async function typeInto(element, text) {
  await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text !== "") await element.sendKeys(text);
}

/** Makes the window `width` x `height` and waits until the page is that size. */
export async function setSize(driver, { width, height }) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(
    () => inPage(driver, `(w, h) => window.innerWidth === w && window.innerHeight === h`, width, height),
    WAIT_MS,
    `the window does not become ${width} x ${height}`,
  );
}

/** Presses the switch of `theme` ("light" or "dark"; `pressing` as for press) and waits until it is applied and its colours have faded in. */
export async function setTheme(driver, theme, pressing = {}) {
  await press(driver, `[data-testid="theme-${theme}"]`, pressing);
  await driver.wait(
    () => inPage(driver, `(dark) => document.documentElement.classList.contains("dark") === dark`, theme === "dark"),
    WAIT_MS,
    `the ${theme} theme is not applied`,
  );
  await settled(driver);
}

/** Closes the notice bar when it shows and waits until it is gone (a notice that goes by itself meanwhile is as good). */
export async function dismissNotice(driver) {
  const dismiss = await driver.findElements(By.css('[data-testid="dismiss-notice"]'));
  if (dismiss.length > 0) await dismiss[0].click().catch(() => {});
  await waitGone(driver, '[data-testid="notice-bar"]');
}

/** From now on, keeps every text the notice bar shows, so that a notice gone by itself (after a few seconds, as a slow run may take) can still be read. */
export async function recordNotices(driver) {
  await inPage(
    driver,
    `() => { window.__notices = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="notice-text"]')?.textContent;
        if (text && window.__notices.at(-1) !== text) window.__notices.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true }); }`,
  );
}

/** The texts the notice bar showed since `recordNotices`, in their order. */
export function noticesShown(driver) {
  return inPage(driver, `() => window.__notices`);
}

/** Waits until the notice bar has shown `text` since `recordNotices`. */
export async function waitNoticeShown(driver, text) {
  await driver
    .wait(async () => (await noticesShown(driver)).includes(text), WAIT_MS)
    .catch(async () => {
      throw new Error(`the notice ${JSON.stringify(text)} never showed (shown: ${JSON.stringify(await noticesShown(driver))})`);
    });
}

/** The entry id of the table's row of `key`, once it is shown. */
export async function entryId(driver, key) {
  const row = await find(driver, `tr[data-key="${key}"]`);
  return (await row.getAttribute("data-testid")).slice("env-entry-".length);
}

/** The keys of the table's rows as drawn, in their order. */
export function shownKeys(driver) {
  return inPage(driver, `() => [...document.querySelectorAll('tr[data-key]')].map((row) => row.dataset.key)`);
}

/** Runs `script` (statements) in the page with the entry card as `card`; answers what it returns. */
export function onCard(driver, script) {
  return inPage(driver, `() => { const card = document.querySelector('[data-testid="entry-card"]'); ${script} }`);
}

/** Scrolls the entry card sideways to five places from fully left to fully right, each painted before it is yielded (as its scrollLeft). */
export async function* sidewaysScrolls(driver) {
  const widest = await onCard(driver, `return card.scrollWidth - card.clientWidth;`);
  for (const left of [0, 0.25, 0.5, 0.75, 1].map((part) => Math.round(part * widest))) {
    await onCard(driver, `card.scrollLeft = ${left};`);
    await painted(driver);
    yield left;
  }
}

/** Reveals the value of the entry `id` (`pressing` as for press) and waits until it reads `value`, painted; answers the value cell's selector. */
export async function revealValue(driver, id, value, pressing = {}) {
  await press(driver, `[data-testid="reveal-entry-${id}"]`, pressing);
  const css = `[data-testid="value-entry-${id}"]`;
  await waitText(driver, css, value);
  await painted(driver);
  return css;
}

/** Checks that the text of the element matching `css` runs over more than one line as drawn, and that every line but the last holds at least `least` characters. */
export async function assertLinesHold(driver, css, least) {
  const perLine = await inPage(
    driver,
    `(css) => {
      const text = document.querySelector(css).firstChild;
      const range = document.createRange();
      const lines = new Map();
      for (let at = 0; at < text.length; at++) {
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        const top = Math.round(range.getBoundingClientRect().top);
        lines.set(top, (lines.get(top) ?? 0) + 1);
      }
      return [...lines].sort((a, b) => a[0] - b[0]).map(([, count]) => count);
    }`,
    css,
  );
  assert.ok(perLine.length > 1 && Math.min(...perLine.slice(0, -1)) >= least, `at least ${least} characters a line: ${JSON.stringify(perLine)}`);
}

/** By the page's own hit test, a line for each element that `elementsScript` (a function's source) answers, as an element or a [label, element] pair, that is missing or covered at its centre; none for one that is, or holds, the topmost element there. */
export function coveredAtCentre(driver, elementsScript) {
  return inPage(
    driver,
    `() => (${elementsScript})().map((entry) => {
      const [label, el] = Array.isArray(entry) ? entry : [null, entry];
      if (!el) return (label ?? "an element") + " is missing";
      const box = el.getBoundingClientRect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      if (hit && el.contains(hit)) return null;
      const what = hit ? hit.tagName.toLowerCase() + (hit.dataset.testid ? "#" + hit.dataset.testid : "") +
        (hit.dataset.key ? "[" + hit.dataset.key + "]" : "") +
        (typeof hit.className === "string" && hit.className ? "." + hit.className.split(" ").slice(0, 3).join(".") : "") : "nothing";
      return (label ?? el.dataset.testid ?? el.dataset.key ?? el.tagName) + " under " + what;
    }).filter((covered) => covered !== null)`,
  );
}

/** Wraps a test's body so that its failure first keeps a screenshot `name`; `driverOf` answers the driver then (it is made in `before`). */
export function keepingScreenshot(driverOf, name, body) {
  return async () => {
    try {
      await body();
    } catch (error) {
      await keepScreenshot(driverOf(), name).catch(() => {});
      throw error;
    }
  };
}

/** Closes what a test may have left open in the entry card (a confirm, an edit, the add row), as it would stand in the way of the next test. */
export async function closeLeftovers(driver) {
  for (const cancel of await driver.findElements(By.css('[data-slot="alert-dialog-cancel"]'))) await cancel.click().catch(() => {});
  await waitGone(driver, '[role="alertdialog"]').catch(() => {});
  await inPage(
    driver,
    `() => document.querySelectorAll('[data-testid^="cancel-edit-entry-"], [data-testid="add-key-cancel"]').forEach((button) => button.click())`,
  ).catch(() => {});
}

/** As keepingScreenshot, and then, failed or not, closes what the test left open (closeLeftovers). */
export function keepingScreenshotAndTidying(driverOf, name, body) {
  return async () => {
    try {
      await keepingScreenshot(driverOf, name, body)();
    } finally {
      await closeLeftovers(driverOf());
    }
  };
}

/** The test id of the focused element (else its text), "body" for the page's body. */
export function focused(driver) {
  return inPage(
    driver,
    `() => document.activeElement === document.body ? "body" : (document.activeElement?.dataset.testid ?? document.activeElement?.textContent ?? "none")`,
  );
}

/** Waits until the element of test id `testId` holds the focus; `what` says after which step. */
export async function waitFocus(driver, testId, what) {
  let last;
  await driver
    .wait(async () => (last = await focused(driver)) === testId, WAIT_MS)
    .catch(() => assert.fail(`the focus is not on ${testId} ${what} (it is on ${last})`));
}

/** Waits for the open confirm to be still, then Tabs until its button `label` holds the focus and presses Enter, as a keyboard user confirms. */
export async function confirmByKeyboard(driver, label) {
  await find(driver, '[role="alertdialog"]');
  await settled(driver, '[role="alertdialog"]');
  for (let tries = 0; tries < 4; tries++) {
    const text = await inPage(driver, `() => document.activeElement?.closest('[role="alertdialog"]') ? document.activeElement.textContent : null`);
    if (text === label) break;
    await driver.actions().sendKeys(Key.TAB).perform();
  }
  assert.equal(await inPage(driver, `() => document.activeElement?.textContent`), label, `the confirm's ${label} holds the focus`);
  await driver.actions().sendKeys(Key.ENTER).perform();
  await waitGone(driver, '[role="alertdialog"]');
}

/** Makes the workspace (with PASSPHRASE) by importing the project folder `folder` through the bridge; answers the project's id and its env files' ids by relative path. */
export async function makeWorkspace(driver, folder) {
  const created = await bridgeCall(driver, "create_workspace_and_import", {
    request: { target: { path: folder, kind: "folder" }, passphrase: PASSPHRASE, trust_device: false },
  });
  assert.ok(created.ok, `workspace created: ${JSON.stringify(created.err)}`);
  const fileIds = Object.fromEntries(created.ok.detail.env_files.map((file) => [file.relative_path, file.id]));
  return { projectId: created.ok.detail.project.id, fileIds };
}

/** Starts the page anew and waits for the dashboard, which a new page start opens on the unlocked workspace. */
export async function startAnew(driver) {
  await driver.navigate().refresh();
  await find(driver, '[data-testid="dashboard-view"]');
}

/** Opens the env file `path` (its id in `fileIds`) from the tree and waits until the card shows it; `pressing` as for press. */
export async function chooseFile(driver, fileIds, path, pressing = {}) {
  await press(driver, `[data-testid="env-file-${fileIds[path]}"]`, pressing);
  await waitText(driver, '[data-testid="active-file"]', path);
}

/** Waits until the file at `path` holds `expected`; the failure compares what it last held (`what` says which step wrote it). */
export async function waitFile(path, expected, what) {
  const deadline = Date.now() + WAIT_MS;
  let text;
  while (Date.now() < deadline) {
    text = existsSync(path) ? readFileSync(path, "utf8") : undefined;
    if (text === expected) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(text, expected, `${path} on disk${what ? ` (${what})` : ""}`);
}
