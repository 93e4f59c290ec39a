// What every end-to-end test file needs: the program under test in a real
// window under Xvfb, started by WebKitWebDriver with --automation, and the
// page-side calls the tests make. scripts/e2e.sh provides the display and
// these variables:
//
//   KEYLOFT_BINARY      the program under test
//   KEYLOFT_UI_DIST     the interface files built into it
//   KEYLOFT_ARTIFACTS   where screenshots are kept
//   XDG_DATA_HOME       a fresh data folder for this run
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { Builder } from "selenium-webdriver";

import { freePort } from "./free-port.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must be set (run the tests through scripts/e2e.sh)`);
  return value;
}

export const binary = requiredEnv("KEYLOFT_BINARY");
export const uiDist = requiredEnv("KEYLOFT_UI_DIST");
export const artifacts = requiredEnv("KEYLOFT_ARTIFACTS");

/** The program's data folder under a given XDG_DATA_HOME. */
export function appDataDirOf(dataHome) {
  return join(dataHome, "com.korli.keyloft-app");
}

export { freePort };

async function waitForDriver(url, deadline) {
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok && (await response.json()).value?.ready) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

/**
 * Starts the program in a window driven by WebKitWebDriver and waits for its
 * page to load. `env` is added to the program's environment (for example a
 * fresh XDG_DATA_HOME, so that each test file starts on a new workspace);
 * `cpus` (a taskset list such as "0") pins the program and its web process
 * to those cores.
 * Answers {driver, exitFile, close, driverPid}; `close` quits the session and
 * stops the driver, and is safe when the window is gone already; `driverPid`
 * is the driver's process, which starts the program.
 */
export async function openWindow({ env = {}, args = [], cpus } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), "keyloft-e2e-"));
  const exitFile = join(scratch, "exit-code");
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  // The driver starts the program through a wrapper that keeps its exit code.
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...env, KEYLOFT_EXIT_FILE: exitFile, ...(cpus === undefined ? {} : { KEYLOFT_CPUS: cpus }) },
    stdio: ["ignore", "inherit", "inherit"],
  });
  let driver;
  const close = async () => {
    try {
      await driver?.quit();
    } catch {
      // the window may be closed already
    }
    driverProcess.kill("SIGTERM");
    // The wrapper writes the exit code into the scratch folder once the
    // program has ended, which may be after the driver let go of it: the
    // folder goes once that is written, so that no write races its removal
    // (nor the caller's removal of the data folder the program still uses).
    const until = Date.now() + 10000;
    while (!existsSync(exitFile) && Date.now() < until) await new Promise((done) => setTimeout(done, 50));
    rmSync(scratch, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  };
  try {
    await waitForDriver(url, Date.now() + 20000);
    driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: "Keyloft",
        "webkitgtk:browserOptions": { binary: join(here, "run-keyloft.sh"), args: ["--automation", ...args] },
      })
      .build();
    // The page and its bridge are in place once the document has loaded.
    await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", 20000);
  } catch (error) {
    await close();
    throw error;
  }
  return { driver, exitFile, close, driverPid: driverProcess.pid };
}

/** A fresh, empty XDG_DATA_HOME for one test file; removed by the caller. */
export function freshDataHome() {
  return mkdtempSync(join(tmpdir(), "keyloft-e2e-data-"));
}

// Runs `body` (a function's source text, awaited in the page) with `args`
// and answers its result; a page-side failure comes back as {failed: text}.
export function inPage(driver, body, ...args) {
  return driver
    .executeAsyncScript(
      `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
     Promise.resolve().then(() => (${body})(...args))
       .then((value) => done({ value }), (error) => done({ failed: String(error) }));`,
      ...args,
    )
    .then((outcome) => {
      if ("failed" in outcome) throw new Error(`page script failed: ${outcome.failed}`);
      return outcome.value;
    });
}

/** One bridge call from the page: {ok: reply} or {err: failure text}. */
export function bridgeCall(driver, name, args = {}) {
  return inPage(
    driver,
    `(name, args) => window.__KEYLOFT__.invoke(name, args).then((ok) => ({ ok }), (err) => ({ err }))`,
    name,
    args,
  );
}

/** Keeps a screenshot of the window under KEYLOFT_ARTIFACTS as NAME.png. */
export async function keepScreenshot(driver, name) {
  const png = Buffer.from(await driver.takeScreenshot(), "base64");
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), png);
  return png;
}

export { rmSync };
