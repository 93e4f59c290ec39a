// End-to-end tests of the desktop shell: the real program in a real window
// under Xvfb, driven by WebKitWebDriver. Started by scripts/e2e.sh, which
// provides the display and these variables:
//
//   KEYLOFT_BINARY      the program under test
//   KEYLOFT_UI_DIST     the interface files built into it
//   KEYLOFT_ARTIFACTS   where screenshots are kept
//   XDG_DATA_HOME       a fresh data folder for this run
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:net";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, sep } from "node:path";
import util from "node:util";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { appDataDirOf, artifacts, binary, bridgeCall, inPage, openWindow, requiredEnv, uiDist } from "./window.mjs";

const dataHome = requiredEnv("XDG_DATA_HOME");
const appDataDir = appDataDirOf(dataHome);

const NOT_INITIALIZED = { initialized: false, unlocked: false, trusted_device: false };

function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

function distFiles(dir) {
  const files = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) files.push(...distFiles(path));
    else if (entry.isFile()) files.push(path);
  }
  return files;
}

// Starts the program the way the test command does, without a driver, and
// answers its exit code and standard error.
function runProgram(env, timeoutMs) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the program did not end within ${timeoutMs} ms; standard error: ${stderr}`));
    }, timeoutMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

describe("the desktop shell", () => {
  let driver;
  let exitFile;
  let close;

  before(async () => {
    ({ driver, exitFile, close } = await openWindow());
  });

  after(async () => {
    await close?.();
  });

  test("opens the window Keyloft, 800 x 600, on the application's page, with the database created", async () => {
    assert.match(await driver.getCurrentUrl(), /^keyloft:\/\/localhost\/index\.html$/);
    assert.equal(await driver.getTitle(), "Keyloft");
    const rect = await driver.manage().window().getRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 800, height: 600 });
    assert.ok(existsSync(join(appDataDir, "keyloft.sqlite3")), "keyloft.sqlite3 is in the data folder");
  });

  test("answers workspace_status through the page's command bridge", async () => {
    assert.deepEqual(await bridgeCall(driver, "workspace_status"), { ok: NOT_INITIALIZED });
  });

  test("answers failures as their plain text, and checks plugin commands against the window's grants", async () => {
    const cases = [
      ["no_such_command", {}, { err: "Command no_such_command not found" }],
      ["app:version", {}, { ok: "2.0.1" }],
      ["process:exit", { code: 3 }, { err: "Command process:exit not allowed by ACL" }],
      ["opener:open_path", { path: "/" }, { err: "Command opener:open_path not allowed by ACL" }],
      ["opener:open_url", { url: "file:///etc/hostname" }, { err: "Not allowed to open url file:///etc/hostname" }],
      ["opener:open_url", { url: "javascript:alert(1)" }, { err: "Not allowed to open url javascript:alert(1)" }],
      ["opener:open_url", {}, { err: "invalid args `url` for command `open_url`: missing required key url" }],
      ["dialog:open", { options: { directory: "yes" } },
        { err: "invalid args `directory` for command `open`: invalid type: string, expected a boolean" }],
      ["no_plugin:call", {}, { err: "Command no_plugin:call not found" }],
      // A default build has no feed and no usage-analytics key.
      ["updater:check", { timeout: 1000 },
        { err: "the update feed could not be fetched: no update feed is configured" }],
      ["updater:download_and_install", {}, { err: "no update has been offered; check for updates first" }],
      ["analytics:track_event", { name: "x" }, { err: "Command analytics:track_event not found" }],
    ];
    // The page's own update check at start may still hold the updater, which
    // runs one operation at a time; with no feed that check changes nothing,
    // so a call it turned away is simply made again.
    const busy = { err: "an update operation is already running" };
    for (const [name, args, expected] of cases) {
      let answer = await bridgeCall(driver, name, args);
      const deadline = Date.now() + 10000;
      while (name.startsWith("updater:") && util.isDeepStrictEqual(answer, busy) && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        answer = await bridgeCall(driver, name, args);
      }
      assert.deepEqual(answer, expected, name);
    }
  });

  test("answers the folder and file pickers through the automation seam", async () => {
    const picks = await inPage(
      driver,
      `async () => {
        const seam = window.__KEYLOFT_AUTOMATION__;
        const open = (options) => window.__KEYLOFT__.invoke("dialog:open", { options });
        const out = [];
        await seam.answerNextPick("/tmp/some project");
        out.push(await open({ directory: true, multiple: false, recursive: true, title: "Import project folder" }));
        await seam.answerNextPick("/tmp/some project/.env");
        out.push(await open({ multiple: false, title: "Import .env file" }));
        await seam.answerNextPick(null);
        out.push(await open({ directory: true, title: "Import project folder" }));
        await seam.answerNextPick("/tmp/a");
        out.push(await open({ multiple: true }));
        out.push(await seam.answerNextPick(42).then(() => "accepted", (error) => error));
        return out;
      }`,
    );
    assert.deepEqual(picks, [
      "/tmp/some project",
      "/tmp/some project/.env",
      null,
      ["/tmp/a"],
      "invalid args `path` for command `answer_next_pick`: invalid type: integer, expected a string",
    ]);
  });

  test("tells injected drags to the page as the window's drag-drop events", async () => {
    const events = await inPage(
      driver,
      `async () => {
        const seen = [];
        const unlisten = await window.__KEYLOFT__.listen("drag-drop", (payload) => seen.push(payload));
        const seam = window.__KEYLOFT_AUTOMATION__;
        await seam.injectDrag("enter", ["/tmp/project"]);
        await seam.injectDrag("over", ["/tmp/project"]);
        await seam.injectDrag("leave", []);
        await seam.injectDrag("enter", ["/tmp/a", "/tmp/b"]);
        await seam.injectDrag("drop", ["/tmp/a", "/tmp/b"]);
        const refused = await seam.injectDrag("hover", []).then(() => "accepted", (error) => error);
        unlisten();
        await window.__KEYLOFT__.invoke("event:emit", { event: "drag-drop", payload: { type: "late", paths: [] } });
        await new Promise((resolve) => setTimeout(resolve, 100));
        return { seen, refused };
      }`,
    );
    assert.deepEqual(events.seen, [
      { type: "enter", paths: ["/tmp/project"] },
      { type: "over", paths: [] },
      { type: "leave", paths: [] },
      { type: "enter", paths: ["/tmp/a", "/tmp/b"] },
      { type: "drop", paths: ["/tmp/a", "/tmp/b"] },
    ]);
    assert.equal(events.refused, "invalid args `type` for command `inject_drag`: expected one of enter, over, drop, leave");
  });

  test("hands emitted events to the page's listeners", async () => {
    const received = await inPage(
      driver,
      `async () => {
        const seen = [];
        const unlisten = await window.__KEYLOFT__.listen("custom-event", (payload) => seen.push(payload));
        await window.__KEYLOFT__.invoke("event:emit", { event: "custom-event", payload: { n: 1 } });
        await window.__KEYLOFT__.invoke("event:emit_to", { target: "main", event: "custom-event", payload: 2 });
        await window.__KEYLOFT__.invoke("event:emit_to", { target: "other", event: "custom-event", payload: 3 });
        await new Promise((resolve) => setTimeout(resolve, 100));
        unlisten();
        return seen;
      }`,
    );
    assert.deepEqual(received, [{ n: 1 }, 2]);
  });

  test("keeps a screenshot of the window", async () => {
    const png = Buffer.from(await driver.takeScreenshot(), "base64");
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, "keyloft-window.png"), png);
  });

  test("serves every embedded file byte for byte, and the page for any other path", async () => {
    const files = distFiles(uiDist);
    assert.ok(files.some((file) => file.endsWith(`${sep}index.html`)));
    const keys = files.map((file) => "/" + relative(uiDist, file).split(sep).join("/"));
    const page = readFileSync(join(uiDist, "index.html"));
    const script = keys.find((key) => key.endsWith(".js"));
    const served = await inPage(
      driver,
      `async (paths) => {
        const out = {};
        for (const path of paths) {
          const response = await fetch(path);
          const bytes = new Uint8Array(await response.arrayBuffer());
          const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
          out[path] = {
            status: response.status,
            type: response.headers.get("content-type"),
            csp: response.headers.get("content-security-policy"),
            sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
          };
        }
        return out;
      }`,
      [...keys, "/", "/no/such/route", "/INDEX.HTML"],
    );
    for (const [index, key] of keys.entries()) {
      assert.equal(served[key].status, 200, key);
      assert.equal(served[key].sha256, sha256(readFileSync(files[index])), key);
      assert.equal(served[key].csp, null, key);
    }
    assert.equal(served["/index.html"].type, "text/html");
    if (script) assert.equal(served[script].type, "text/javascript");
    for (const path of ["/", "/no/such/route", "/INDEX.HTML"]) {
      assert.equal(served[path].sha256, sha256(page), `${path} answers the page`);
      assert.equal(served[path].type, "text/html", path);
    }
  });

  test("does not leave the application's page for another address", async () => {
    // http goes to the system's handler (this display has none) and the
    // page stays; any other scheme is refused. The driver's own navigation
    // is refused like the page's (it then waits for a load that never comes).
    // A mark on the document shows that it is the same document afterwards,
    // not a reload of the page after a navigation went through.
    await driver.executeScript("window.__stayedMark = 'still here';");
    await driver.executeScript("window.location.href = 'http://127.0.0.1:9/';");
    await driver.executeScript("window.location.href = 'file:///etc/hostname';");
    await driver.manage().setTimeouts({ pageLoad: 2000 });
    await driver.get("http://127.0.0.1:9/").catch(() => {});
    await driver.executeScript("window.open('https://127.0.0.1:9/', '_blank');");
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.match(await driver.getCurrentUrl(), /^keyloft:\/\/localhost\//);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.equal(await driver.executeScript("return window.__stayedMark;"), "still here");
    assert.deepEqual(await bridgeCall(driver, "workspace_status"), { ok: NOT_INITIALIZED });
  });

  test("opens no connection to an address it refuses, not even ahead of the refusal", async () => {
    // WebKit connects to a server before the navigation to it is decided (a
    // pressed link, the driver's navigation) and on a page's hint; a refused
    // address must see no connection at all.
    let accepted = 0;
    const server = createServer((socket) => {
      accepted += 1;
      socket.destroy();
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const away = `http://127.0.0.1:${server.address().port}/`;
    try {
      await inPage(
        driver,
        `(href) => {
          const hint = document.createElement("link");
          hint.id = "away-hint";
          hint.rel = "preconnect";
          hint.href = href;
          document.head.append(hint);
          const link = document.createElement("a");
          link.id = "away-link";
          link.href = href;
          link.textContent = "away";
          document.body.prepend(link);
        }`,
        away,
      );
      // A real pointer click: the pointer moves onto the link, presses and releases.
      await driver.findElement({ id: "away-link" }).click();
      await driver.executeScript(
        "document.getElementById('away-link').remove(); document.getElementById('away-hint').remove();" +
          "window.location.href = arguments[0];",
        away,
      );
      await driver.manage().setTimeouts({ pageLoad: 2000 });
      await driver.get(away).catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(accepted, 0, "connections the refused address accepted");
      // Without a driver the page's own connections are held back by the web
      // view's settings alone, which the page sees as hints it does not know.
      const hints = await driver.executeScript(
        "const relList = document.createElement('link').relList;" +
          "return ['preconnect', 'dns-prefetch', 'prefetch', 'stylesheet'].map((rel) => relList.supports(rel));",
      );
      assert.deepEqual(hints, [false, false, false, true]);
      assert.match(await driver.getCurrentUrl(), /^keyloft:\/\/localhost\//);
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });

  test("takes new-window link clicks to http, https, mailto and tel away from the web view", async () => {
    // A click the opener's script takes is cancelled and goes to open_url.
    const taken = await inPage(
      driver,
      `async (cases) => {
        const out = [];
        for (const [href, target, keys] of cases) {
          const link = document.createElement("a");
          link.href = href;
          if (target) link.target = target;
          document.body.appendChild(link);
          const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...keys });
          out.push(!link.dispatchEvent(click));
          link.remove();
        }
        return out;
      }`,
      [
        ["https://127.0.0.1:9/a", "_blank", {}],
        ["http://127.0.0.1:9/b", "", { ctrlKey: true }],
        ["mailto:someone@example.org", "", { shiftKey: true }],
        ["tel:+4912345", "_blank", {}],
        ["https://127.0.0.1:9/c", "_blank", { altKey: true }],
        ["https://127.0.0.1:9/d", "_blank", { metaKey: true }],
        ["file:///etc/hostname", "_blank", {}],
        ["javascript:void(0)", "_blank", {}],
      ],
    );
    assert.deepEqual(taken, [true, true, true, true, false, false, false, false]);
    assert.match(await driver.getCurrentUrl(), /^keyloft:\/\/localhost\//);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });

  test("gives no answer to a command sent from another frame or origin", async () => {
    // A frame of its own (opaque) origin inside the page tries every way to
    // reach the shell. Its unlock_workspace would create a workspace if the
    // dispatcher ever received it.
    await inPage(
      driver,
      `() => new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.id = "foreign-frame";
        frame.setAttribute("sandbox", "allow-scripts");
        frame.srcdoc = "<!doctype html><p>foreign</p>";
        frame.onload = () => resolve(true);
        document.body.appendChild(frame);
      })`,
    );
    await driver.switchTo().frame(await driver.findElement({ id: "foreign-frame" }));
    const attempts = await inPage(
      driver,
      `async () => {
        const call = JSON.stringify(["unlock_workspace", JSON.stringify({ passphrase: "from-a-frame" })]);
        const outcome = {
          bridge: typeof window.__KEYLOFT__,
          handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.keyloft),
          origin: String(window.origin),
        };
        try {
          await window.parent.__KEYLOFT__.invoke("unlock_workspace", { passphrase: "from-a-frame" });
          outcome.parent = "answered";
        } catch (error) {
          outcome.parent = error && error.name;
        }
        const answered = new Promise((resolve) => {
          document.addEventListener("keyloft-bridge:reply", () => resolve("answered"));
          setTimeout(() => resolve("no answer"), 1500);
        });
        document.dispatchEvent(new CustomEvent("keyloft-bridge:call", { detail: "1\\n" + call }));
        outcome.forged = await answered;
        return outcome;
      }`,
    );
    await driver.switchTo().defaultContent();
    assert.deepEqual(attempts, {
      bridge: "undefined",
      handler: "undefined",
      origin: "null",
      parent: "SecurityError",
      forged: "no answer",
    });
    assert.deepEqual(await bridgeCall(driver, "workspace_status"), { ok: NOT_INITIALIZED });
  });

  test("delivers the folder watcher's events to the page's listeners", async () => {
    // This creates the workspace, so it runs after the tests that need none.
    const project = mkdtempSync(join(tmpdir(), "keyloft-e2e-project-"));
    try {
      writeFileSync(join(project, ".env"), "API_URL=http://localhost\n");
      const detail = await inPage(
        driver,
        `async (path) => {
          window.__changes = [];
          await window.__KEYLOFT__.listen("project-changed", (payload) => window.__changes.push(payload));
          const imported = await window.__KEYLOFT__.invoke("create_workspace_and_import", {
            request: { target: { path, kind: "folder" }, passphrase: "e2e passphrase", trust_device: false },
          });
          // Loading the detail starts the watcher of that project.
          return window.__KEYLOFT__.invoke("get_project_detail", { projectId: imported.detail.project.id });
        }`,
        project,
      );
      const projectId = detail.project.id;
      writeFileSync(join(project, ".env"), "API_URL=http://localhost\nTOKEN=\n");
      let changes = [];
      for (const deadline = Date.now() + 15000; changes.length === 0 && Date.now() < deadline; ) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        changes = await driver.executeScript("return window.__changes;");
      }
      assert.deepEqual(changes[0], { project_id: projectId });
    } finally {
      rmSync(project, { recursive: true, force: true });
    }
  });

  test("ends with exit code 0 when the window is closed", async () => {
    await driver.close();
    const deadline = Date.now() + 20000;
    while (!existsSync(exitFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.equal(readFileSync(exitFile, "utf8").trim(), "0");
  });

  test("stops with the setup hook's text on standard error when the data folder cannot be made", async () => {
    const home = mkdtempSync(join(tmpdir(), "keyloft-e2e-blocked-"));
    try {
      // The data folder's path is taken by a file.
      writeFileSync(join(home, "com.korli.keyloft-app"), "not a folder");
      const { code, stderr } = await runProgram({ XDG_DATA_HOME: home }, 30000);
      assert.equal(code, 101, stderr);
      // The hook's own stop keeps its own text; only a returned error is wrapped.
      assert.match(stderr, /failed to open Keyloft database: /);
      assert.doesNotMatch(stderr, /error encountered during setup hook/);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
