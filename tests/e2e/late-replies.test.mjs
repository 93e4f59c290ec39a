// End-to-end test of the calls the shell answers after their message was
// handled: the update feed's checks and downloads, which wait on the
// network, and a file pick, which waits on the user. The web view drops the
// JavaScript context it reads the page's messages in after a quiet spell of
// about 10 s and makes another for the next one, so a reply that comes
// later than that must reach the page without anything of the old context.
// The test build of the program (keyloft-update-test, whose feed and key are
// settings of its build) meets a feed of this test's that answers badly in
// every way it can, with waits longer than that spell; the window must stay
// up, and each late answer must be the one it would have been at once.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { binary, freePort, freshDataHome, openWindow } from "./window.mjs";

const variant = join(dirname(binary), "keyloft-update-test");
const feedFile = join(dirname(binary), "update-test", "feed.json");
const skip =
  existsSync(variant) && existsSync(feedFile) ? false : "no test build of the program beside it (minisign missing?)";

// Longer than the web view keeps its message context without a message.
const QUIET_MS = 15000;
const BUSY = "an update operation is already running";
const FEED_FAILS = "the update feed could not be fetched: ";
const DOWNLOAD_FAILS = "the update download could not be fetched: ";
// The download's rate floor: 1024 bytes a second, held for 30 seconds.
const TOO_SLOW = `${DOWNLOAD_FAILS}it came slower than 1024 bytes a second for 30 seconds`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe("late replies", { skip }, () => {
  const scratch = mkdtempSync(join(tmpdir(), "keyloft-e2e-late-"));
  const dataHome = freshDataHome();
  const program = "#!/bin/sh\nexit 0\n";
  // What the feed does with the next manifest and download request.
  // The page's own check at start is held until the test has seen it.
  const feed = { manifest: "hold", download: "missing", holdMs: 0 };
  const heldManifests = [];
  const sockets = new Set();
  let endpoint;
  let signature;
  let server;
  let tls;
  let window;

  // The manifest's answers: the first that fit the mode.
  const answerManifest = (request, response) => {
    const redirect = (location) => {
      response.statusCode = 302;
      response.setHeader("location", location);
      response.end();
    };
    switch (feed.manifest) {
      case "hold":
        heldManifests.push(response);
        return;
      case "redirect-http":
        return redirect(`${endpoint.origin}/elsewhere.json`);
      case "redirect-file":
        return redirect("file:///etc/passwd");
      case "redirect-loop":
        return redirect(endpoint.href);
      case "untrusted-certificate":
        return redirect(`https://127.0.0.1:${tls.address().port}/releases/latest.json`);
      case "closed":
        return request.socket.destroy();
      case "offer":
        response.setHeader("content-type", "application/json");
        return response.end(
          JSON.stringify({
            version: "2.1.0",
            notes: "Late replies.",
            pub_date: "2026-12-17T12:00:00Z",
            platforms: { "linux-x86_64": { url: `${endpoint.origin}/download/keyloft`, signature } },
          }),
        );
      default:
        response.statusCode = 404;
        return response.end();
    }
  };

  // The download's answers. Every stream stops when the client goes.
  const answerDownload = async (request, response) => {
    const socket = request.socket;
    const open = () => !socket.destroyed;
    switch (feed.download) {
      case "truncated":
        // Node would refuse a body that does not match its length: written raw.
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\nConnection: close\r\n\r\n" + "x".repeat(1000));
        return socket.end();
      case "overlong":
        socket.write(`HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n${"x".repeat(5000)}`);
        return socket.end();
      case "announced-600mb":
        response.setHeader("content-length", String(600 * 1024 * 1024));
        response.flushHeaders();
        return;
      case "chunked-past-limit": {
        const chunk = Buffer.alloc(1024 * 1024, 0x41);
        for (let sent = 0; open() && sent <= 520; sent++) {
          if (!response.write(chunk)) await new Promise((drained) => response.once("drain", drained));
        }
        return response.end();
      }
      case "stalls":
        response.setHeader("content-length", "100000");
        response.write(Buffer.alloc(1024, 0x42));
        return;
      case "trickles":
        response.setHeader("content-length", "100000");
        while (open()) {
          response.write("abcd");
          await sleep(1000);
        }
        return;
      case "held":
        await sleep(feed.holdMs);
        response.setHeader("content-type", "application/octet-stream");
        return response.end(program);
      case "signed":
        response.setHeader("content-type", "application/octet-stream");
        return response.end(program);
      default:
        response.statusCode = 404;
        return response.end();
    }
  };

  before(async () => {
    const settings = JSON.parse(readFileSync(feedFile, "utf8"));
    endpoint = new URL(settings.endpoint);
    writeFileSync(join(scratch, "program"), program);
    execFileSync("minisign", ["-S", "-s", settings.secretKey, "-m", join(scratch, "program"), "-t", "keyloft 2.1.0"], {
      stdio: "ignore",
    });
    signature = readFileSync(join(scratch, "program.minisig")).toString("base64");

    server = createServer((request, response) => {
      if (request.url === endpoint.pathname) answerManifest(request, response);
      else if (request.url === "/download/keyloft") answerDownload(request, response);
      else {
        response.statusCode = 404;
        response.end();
      }
    });
    server.on("connection", (socket) => {
      sockets.add(socket);
      socket.on("close", () => sockets.delete(socket));
    });
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(Number(endpoint.port), endpoint.hostname, resolve);
    });

    // A certificate nobody trusts, for another host than the one asked.
    execFileSync(
      "openssl",
      ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=feed.invalid",
        "-keyout", join(scratch, "tls.key"), "-out", join(scratch, "tls.crt")],
      { stdio: "ignore" },
    );
    tls = createTlsServer(
      { key: readFileSync(join(scratch, "tls.key")), cert: readFileSync(join(scratch, "tls.crt")) },
      (_request, response) => response.end("{}"),
    );
    await new Promise((resolve) => tls.listen(0, "127.0.0.1", resolve));

    window = await openWindow({ env: { KEYLOFT_BINARY: variant, XDG_DATA_HOME: dataHome } });
    // The page checks once by itself at start, whenever its screen is up;
    // the updater runs one operation at a time, so the test begins once
    // that check has reached the feed (the feed has nothing yet) and is
    // over. Waiting for a check that is not refused alone would let a slow
    // start's own check begin after it, and collide with the first of the
    // test's.
    await window.driver.wait(async () => heldManifests.length > 0, 60000, "the page never checked by itself");
    feed.manifest = "missing";
    for (const response of heldManifests.splice(0)) {
      response.statusCode = 404;
      response.end();
    }
    await window.driver.wait(async () => (await call("updater:check", { timeout: 5000 })).err !== BUSY, 20000);
  });

  after(async () => {
    await window?.close();
    for (const socket of sockets) socket.destroy();
    server?.close();
    tls?.close();
    rmSync(scratch, { recursive: true, force: true });
    rmSync(dataHome, { recursive: true, force: true });
  });

  test("the window stays up through bad feeds, refused downloads, a stall and a trickle", async () => {
    // The page follows the progress as the update dialog does.
    await window.driver.executeScript(
      `window.__lateProgress = 0;
       window.__KEYLOFT__.listen("updater-download-progress", () => { window.__lateProgress++; });`,
    );
    // Each failure is the feed's own, by its text: a failure of the channel
    // itself (a reply that never came, or came without its envelope) is not.
    // Where the text is the TLS library's, only its gist is fixed.
    const notHttps = `${FEED_FAILS}it was redirected to an address that is not https`;
    const checks = {
      "redirect-http": notHttps,
      "redirect-file": notHttps,
      "redirect-loop": notHttps,
      "untrusted-certificate": new RegExp(`^${FEED_FAILS}SSL certificate problem: self.signed certificate`),
      closed: `${FEED_FAILS}Empty reply from server`,
      missing: `${FEED_FAILS}the server answered HTTP 404`,
    };
    for (const [mode, text] of Object.entries(checks)) {
      feed.manifest = mode;
      assertFailure(await call("updater:check", { timeout: 10000 }), text, mode);
    }
    feed.manifest = "offer";
    const offered = await call("updater:check", { timeout: 10000 });
    assert.equal(offered.ok?.version, "2.1.0", JSON.stringify(offered));
    const update = offered.ok;

    const downloads = {
      truncated: "the update download ended before all its bytes arrived",
      // What goes past the announced length is never read: the rest fails its signature.
      overlong: "the update's signature does not match its contents",
      // Refused with the headers, though no byte of the body comes.
      "announced-600mb": "the update download is larger than the limit",
      "chunked-past-limit": "the update download is larger than the limit",
      missing: `${DOWNLOAD_FAILS}the server answered HTTP 404`,
    };
    for (const [mode, text] of Object.entries(downloads)) {
      feed.download = mode;
      assertFailure(await call("updater:download", { update }), text, mode);
    }
    assert.ok((await window.driver.executeScript("return window.__lateProgress;")) > 0, "no progress reached the page");

    // A download that stalls fails by itself; meanwhile every other update
    // call is refused.
    feed.download = "stalls";
    const stalled = await start("updater:download", { update });
    await sleep(500);
    for (const name of ["updater:check", "updater:download", "updater:download_and_install", "updater:install"]) {
      assert.deepEqual(await call(name, name === "updater:check" ? {} : { update }), { err: BUSY }, name);
    }
    // A download has no time limit of its own: what ends a stall is the
    // rate floor, as for a trickle.
    assertFailure(await outcome(stalled), TOO_SLOW, "stalls");

    // One that trickles a few bytes a second ends at the rate floor, long
    // after the page's last message.
    feed.download = "trickles";
    assertFailure(await outcome(await start("updater:download_and_install", { update })), TOO_SLOW, "trickles");

    await sleep(QUIET_MS);
    await assertWindowLives();
  });

  test("a call answered after a quiet spell gets the answer it would have had at once", async () => {
    feed.manifest = "offer";
    const update = (await call("updater:check", { timeout: 10000 })).ok;
    feed.download = "signed";
    const downloadedAtOnce = await call("updater:download", { update });
    assert.deepEqual(downloadedAtOnce, { ok: null });
    feed.download = "held";
    feed.holdMs = QUIET_MS;
    assert.deepEqual(await call("updater:download", { update }), downloadedAtOnce);

    const pick = { options: { directory: true } };
    assert.deepEqual(await call("automation:answer_next_pick", { path: scratch }), { ok: null });
    const pickedAtOnce = await call("dialog:open", pick);
    assert.deepEqual(pickedAtOnce, { ok: scratch });
    assert.deepEqual(await call("automation:answer_next_pick", { path: scratch, delayMs: QUIET_MS }), { ok: null });
    assert.deepEqual(await call("dialog:open", pick), pickedAtOnce);

    await sleep(QUIET_MS);
    await assertWindowLives();
  });

  // The page's calls are started and read back by short scripts, so that no
  // script of the driver's stays in the page while a call waits, and the
  // page posts nothing to the shell meanwhile.
  async function start(name, args = {}) {
    return window.driver.executeScript(
      `const calls = (window.__lateCalls ??= []);
       const id = calls.length;
       calls.push(null);
       window.__KEYLOFT__.invoke(arguments[0], arguments[1]).then(
         (ok) => { calls[id] = { ok }; }, (err) => { calls[id] = { err: String(err) }; });
       return id;`,
      name,
      args,
    );
  }

  async function outcome(id, timeout = 90000) {
    let result = null;
    await window.driver.wait(
      async () => (result = await window.driver.executeScript("return window.__lateCalls[arguments[0]];", id)) !== null,
      timeout,
      `call ${id} was never answered`,
    );
    return result;
  }

  async function call(name, args = {}, timeout) {
    return outcome(await start(name, args), timeout);
  }

  // `outcome` is a failure with `text` (a string, or a pattern it matches).
  function assertFailure(outcome, text, mode) {
    const shown = `${mode}: ${JSON.stringify(outcome)}`;
    assert.equal(typeof outcome.err, "string", shown);
    if (typeof text === "string") assert.equal(outcome.err, text, shown);
    else assert.match(outcome.err, text, shown);
  }

  // The program still runs, and its page still gets answers.
  async function assertWindowLives() {
    assert.equal(existsSync(window.exitFile), false, `the program ended with ${existsSync(window.exitFile) ? readFileSync(window.exitFile, "utf8").trim() : ""}`);
    const status = await call("workspace_status", {}, 20000);
    assert.ok("ok" in status, `the page got no answer: ${JSON.stringify(status)}`);
  }
});
