// End-to-end tests of the interface from the first start to the app shell:
// the real program and core, real files on disk, driven through the window.
// Picks and drops go through the automation seam of the shell; without it
// (an older build) the workspace is set up through the bridge instead and
// the tests that need a pick are skipped.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { By, Key } from "selenium-webdriver";

import { PASSPHRASE, WAIT_MS, find, typeInto, waitGone } from "./page.mjs";
import { bridgeCall, freshDataHome, inPage, keepScreenshot, openWindow } from "./window.mjs";

// A folder name that would be markup if it were ever put in as HTML.
const MARKUP_NAME = "<img src=x onerror=window.__keyloftInjected=1>&amp;";
const PROJECT_ROWS = `[data-testid="project-sidebar"] button[data-testid^="project-"]`;

function makeProjects() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-projects-"));
  const shop = join(root, "shop");
  mkdirSync(shop);
  writeFileSync(join(shop, ".env"), "API_KEY=sk_live_123\nDATABASE_URL=postgres://localhost/shop\n");
  writeFileSync(join(shop, ".env.example"), "API_KEY=\nDATABASE_URL=\n");
  const markup = join(root, MARKUP_NAME);
  mkdirSync(markup);
  writeFileSync(join(markup, ".env"), "MARKUP_TOKEN=abc\n");
  return { root, shop, markup };
}

// The rendered text of an element. WebDriver's own text leaves out lines that
// are cut with an ellipsis, which most names and paths here are.
function shown(element) {
  return element.getAttribute("innerText");
}

function lines(text) {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

async function textOf(driver, css) {
  return shown(await find(driver, css));
}

async function waitText(driver, css, expected) {
  await driver.wait(
    async () => {
      const found = await driver.findElements(By.css(css));
      return found.length > 0 && (await shown(found[0])).trim() === expected;
    },
    WAIT_MS,
    `${css} never read ${JSON.stringify(expected)}`,
  );
}

function hasSeam(driver) {
  return inPage(driver, `() => typeof window.__KEYLOFT_AUTOMATION__?.answerNextPick === "function"`);
}

function answerNextPick(driver, path) {
  return inPage(driver, `(path) => window.__KEYLOFT_AUTOMATION__.answerNextPick(path)`, path);
}

describe("the interface from first start to the app shell", () => {
  const dataHome = freshDataHome();
  const projects = makeProjects();
  let window;
  let driver;
  let seam = false;

  before(async () => {
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    seam = await hasSeam(driver);
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(projects.root, { recursive: true, force: true });
  });

  test("a first start shows the full-page import screen", async () => {
    const screen = await find(driver, 'main[data-testid="import-screen"]');
    assert.match(await shown(screen), /Import a project to begin/);
    assert.match(await shown(screen), /Fast local env workspace for developers/);
    assert.equal((await driver.findElements(By.css('[data-testid="app-shell"]'))).length, 0);
    await keepScreenshot(driver, "interface-first-start");
  });

  test("a picked folder opens the create-workspace dialog, which checks length and match", async (t) => {
    if (!seam) return t.skip("this build has no automation seam");
    await answerNextPick(driver, projects.shop);
    await (await find(driver, '[data-testid="open-folder"]')).click();
    await find(driver, '[data-testid="create-workspace-dialog"]');
    assert.equal(await textOf(driver, '[data-testid="import-target-kind"]'), "Project folder");
    // Read as text content: the line is cut with an ellipsis when it is too long.
    const path = await (await find(driver, '[data-testid="import-target-path"]')).getAttribute("textContent");
    assert.equal(path, projects.shop);

    const passphrase = await find(driver, "#new-passphrase");
    const confirmation = await find(driver, "#confirm-passphrase");
    const submit = await find(driver, '[data-testid="create-workspace-submit"]');

    await typeInto(passphrase, "abc");
    await waitText(driver, '[data-testid="passphrase-length-error"]', "Passphrase must be at least 8 characters (currently 3).");
    assert.equal(await submit.isEnabled(), false);

    await typeInto(passphrase, PASSPHRASE);
    await waitGone(driver, '[data-testid="passphrase-length-error"]');
    assert.equal((await driver.findElements(By.css('[data-testid="passphrase-mismatch-error"]'))).length, 0);
    await typeInto(confirmation, "something else");
    await waitText(driver, '[data-testid="passphrase-mismatch-error"]', "Passphrases do not match.");
    assert.equal(await submit.isEnabled(), false);
    await keepScreenshot(driver, "interface-create-workspace");

    await typeInto(confirmation, PASSPHRASE);
    await waitGone(driver, '[data-testid="passphrase-mismatch-error"]');
    assert.equal(await submit.isEnabled(), true);
    await confirmation.sendKeys(Key.ENTER);
    await find(driver, '[data-testid="app-shell"]');
    await waitGone(driver, '[data-testid="create-workspace-dialog"]');
  });

  test("the app shell lists the imported project", async () => {
    if (!seam) {
      // Without the seam: the same workspace, made through the bridge.
      const made = await bridgeCall(driver, "create_workspace_and_import", {
        request: { target: { path: projects.shop, kind: "folder" }, passphrase: PASSPHRASE, trust_device: false },
      });
      assert.ok("ok" in made, JSON.stringify(made));
      await driver.navigate().refresh();
    }
    await find(driver, '[data-testid="app-shell"]');
    const rows = await driver.wait(
      async () => {
        const found = await driver.findElements(By.css(PROJECT_ROWS));
        return found.length > 0 ? found : null;
      },
      WAIT_MS,
      "no project row",
    );
    assert.equal(rows.length, 1);
    // Rows skip layout while out of view, so a row just added can read empty
    // until the web view has placed it: wait for its text.
    let rowText = [];
    await driver.wait(
      async () => (rowText = lines(await shown(rows[0]))).length > 0,
      WAIT_MS,
      "the project row stays empty",
    );
    assert.deepEqual(rowText, ["shop", "2 files, 4 keys"]);
    await waitText(driver, '[data-testid="header-title"]', "shop");
    await keepScreenshot(driver, "interface-app-shell");
  });

  test("a search shows grouped hits, and choosing one opens its project with the key filter", async () => {
    const box = await find(driver, '[data-testid="global-search"]');
    await box.sendKeys("API_K");
    const panel = await find(driver, '[data-testid="global-search-results"]');
    await driver.wait(async () => (await shown(panel)).includes("API_KEY"), WAIT_MS, "no hit for API_KEY");
    const groups = await driver.findElements(By.css('[data-testid="search-group"]'));
    assert.equal(groups.length, 2);
    assert.deepEqual(lines(await shown(groups[0])), ["SHOP / .ENV", "API_KEY", ".env:1", "present"]);
    assert.deepEqual(lines(await shown(groups[1])), ["SHOP / .ENV.EXAMPLE", "API_KEY", ".env.example:1", "empty"]);
    await keepScreenshot(driver, "interface-search");

    const hits = await driver.findElements(By.css('[data-testid="search-hit"]'));
    await hits[0].click();
    await waitGone(driver, '[data-testid="global-search-results"]');
    assert.equal(await box.getAttribute("value"), "");
    const filter = await find(driver, '[data-testid="env-filter"]');
    await driver.wait(async () => (await filter.getAttribute("value")) === "API_KEY", WAIT_MS, "key filter not set");

    // Nothing found: the panel says so.
    await box.sendKeys("NO_SUCH_KEY_ANYWHERE");
    await waitText(driver, '[data-testid="global-search-results"]', "No matching keys found.");
    await typeInto(box, "");
    await waitGone(driver, '[data-testid="global-search-results"]');
  });

  test("a project named with markup characters shows its name literally", async (t) => {
    if (seam) {
      await answerNextPick(driver, projects.markup);
      await (await find(driver, '[data-testid="import-folder"]')).click();
    } else {
      const imported = await bridgeCall(driver, "import_target", { request: { path: projects.markup, kind: "folder" } });
      assert.ok("ok" in imported, JSON.stringify(imported));
      await (await find(driver, '[data-testid="refresh-projects"]')).click();
      t.diagnostic("imported through the bridge: this build has no automation seam");
    }
    await driver.wait(
      async () => (await driver.findElements(By.css(PROJECT_ROWS))).length === 2,
      WAIT_MS,
      "the second project is not listed",
    );
    const sidebar = await find(driver, '[data-testid="project-sidebar"]');
    await driver.wait(async () => (await shown(sidebar)).includes(MARKUP_NAME), WAIT_MS, "the name is not shown as typed");
    // The logo mark's two images are the only ones the sidebar draws.
    const logo = ":not([src$='/keyloft-icon-light.png']):not([src$='/keyloft-icon-dark.png'])";
    assert.equal((await sidebar.findElements(By.css(`img${logo}`))).length, 0);
    assert.equal(await inPage(driver, "() => window.__keyloftInjected ?? null"), null);
    await keepScreenshot(driver, "interface-markup-name");

    // Deleting it asks first, names it as typed, and leaves the other project.
    let markupRow;
    for (const row of await driver.findElements(By.css(PROJECT_ROWS))) {
      if ((await shown(row)).includes(MARKUP_NAME)) markupRow = row;
    }
    const id = (await markupRow.getAttribute("data-testid")).slice("project-".length);
    await (await find(driver, `[data-testid="delete-project-${id}"]`)).click();
    const dialog = await find(driver, '[role="alertdialog"]');
    const asked = await shown(dialog);
    assert.ok(asked.includes(`This will remove "${MARKUP_NAME}" from your workspace.`), asked);
    await (await dialog.findElement(By.xpath(".//button[normalize-space(.)='Delete']"))).click();
    await waitText(driver, '[data-testid="notice-text"]', "Project deleted from Keyloft.");
    await driver.wait(async () => (await driver.findElements(By.css(PROJECT_ROWS))).length === 1, WAIT_MS, "the row stays");
    await waitGone(driver, '[role="alertdialog"]');
  });

  test("locking shows the unlock screen; an empty Enter is an invalid passphrase; a drop waits for a passphrase; the right one unlocks", async () => {
    await (await find(driver, '[data-testid="lock-workspace"]')).click();
    await find(driver, '[data-testid="unlock-screen"]');
    await waitGone(driver, '[data-testid="app-shell"]');

    const field = await find(driver, "#passphrase");
    const unlockButton = await find(driver, '[data-testid="unlock-workspace"]');
    assert.equal(await unlockButton.isEnabled(), false);
    // A disabled button shows at half opacity.
    assert.equal(await unlockButton.getCssValue("opacity"), "0.5");
    await field.sendKeys(Key.ENTER);
    await waitText(driver, '[data-testid="screen-notice"]', "invalid passphrase");
    await keepScreenshot(driver, "interface-unlock-invalid");

    // A drop lands on any screen: here it holds the file for the create-workspace dialog.
    if (seam) {
      const envFile = join(projects.shop, ".env");
      await inPage(driver, `(paths) => window.__KEYLOFT_AUTOMATION__.injectDrag("enter", paths)`, [envFile]);
      await find(driver, '[data-testid="drop-overlay"]');
      await inPage(driver, `() => window.__KEYLOFT_AUTOMATION__.injectDrag("over", [])`);
      await find(driver, '[data-testid="drop-overlay"]');
      await inPage(driver, `(paths) => window.__KEYLOFT_AUTOMATION__.injectDrag("drop", paths)`, [envFile, projects.markup]);
      await waitGone(driver, '[data-testid="drop-overlay"]');
      await waitText(driver, '[data-testid="import-target-kind"]', "Env file");
      const held = await (await find(driver, '[data-testid="import-target-path"]')).getAttribute("textContent");
      assert.equal(held, envFile);
      await (await find(driver, '[data-testid="cancel-import"]')).click();
      await waitGone(driver, '[data-testid="create-workspace-dialog"]');
    }

    await field.sendKeys(PASSPHRASE, Key.ENTER);
    await find(driver, '[data-testid="app-shell"]');
    await waitText(driver, '[data-testid="notice-text"]', "Workspace unlocked.");
    assert.equal((await driver.findElements(By.css(PROJECT_ROWS))).length >= 1, true);
  });

  test("a chosen theme applies at once and survives a restart", async () => {
    await (await find(driver, '[data-testid="theme-dark"]')).click();
    const look = () =>
      inPage(driver, `() => ({
        dark: document.documentElement.classList.contains("dark"),
        scheme: document.documentElement.style.colorScheme,
        stored: localStorage.getItem("keyloft.theme"),
        lightLogo: getComputedStyle(document.querySelector('img[src$="keyloft-icon-light.png"]')).display,
      })`);
    assert.deepEqual(await look(), { dark: true, scheme: "dark", stored: "dark", lightLogo: "none" });
    // Let the colour transitions end before the picture is taken.
    await driver.sleep(400);
    await keepScreenshot(driver, "interface-dark");

    await window.close();
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    // The unlock screen of the restarted program is already dark.
    await find(driver, '[data-testid="unlock-screen"]');
    assert.deepEqual(await look(), { dark: true, scheme: "dark", stored: "dark", lightLogo: "none" });

    await (await find(driver, "#passphrase")).sendKeys(PASSPHRASE, Key.ENTER);
    await (await find(driver, '[data-testid="theme-light"]')).click();
    assert.equal((await look()).dark, false);
  });
});
