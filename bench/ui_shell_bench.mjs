// Interface timings through the real window, on a workspace of 200 projects
// with 500 keys each:
//   - unlock: from the click on "Unlock workspace" to the painted app shell
//     listing all 200 projects;
//   - search: from a keystroke in the global search to the painted hits
//     (the 180 ms typing pause of the search box is part of the design and
//     shown apart).
// Beside each, the own time of the commands behind it, measured from the page
// right after (the same calls through the bridge), and what remains: the
// interface's own share. "Painted" is when the frame showing the result has
// been drawn (for a search: its first hits); "in document" when the page
// holds the whole result (for the unlock: before that frame; for a search:
// every hit, which follows the first frame). Run by bench/ui_shell_bench.sh.
//
//   node ui_shell_bench.mjs RUNS
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { bridgeCall, freshDataHome, inPage, openWindow } from "../tests/e2e/window.mjs";

const runs = Number(process.argv[2] ?? 5);
const PROJECTS = 200;
const KEYS = 500;
const PASSPHRASE = "benchmark passphrase";
const SEARCH_DELAY_MS = 180;
const pad = (n, width) => String(n).padStart(width, "0");

function makeProjects() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-ui-bench-"));
  const lines = [];
  for (let k = 0; k < KEYS; k++) lines.push(`APP_K${pad(k, 4)}=value-${k}`);
  const text = `${lines.join("\n")}\n`;
  const folders = [];
  for (let p = 0; p < PROJECTS; p++) {
    const folder = join(root, `project-${pad(p, 3)}`);
    mkdirSync(folder);
    writeFileSync(join(folder, ".env"), text);
    folders.push(folder);
  }
  return { root, folders };
}

async function must(driver, name, args) {
  const outcome = await bridgeCall(driver, name, args);
  if (!("ok" in outcome)) throw new Error(`${name} failed: ${outcome.err}`);
  return outcome.ok;
}

// Page-side helpers, installed once: typing into a controlled input, waiting
// for a condition on the document, and waiting until a frame was painted.
const HELPERS = `() => {
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  window.__bench = {
    type(input, text) {
      setValue.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    until(test) {
      return new Promise((resolve) => {
        if (test()) return resolve();
        const observer = new MutationObserver(() => {
          if (test()) { observer.disconnect(); resolve(); }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      });
    },
    // The next frame's callbacks run just before it is drawn; a task queued
    // from there runs once it has been drawn.
    painted() {
      return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    },
    async timed(name, args) {
      const start = performance.now();
      await window.__KEYLOFT__.invoke(name, args);
      return performance.now() - start;
    },
  };
  return true;
}`;

const settle = (driver) => inPage(driver, `() => new Promise((done) => setTimeout(done, 800))`);

async function measureUnlock(driver) {
  await inPage(driver, `() => document.querySelector('[data-testid="lock-workspace"]').click()`);
  await inPage(driver, `() => window.__bench.until(() => document.querySelector("#passphrase"))`);
  const { total, inDocument } = await inPage(
    driver,
    `async (passphrase, count) => {
      const b = window.__bench;
      b.type(document.querySelector("#passphrase"), passphrase);
      await b.until(() => !document.querySelector('[data-testid="unlock-workspace"]').disabled);
      const rows = '[data-testid="project-sidebar"] button[data-testid^="project-"]';
      const start = performance.now();
      document.querySelector('[data-testid="unlock-workspace"]').click();
      await b.until(() => document.querySelectorAll(rows).length === count);
      const inDocument = performance.now() - start;
      await b.painted();
      return { total: performance.now() - start, inDocument };
    }`,
    PASSPHRASE,
    PROJECTS,
  );
  await settle(driver);
  // The commands the unlock waits for, one after the other: unlock, then the list.
  await must(driver, "lock_workspace");
  const commands = await inPage(
    driver,
    `async (passphrase) => (await window.__bench.timed("unlock_workspace", { passphrase })) +
       (await window.__bench.timed("list_projects", {}))`,
    PASSPHRASE,
  );
  return { total, inDocument, commands };
}

async function measureSearch(driver, query, expectedHits) {
  const { total, inDocument } = await inPage(
    driver,
    `async (query, hits) => {
      const b = window.__bench;
      const box = document.querySelector('[data-testid="global-search"]');
      b.type(box, "");
      await b.painted();
      const start = performance.now();
      b.type(box, query);
      const count = () => document.querySelectorAll('[data-testid="search-hit"]').length;
      await b.until(() => count() > 0);
      await b.painted();
      const total = performance.now() - start;
      await b.until(() => count() === hits);
      return { total, inDocument: performance.now() - start };
    }`,
    query,
    expectedHits,
  );
  const commands = await inPage(driver, `(query) => window.__bench.timed("search_env_keys", { query })`, query);
  return { total, inDocument, commands };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function summary(name, samples, pause = 0) {
  const total = median(samples.map((s) => s.total));
  const commands = median(samples.map((s) => s.commands));
  const inDocument = median(samples.map((s) => s.inDocument));
  const own = median(samples.map((s) => s.total - pause - s.commands));
  return {
    name,
    total_ms: +total.toFixed(1),
    in_document_ms: +inDocument.toFixed(1),
    pause_ms: pause,
    commands_ms: +commands.toFixed(1),
    interface_ms: +own.toFixed(1),
  };
}

const dataHome = freshDataHome();
const projects = makeProjects();
let window;
try {
  window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
  const { driver } = window;
  process.stderr.write(`importing ${PROJECTS} projects of ${KEYS} keys...\n`);
  await must(driver, "create_workspace_and_import", {
    request: { target: { path: projects.folders[0], kind: "folder" }, passphrase: PASSPHRASE, trust_device: false },
  });
  for (const folder of projects.folders.slice(1)) {
    await must(driver, "import_target", { request: { path: folder, kind: "folder" } });
  }
  // Start the page on the unlocked workspace, as after an unlock.
  await driver.navigate().refresh();
  await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", 20000);
  await inPage(driver, HELPERS);
  await inPage(driver, `() => window.__bench.until(() => document.querySelector('[data-testid="app-shell"]'))`);
  await settle(driver);

  const frames = [];
  for (let run = 0; run < 5; run++) {
    frames.push(
      await inPage(
        driver,
        `async () => {
          const title = document.querySelector('[data-testid="header-title"]');
          const start = performance.now();
          title.style.opacity = title.style.opacity === "0.99" ? "1" : "0.99";
          await window.__bench.painted();
          return performance.now() - start;
        }`,
      ),
    );
  }
  const frame = median(frames);

  const unlock = [];
  const narrow = [];
  const broad = [];
  for (let run = 0; run < runs; run++) {
    unlock.push(await measureUnlock(driver));
    // One key per project (200 hits), then ten per project (2,000 hits).
    narrow.push(await measureSearch(driver, `K0${pad(100 + run, 3)}`, PROJECTS));
    broad.push(await measureSearch(driver, `K0${pad(10 + run, 2)}`, PROJECTS * 10));
    await inPage(driver, `() => window.__bench.type(document.querySelector('[data-testid="global-search"]'), "")`);
    await settle(driver);
  }

  const results = [
    summary(`unlock click -> app shell (${PROJECTS} projects)`, unlock),
    summary(`search keystroke -> hits (${PROJECTS} hits)`, narrow, SEARCH_DELAY_MS),
    summary(`search keystroke -> hits (${PROJECTS * 10} hits)`, broad, SEARCH_DELAY_MS),
  ];
  console.log(`medians of ${runs} runs; ${PROJECTS} projects x ${KEYS} keys; target: interface share below 100 ms`);
  console.log(`a frame of this window (a one-property change until painted): ${frame.toFixed(1)} ms`);
  console.log("measure (ms)                              painted   in document   typing pause   commands   interface");
  const cell = (value, width) => (typeof value === "number" ? value.toFixed(1) : String(value)).padStart(width);
  for (const r of results) {
    console.log(
      `${r.name.padEnd(42)}${cell(r.total_ms, 8)}${cell(r.in_document_ms, 14)}${cell(r.pause_ms, 15)}` +
        `${cell(r.commands_ms, 11)}${cell(r.interface_ms, 12)}`,
    );
  }
  console.log(JSON.stringify(results));
} finally {
  await window?.close();
  rmSync(dataHome, { recursive: true, force: true });
  rmSync(projects.root, { recursive: true, force: true });
}
