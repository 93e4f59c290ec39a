// Measures, for each program, the time from its start to its page being
// ready (for Keyloft: the first workspace_status reply of the loaded page;
// for the baseline: the empty page loaded) and the memory of the program's
// processes (the web view's helper processes included) once the page has
// loaded. Each program is started by WebKitWebDriver in the same way, RUNS
// times, on the display of the calling script. Run by bench/startup_bench.sh.
//
//   node startup_bench.mjs RUNS NAME=BINARY [NAME=BINARY ...]
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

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

const READY_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const stamp = () => performance.timeOrigin + performance.now();
  if (document.readyState !== "complete") { done(null); return; }
  if (window.__KEYLOFT__) {
    window.__KEYLOFT__.invoke("workspace_status", {}).then(() => done(stamp()), () => done(null));
  } else {
    done(stamp());
  }`;

async function measureOnce(name, binary) {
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
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
    });
    if (!session?.sessionId) throw new Error(`${name}: no session: ${JSON.stringify(session)}`);
    const url = `${base}/session/${session.sessionId}`;
    let ready = null;
    while (ready === null) {
      ready = await request(`${url}/execute/async`, "POST", { script: READY_SCRIPT, args: [] });
      if (ready === null) await sleep(5);
      if (Date.now() - started > 60000) throw new Error(`${name}: the page did not become ready`);
    }
    await sleep(1000);  // let the loaded page settle before memory is read
    const pid = findProgram(driver.pid, binary);
    if (pid === undefined) throw new Error(`${name}: its process was not found`);
    const memory = memoryOf(processTree(pid));
    await request(url, "DELETE").catch(() => {});
    return { startToReadyMs: ready - started, ...memory };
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

const results = [];
for (const program of programs) {
  const at = program.indexOf("=");
  const name = program.slice(0, at);
  const binary = program.slice(at + 1);
  const samples = [];
  // Alternating would mix warm-up effects into both; a first run of each warms the caches.
  await measureOnce(name, binary);
  for (let i = 0; i < runs; i += 1) samples.push(await measureOnce(name, binary));
  results.push({
    program: name,
    runs,
    start_to_ready_ms: Math.round(median(samples.map((s) => s.startToReadyMs))),
    rss_mib: +(median(samples.map((s) => s.rss)) / 1024).toFixed(1),
    pss_mib: +(median(samples.map((s) => s.pss)) / 1024).toFixed(1),
    processes: median(samples.map((s) => s.processes)),
  });
}

console.log("program           start->ready (ms)   RSS (MiB)   PSS (MiB)   processes   (medians)");
for (const r of results) {
  console.log(
    `${r.program.padEnd(18)}${String(r.start_to_ready_ms).padStart(17)}${String(r.rss_mib).padStart(12)}` +
      `${String(r.pss_mib).padStart(12)}${String(r.processes).padStart(12)}`,
  );
}
console.log(JSON.stringify(results));
