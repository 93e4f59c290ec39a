// Dashboard timings through the real window, on a project whose .env holds
// 5,000 keys beside a small .env.example:
//   - choose: from the press on the big file in the file tree to the painted
//     entry table (the small file is chosen between runs);
//   - filter: from a keystroke in the key filter to the painted rows, for a
//     keystroke that narrows 5,000 rows, one that narrows further, and the
//     Backspaces that bring all 5,000 back.
// "Painted" is when the frame that shows the result has been drawn (the
// first task after the next animation frame). Run by
// bench/ui_dashboard_bench.sh.
//
//   node ui_dashboard_bench.mjs RUNS
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { bridgeCall, freshDataHome, inPage, openWindow } from "../tests/e2e/window.mjs";

const runs = Number(process.argv[2] ?? 5);
const KEYS = 5000;
const TARGET_MS = 100;
// The WebDriver key code of Backspace.
const BACKSPACE = "\uE003";

function makeProject() {
  const root = mkdtempSync(join(tmpdir(), "keyloft-dashboard-bench-"));
  const folder = join(root, "big");
  mkdirSync(folder);
  const lines = [];
  for (let k = 0; k < KEYS; k++) lines.push(`KEY_${String(k).padStart(4, "0")}=value-${k}`);
  writeFileSync(join(folder, ".env"), `${lines.join("\n")}\n`);
  writeFileSync(join(folder, ".env.example"), "KEY_0000=\n");
  return { root, folder };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const round = (ms) => Math.round(ms * 10) / 10;

// Presses a file row in the page and answers the time to the painted table
// and the number of rows the table then holds.
function choose(driver, id) {
  return inPage(
    driver,
    `(id) => new Promise((resolve) => {
      const start = performance.now();
      document.querySelector('[data-testid="env-file-' + id + '"]').click();
      requestAnimationFrame(() => setTimeout(() => resolve({
        ms: performance.now() - start,
        rows: document.querySelectorAll('tr[data-key]').length,
      })));
    })`,
    id,
  );
}

// Times every keystroke of the key filter from its keydown to the painted frame.
function watchKeystrokes(driver) {
  return inPage(
    driver,
    `() => {
      window.__benchKeys = [];
      document.addEventListener("keydown", (event) => {
        if (event.target?.dataset?.testid !== "env-filter") return;
        const start = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__benchKeys.push({
          key: event.key,
          ms: performance.now() - start,
          rows: document.querySelectorAll('tr[data-key]').length,
        })));
      }, true);
    }`,
  );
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

    const chooseTimes = [];
    for (let run = 0; run < runs + 1; run++) {
      await choose(driver, ids[".env.example"]);
      const { ms, rows } = await choose(driver, ids[".env"]);
      if (rows === 0) throw new Error("the entry table shows no rows");
      if (run > 0) chooseTimes.push(ms); // the first run warms the page up
      console.log(`choose .env (${KEYS} keys): ${round(ms)} ms, ${rows} rows drawn`);
    }

    await watchKeystrokes(driver);
    const filter = await driver.findElement({ css: '[data-testid="env-filter"]' });
    const sequence = ["4", "2", BACKSPACE, BACKSPACE];
    for (let run = 0; run < runs; run++) {
      for (const key of sequence) {
        await filter.sendKeys(key);
        await new Promise((resolve) => setTimeout(resolve, 150));
      }
    }
    const strokes = await inPage(driver, `() => window.__benchKeys`);
    const byStep = sequence.map((_, step) => strokes.filter((_, index) => index % sequence.length === step));
    const labels = ['"4" (5,000 rows to those with a 4)', '"2" (to those with 42)', "Backspace (back to the 4s)", "Backspace (all 5,000 rows)"];
    const filterMedians = byStep.map((times) => median(times.map((stroke) => stroke.ms)));
    byStep.forEach((times, step) => {
      console.log(`filter ${labels[step]}: median ${round(filterMedians[step])} ms, ${times.at(-1)?.rows} rows drawn`);
    });

    const result = {
      keys: KEYS,
      runs,
      target_ms: TARGET_MS,
      choose_file_median_ms: round(median(chooseTimes)),
      filter_keystroke_median_ms: Object.fromEntries(labels.map((label, step) => [label, round(filterMedians[step])])),
      filter_keystroke_worst_median_ms: round(Math.max(...filterMedians)),
    };
    console.log(
      `choose file: median ${result.choose_file_median_ms} ms; filter keystroke: worst median ${result.filter_keystroke_worst_median_ms} ms (target below ${TARGET_MS} ms each)`,
    );
    console.log(JSON.stringify(result));
  } finally {
    await window.close();
    rmSync(dataHome, { recursive: true, force: true });
    rmSync(project.root, { recursive: true, force: true });
  }
}

await main();
