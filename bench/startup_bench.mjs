// Measures, for each program, the time from its start to its first screen
// drawn, and the memory of the program's processes (the web view's helper
// processes included) once that screen is up. For Keyloft the first screen is
// the unlock screen of an existing workspace, which the page shows only once
// the core has answered its first workspace_status; for the baseline it is
// its empty page, loaded. "Drawn" is when the frame that shows it has been
// painted (the first task after the next animation frame). Each program is
// started by WebKitWebDriver in the same way, RUNS times, on the display of
// the calling script, the programs taking turns; a first run of each warms
// the caches (and, for Keyloft, creates the workspace). Run by
// bench/startup_bench.sh.
//
//   node startup_bench.mjs RUNS NAME=BINARY [NAME=BINARY ...]
//
// A name is the program's kind, optionally with a label after a dash
// ("keyloft-before=..." "keyloft-after=..."), so that two builds of one
// program are compared in the same run; they share the data folder and so
// the workspace that the first one's warm-up made.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { freePort } from "../tests/e2e/free-port.mjs";

const [runsText, ...programs] = process.argv.slice(2);
const runs = Number(runsText);
if (!Number.isInteger(runs) || runs < 1 || programs.length === 0) {
  console.error("usage: node startup_bench.mjs RUNS NAME=BINARY [NAME=BINARY ...]");
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));


async function request(url, method = "GET", body = undefined) {
  const response = await fetch(url, {
    method,
    headers: body ? { "content-type": "application/json" } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  return (await response.json()).value;
}

// Process ids whose parent chain leads to `root` (itself included).
function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(name), Number(fields[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (!tree.has(pid) && tree.has(parent)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

function kib(text, field) {
  const match = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
  return match ? Number(match[1]) : 0;
}

// Resident and proportional memory (KiB) of the processes, and their count.
function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  let counted = 0;
  for (const pid of pids) {
    try {
      rss += kib(readFileSync(`/proc/${pid}/status`, "utf8"), "VmRSS");
      pss += kib(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"), "Pss");
      counted += 1;
    } catch {
      // the process ended meanwhile
    }
  }
  return { rss, pss, processes: counted };
}

// The program's process: the driver's descendant running `binary`.
function findProgram(driverPid, binary) {
  for (const pid of processTree(driverPid)) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === binary) return pid;
    } catch {
      // not ours to read, or gone
    }
  }
  return undefined;
}

// For a program with no selector (its first screen is its loaded page):
// answers null while the page is still loading, else the time of the first
// frame painted after that. For one with a selector: answers null until the
// program's own page (of `scheme`) is in the window, then waits until the page
// holds `selector` and answers the time of the first frame painted after
// that. The session does not wait for pages to load, so the first look comes
// while the page is still loading, before its script can draw anything; a
// page that held the selector already at the first look is reported as late
// (its frame was then earlier than the time given).
const READY_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [selector, scheme] = arguments;
  const painted = (late) => requestAnimationFrame(() => setTimeout(() =>
    done({ at: performance.timeOrigin + performance.now(), late })));
  if (!selector) {
    if (document.readyState !== "complete") { done(null); return; }
    painted(false);
    return;
  }
  if (location.protocol !== scheme) { done(null); return; }
  if (document.querySelector(selector)) { painted(true); return; }
  const observer = new MutationObserver(() => {
    if (!document.querySelector(selector)) return;
    observer.disconnect();
    painted(false);
  });
  observer.observe(document, { childList: true, subtree: true });`;

// What each program's first screen is, and what its warm-up run sets up.
const FIRST_SCREENS = {
  keyloft: {
    selector: '[data-testid="unlock-screen"]',
    scheme: "keyloft:",
    // The warm-up run finds no workspace; it makes one, so that every
    // measured run starts on the unlock screen.
    async prepare(url) {
      const folder = mkdtempSync(join(tmpdir(), "keyloft-startup-bench-"));
      try {
        writeFileSync(join(folder, ".env"), "API_KEY=secret\nDB_HOST=localhost\n");
        const script = `const done = arguments[arguments.length - 1];
          window.__KEYLOFT__.invoke("create_workspace_and_import", { request: arguments[0] })
            .then(() => done(null), (error) => done(String(error)));`;
        const workspace = { target: { path: folder, kind: "folder" }, passphrase: "benchmark passphrase", trust_device: false };
        const failure = await request(`${url}/execute/async`, "POST", { script, args: [workspace] });
        if (failure) throw new Error(`keyloft: the workspace was not created: ${failure}`);
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  },
};

// The program kind that a name stands for: the part before its label.
const kindOf = (name) => name.split("-")[0];
const prepared = new Set();

async function measureOnce(name, binary, { warmUp = false } = {}) {
  const screen = FIRST_SCREENS[kindOf(name)] ?? { selector: null };
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
  try {
    for (let tries = 0; ; tries += 1) {
      try {
        await request(`${base}/status`);
        break;
      } catch (error) {
        if (tries > 200) throw error;
        await sleep(25);
      }
    }
    const started = Date.now();
    const session = await request(`${base}/session`, "POST", {
      capabilities: {
        alwaysMatch: { pageLoadStrategy: "none", "webkitgtk:browserOptions": { binary, args: ["--automation"] } },
      },
    });
    if (!session?.sessionId) throw new Error(`${name}: no session: ${JSON.stringify(session)}`);
    const url = `${base}/session/${session.sessionId}`;
    if (warmUp && screen.prepare && !prepared.has(kindOf(name))) {
      prepared.add(kindOf(name));
      const loaded = "return document.readyState === 'complete' && location.protocol === arguments[0]";
      while ((await request(`${url}/execute/sync`, "POST", { script: loaded, args: [screen.scheme] })) !== true) {
        await sleep(25);
      }
      await screen.prepare(url);
      await request(url, "DELETE").catch(() => {});
      return null;
    }
    let ready = null;
    while (ready === null) {
      ready = await request(`${url}/execute/async`, "POST", { script: READY_SCRIPT, args: [screen.selector, screen.scheme] });
      // A look that a navigation of the window cut short is taken again.
      if (ready?.error) ready = null;
      if (ready === null) await sleep(5);
      if (Date.now() - started > 60000) throw new Error(`${name}: the first screen was not drawn`);
    }
    await sleep(1000);  // let the loaded page settle before memory is read
    const pid = findProgram(driver.pid, binary);
    if (pid === undefined) throw new Error(`${name}: its process was not found`);
    const memory = memoryOf(processTree(pid));
    await request(url, "DELETE").catch(() => {});
    return { startToReadyMs: ready.at - started, late: ready.late, ...memory };
  } finally {
    driver.kill("SIGTERM");
    await sleep(300);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const firstScreenOf = (name) => (FIRST_SCREENS[kindOf(name)] ? "unlock screen after the first workspace_status" : "empty page");
const named = programs.map((program) => {
  const at = program.indexOf("=");
  return { name: program.slice(0, at), binary: program.slice(at + 1), samples: [] };
});
// A first run of each warms the caches; then the programs take turns run by
// run, so that a change in the machine's load falls on both alike.
for (const { name, binary } of named) await measureOnce(name, binary, { warmUp: true });
for (let i = 0; i < runs; i += 1) {
  for (const { name, binary, samples } of named) samples.push(await measureOnce(name, binary));
}
const results = [];
for (const { name, samples } of named) {
  process.stderr.write(`${name}: ${samples.map((s) => Math.round(s.startToReadyMs)).join(" ")} ms\n`);
  const late = samples.filter((s) => s.late).length;
  if (late) console.error(`${name}: ${late} of ${runs} runs found the first screen drawn before they looked (their times are late)`);
  results.push({
    program: name,
    runs,
    first_screen: firstScreenOf(name),
    start_to_ready_ms: Math.round(median(samples.map((s) => s.startToReadyMs))),
    rss_mib: +(median(samples.map((s) => s.rss)) / 1024).toFixed(1),
    pss_mib: +(median(samples.map((s) => s.pss)) / 1024).toFixed(1),
    processes: median(samples.map((s) => s.processes)),
  });
}

console.log("program           start->first screen drawn (ms)   RSS (MiB)   PSS (MiB)   processes   (medians)");
for (const r of results) {
  console.log(
    `${r.program.padEnd(18)}${String(r.start_to_ready_ms).padStart(30)}${String(r.rss_mib).padStart(12)}` +
      `${String(r.pss_mib).padStart(12)}${String(r.processes).padStart(12)}`,
  );
}
console.log(JSON.stringify(results));
