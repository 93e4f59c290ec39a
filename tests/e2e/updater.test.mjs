// End-to-end test of the self-update: the test build of the program (built
// beside the program under test, keyloft-update-test, whose feed and key
// are settings of its build), started from a copy of its file, checks the
// feed that this test serves on that build's loopback address, downloads
// and installs a new program signed with that build's key, and restarts
// into it.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { By, until } from "selenium-webdriver";

import { binary, freshDataHome, inPage, openWindow } from "./window.mjs";

const variant = join(dirname(binary), "keyloft-update-test");
const feedFile = join(dirname(binary), "update-test", "feed.json");
const skip = existsSync(variant) && existsSync(feedFile) ? false : "no test build of the program beside it (minisign missing?)";

describe("the self-update", { skip }, () => {
  const scratch = mkdtempSync(join(tmpdir(), "keyloft-e2e-update-"));
  const installed = join(scratch, "keyloft");
  const marker = join(scratch, "restarted-with");
  const dataHome = freshDataHome();
  // The new program only tells how it was started.
  const newProgram = `#!/bin/sh\nprintf '%s\\n' "$@" >"${marker}"\n`;
  let server;
  let window;

  before(async () => {
    const feed = JSON.parse(readFileSync(feedFile, "utf8"));
    const endpoint = new URL(feed.endpoint);
    copyFileSync(variant, installed);
    chmodSync(installed, 0o755);
    writeFileSync(join(scratch, "new-program"), newProgram);
    execFileSync("minisign", ["-S", "-s", feed.secretKey, "-m", join(scratch, "new-program"), "-t", "keyloft 2.1.0"], {
      stdio: "ignore",
    });
    const signature = readFileSync(join(scratch, "new-program.minisig")).toString("base64");

    server = createServer((request, response) => {
      if (request.url === endpoint.pathname) {
        response.setHeader("content-type", "application/json");
        response.end(
          JSON.stringify({
            version: "2.1.0",
            notes: "Signed updates.",
            pub_date: "2026-12-16T12:00:00Z",
            platforms: { "linux-x86_64": { url: `${endpoint.origin}/download/keyloft`, signature } },
          }),
        );
      } else if (request.url === "/download/keyloft") {
        response.setHeader("content-type", "application/octet-stream");
        response.end(newProgram);
      } else {
        response.statusCode = 404;
        response.end();
      }
    });
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(Number(endpoint.port), endpoint.hostname, resolve);
    });
    window = await openWindow({ env: { KEYLOFT_BINARY: installed, XDG_DATA_HOME: dataHome } });
  });

  after(async () => {
    await window?.close();
    server?.close();
    rmSync(scratch, { recursive: true, force: true });
    rmSync(dataHome, { recursive: true, force: true });
  });

  test("offers the signed version, installs it in place of the program and restarts into it", async () => {
    // The page checks once by itself at start, and the updater runs one
    // operation at a time: this test's calls start once that check has
    // offered the update (its dialog opens) and nothing of the page's runs.
    await window.driver.wait(until.elementLocated(By.css('[data-testid="update-dialog"][data-status="available"]')), 20000);
    const outcome = await inPage(
      window.driver,
      `async () => {
        const shell = window.__KEYLOFT__;
        const update = await shell.invoke("updater:check", { timeout: 15000 });
        const events = [];
        const unlisten = await shell.listen("updater-download-progress", (event) => events.push(event));
        await shell.invoke("updater:download_and_install", { update });
        unlisten();
        return { update, events };
      }`,
    );
    assert.deepEqual(outcome.update, {
      version: "2.1.0",
      currentVersion: "2.0.1",
      body: "Signed updates.",
      date: "2026-12-16T12:00:00Z",
    });
    const { events } = outcome;
    assert.deepEqual(events[0], { event: "Started", data: { contentLength: newProgram.length } });
    assert.deepEqual(events.at(-1), { event: "Finished" });
    const chunks = events.slice(1, -1);
    assert.ok(chunks.every((event) => event.event === "Progress"));
    assert.equal(chunks.reduce((sum, event) => sum + event.data.chunkLength, 0), newProgram.length);

    assert.equal(readFileSync(installed, "utf8"), newProgram);
    assert.equal(statSync(installed).mode & 0o777, 0o755);

    // The restart answers nothing: the process becomes the new program, and
    // the driver may lose the page while this script still runs.
    await window.driver.executeScript("window.__KEYLOFT__.invoke('process:restart', {}); return true;").catch(() => {});
    for (const deadline = Date.now() + 20000; !existsSync(marker) && Date.now() < deadline; ) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(readFileSync(marker, "utf8"), "--automation\n");
  });
});
