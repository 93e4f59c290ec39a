// Dashboard timings through the real window, on a project whose .env holds
// 5,000 keys, every name distinct (KEY_0000 to KEY_4999), beside a small
// .env.example:
//   - choose: from the click on the big file in the file tree to the painted
//     entry table showing its rows (the small file is chosen between runs);
//   - filter: from a keystroke in the key filter to the painted rows that
//     the new filter text leaves, for a keystroke that narrows 5,000 rows,
//     one that narrows further, and the Backspaces that bring all 5,000 back.
// Clicks and keys are the window's own input events, sent by WebKitWebDriver;
// each is timed from the event's own time stamp. "Painted" is the first frame
// drawn once the table shows the expected rows: the page looks at the rows
// just before each frame is drawn, and the time is taken in the first task
// after that frame. Run by bench/ui_dashboard_bench.sh.
//
//   node ui_dashboard_bench.mjs RUNS
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { bridgeCall, freshDataHome, inPage, openWindow } from "../tests/e2e/window.mjs";

const runs = Number(process.argv[2] ?? 5);
const KEYS = 5000;
const CHOOSE_TARGET_MS = 100;
const FILTER_TARGET_MS = 33;
// The WebDriver key code of Backspace.
const BACKSPACE = "\uE003";

const keyName = (k) => `KEY_${String(k).padStart(4, "0")}`;
const ALL_KEYS = Array.from({ length: KEYS }, (_, k) => keyName(k));

function makeProject() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-dashboard-bench-"));
  const folder = join(root, "big");
  mkdirSync(folder);
  writeFileSync(join(folder, ".env"), `${ALL_KEYS.map((key, k) => `${key}=value-${k}`).join("\n")}\n`);
  writeFileSync(join(folder, ".env.example"), "KEY_0000=\n");
  return { root, folder };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const round = (ms) => Math.round(ms * 10) / 10;

// What the table must show for a filter text: its first rows, and a text
// that every drawn row's key holds.
function expectedRows(filter) {
  const matching = ALL_KEYS.filter((key) => key.toLowerCase().includes(filter.toLowerCase()));
  return { first: matching.slice(0, 3), needle: filter.toLowerCase() };
}

// Page-side timer, installed once. `arm(type, expected)` waits for the next
// trusted event of that type and answers, through `result`, the time from
// the event to the first frame painted with the expected rows in the table,
// and how many rows are drawn then.
const HELPERS = `() => {
  const rowsShown = ({ file, first, needle }) => {
    if (file !== undefined && document.querySelector('[data-testid="active-file"]')?.textContent !== file) return false;
    const keys = Array.from(document.querySelectorAll("tr[data-key]"), (row) => row.dataset.key);
    return keys.length >= first.length &&
      first.every((key, index) => keys[index] === key) &&
      keys.every((key) => key.toLowerCase().includes(needle));
  };
  window.__bench = {
    arm(type, expected) {
      this.result = new Promise((resolve) => {
        const onEvent = (event) => {
          if (!event.isTrusted) return;
          window.removeEventListener(type, onEvent, true);
          // The event's own time; an engine that stamps events in epoch time
          // is read from the handler instead.
          const start = event.timeStamp > 0 && event.timeStamp <= performance.now() ? event.timeStamp : performance.now();
          const beforeFrame = () => {
            if (!rowsShown(expected)) return requestAnimationFrame(beforeFrame);
            setTimeout(() => resolve({
              ms: performance.now() - start,
              rows: document.querySelectorAll("tr[data-key]").length,
            }));
          };
          requestAnimationFrame(beforeFrame);
        };
        window.addEventListener(type, onEvent, true);
      });
      return true;
    },
  };
  return true;
}`;

async function timed(driver, type, expected, act) {
  await inPage(driver, `(type, expected) => window.__bench.arm(type, expected)`, type, expected);
  await act();
  return inPage(driver, `() => window.__bench.result`);
}

async function main() {
  const project = makeProject();
  const dataHome = freshDataHome();
  const window = await openWindow({ env: { XDG_DATA_HOME: dataHome } });
  const { driver } = window;
  try {
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    const created = await bridgeCall(driver, "create_workspace_and_import", {
      request: { target: { path: project.folder, kind: "folder" }, passphrase: "benchmark passphrase", trust_device: false },
    });
    if (!created.ok) throw new Error(`import failed: ${created.err}`);
    const ids = Object.fromEntries(created.ok.detail.env_files.map((file) => [file.relative_path, file.id]));
    await driver.navigate().refresh();
    await driver.wait(() => inPage(driver, `() => !!document.querySelector('[data-testid="dashboard-view"]')`), 120000);
    await inPage(driver, HELPERS);
    const settle = () => new Promise((resolve) => setTimeout(resolve, 150));

    const chooseTimes = [];
    const big = await driver.findElement({ css: `[data-testid="env-file-${ids[".env"]}"]` });
    for (let run = 0; run < runs + 1; run++) {
      await inPage(driver, `(id) => document.querySelector('[data-testid="env-file-' + id + '"]').click()`, ids[".env.example"]);
      await settle();
      const { ms, rows } = await timed(driver, "click", { file: ".env", ...expectedRows("") }, () => big.click());
      if (run > 0) chooseTimes.push(ms); // the first run warms the page up
      console.log(`choose .env (${KEYS} keys): ${round(ms)} ms, ${rows} rows drawn`);
      await settle();
    }

    const filter = await driver.findElement({ css: '[data-testid="env-filter"]' });
    const steps = [
      { key: "4", text: "4", label: '"4" (5,000 rows to those with a 4)' },
      { key: "2", text: "42", label: '"2" (to those with 42)' },
      { key: BACKSPACE, text: "4", label: "Backspace (back to the 4s)" },
      { key: BACKSPACE, text: "", label: "Backspace (all 5,000 rows)" },
    ];
    const byStep = steps.map(() => []);
    for (let run = 0; run < runs + 1; run++) {
      for (const [index, step] of steps.entries()) {
        const stroke = await timed(driver, "keydown", expectedRows(step.text), () => filter.sendKeys(step.key));
        if (run > 0) byStep[index].push(stroke);
        await settle();
      }
    }
    const filterMedians = byStep.map((strokes) => median(strokes.map((stroke) => stroke.ms)));
    steps.forEach((step, index) => {
      console.log(`filter ${step.label}: median ${round(filterMedians[index])} ms, ${byStep[index].at(-1)?.rows} rows drawn`);
    });

    const result = {
      keys: KEYS,
      key_names: "distinct",
      runs,
      choose_target_ms: CHOOSE_TARGET_MS,
      filter_target_ms: FILTER_TARGET_MS,
      choose_file_median_ms: round(median(chooseTimes)),
      filter_keystroke_median_ms: Object.fromEntries(steps.map((step, index) => [step.label, round(filterMedians[index])])),
      filter_keystroke_worst_median_ms: round(Math.max(...filterMedians)),
    };
    console.log(
      `choose file: median ${result.choose_file_median_ms} ms (target ${CHOOSE_TARGET_MS} ms at most); ` +
        `filter keystroke: worst median ${result.filter_keystroke_worst_median_ms} ms (target ${FILTER_TARGET_MS} ms at most each)`,
    );
    console.log(JSON.stringify(result));
  } finally {
    await window.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(project.root, { recursive: true, force: true });
  }
}

await main();
