// End-to-end test of the Refresh button: a project that is not shown is
// compared with its folder, so that its row counts the keys its file holds
// now. Real window, Release program, real files.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { envText, keepingScreenshot, makeWorkspace, press, startAnew, textOf, waitFocus, waitText } from "./page.mjs";
import { bridgeCall, freshDataHome, openWindow } from "./window.mjs";

// From the press of Refresh to the row's new count.
const REFRESH_MS = 4000;

describe("Refresh takes in the projects that are not shown", () => {
  const dataHome = freshDataHome();
  const root = mkdtempSync(join(tmpdir(), "keyloft-e2e-refresh-"));
  const shownFolder = join(root, "storefront");
  const otherFolder = join(root, "billing");
  let window;
  let driver;
  let shownId;
  let otherId;

  const rowText = (id) => textOf(driver, `[data-testid="project-${id}"]`);

  before(async () => {
    for (const folder of [shownFolder, otherFolder]) mkdirSync(folder);
    writeFileSync(join(shownFolder, ".env"), envText([["SHOP_URL", "https://shop.test"]]));
    writeFileSync(join(otherFolder, ".env"), envText([["INVOICE_PREFIX", "INV"]]));
    window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
    driver = window.driver;
    ({ projectId: shownId } = await makeWorkspace(driver, shownFolder));
    const imported = await bridgeCall(driver, "import_target", { request: { path: otherFolder, kind: "folder" } });
    assert.ok(imported.ok, JSON.stringify(imported.err));
    otherId = imported.ok.detail.project.id;
    await startAnew(driver);
    await press(driver, `[data-testid="project-${shownId}"]`);
    await waitText(driver, '[data-testid="header-title"]', "storefront");
  });

  after(async () => {
    await window?.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });

  test("after another project's file gained two keys, its row counts them", keepingScreenshot(() => driver, "refresh-failed", async () => {
    assert.match(await rowText(otherId), /1 files, 1 keys/);
    writeFileSync(
      join(otherFolder, ".env"),
      envText([["INVOICE_PREFIX", "INV"], ["TAX_RATE", "0.2"], ["CURRENCY", "EUR"]]),
    );
    await press(driver, '[data-testid="refresh-projects"]');
    await driver.wait(
      async () => /1 files, 3 keys/.test(await rowText(otherId)),
      REFRESH_MS,
      "the other project's row does not count its new keys",
    );
    assert.equal(await textOf(driver, '[data-testid="header-title"]'), "storefront");
    // The button shows that it works without giving up the focus.
    await waitFocus(driver, "refresh-projects", "after the comparison");
  }));
});
