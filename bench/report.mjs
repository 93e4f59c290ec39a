// Prints the one table of scripts/bench.sh: for each row Keyloft's figure,
// the peer's figure from the same run, the ratio and the target.
//   node report.mjs BENCH_JSON PEERS_JSON [STARTUP_JSON [DASHBOARD_JSON]]
// BENCH_JSON is Google Benchmark's JSON output (with repetitions, its
// medians are read); PEERS_JSON holds the peer programs' median seconds.
import { existsSync, readFileSync } from 'node:fs';

const [benchFile, peersFile, startupFile, dashboardFile] = process.argv.slice(2);
const bench = JSON.parse(readFileSync(benchFile, 'utf8'));
const peers = JSON.parse(readFileSync(peersFile, 'utf8'));

const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
// "BM_X/1000/iterations:1/real_time" is found as "BM_X/1000".
const plainName = (name) =>
  name.split('/').filter((part) => !/^(iterations|real_time|min_time|repeats|threads|manual_time)\b/.test(part)).join('/');
const runs = new Map();
for (const b of bench.benchmarks) {
  const median = b.run_type === 'aggregate' && b.aggregate_name === 'median';
  const single = b.run_type !== 'aggregate' && !bench.benchmarks.some((o) => o.run_name === b.run_name && o.run_type === 'aggregate');
  if (median || single) runs.set(plainName(b.run_name ?? b.name), b);
}
const ms = (name) => {
  const b = runs.get(name);
  return b && !b.error_occurred ? b.real_time * toMs[b.time_unit] : undefined;
};
const counter = (name, key) => runs.get(name)?.[key];

const fmt = (value, unit) => {
  if (value === undefined || Number.isNaN(value)) return 'n/a';
  if (unit === 'ms' && value >= 1000) return `${(value / 1000).toFixed(2)} s`;
  const digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(digits)} ${unit}`;
};
const verdict = (ok) => (ok === undefined ? '?' : ok ? 'met' : 'NOT met');

const rows = [];
// A row against a peer: `faster` is how many times less time Keyloft takes.
function versusPeer(work, keyloftMs, peerMs, minimum, target) {
  const faster = keyloftMs && peerMs ? peerMs / keyloftMs : undefined;
  rows.push([work, fmt(keyloftMs, 'ms'), fmt(peerMs, 'ms'), faster ? `${faster.toFixed(2)}x faster` : 'n/a', target,
    verdict(faster === undefined ? undefined : faster >= minimum)]);
}
// A row against a peer where Keyloft's time is given as a share of the peer's.
function shareOfPeer(work, keyloftMs, peerMs, maximum, target) {
  const share = keyloftMs && peerMs ? keyloftMs / peerMs : undefined;
  rows.push([work, fmt(keyloftMs, 'ms'), fmt(peerMs, 'ms'), share ? `${share.toFixed(2)}x its time` : 'n/a', target,
    verdict(share === undefined ? undefined : share <= maximum)]);
}
function absolute(work, keyloftMs, maximumMs, target) {
  rows.push([work, fmt(keyloftMs, 'ms'), '-', '-', target, verdict(keyloftMs === undefined ? undefined : keyloftMs <= maximumMs)]);
}

const peerMs = (name) => (peers[name]?.seconds == null ? undefined : peers[name].seconds * 1e3);

// Every command row times the command through the dispatcher up to its reply
// text; the key names of its fixture are said in the row.
versusPeer('parse a 1 MB env file (20,000 keys), in process', ms('BM_ParseEnvText'), peerMs('dotenv_parse'), 10,
  ">= 10x node's dotenv");
versusPeer('import_target, 500 files x 50 keys (names shared by the files)', ms('BM_ImportLargeProject'),
  peerMs('dotenvx_encrypt'), 300, '>= 300x dotenvx encrypt');
absolute('import_target, one .env of 100,000 keys (its own names)', ms('BM_ImportHugeEnvFile'), 2000, '<= 2 s');
{
  const name = 'BM_UpdateEnvValue';
  const rate = counter(name, 'calls_per_second');
  const growth = counter(name, 'last_over_first');
  rows.push(['1,000 update_env_value calls, 200-key file (its own names)',
    rate === undefined ? 'n/a' : `${rate.toFixed(0)} calls/s`, '-', '-', '>= 200 calls/s',
    verdict(rate === undefined ? undefined : rate >= 200)]);
  rows.push(['  its last 100 calls against its first 100', growth === undefined ? 'n/a' : `${growth.toFixed(2)}x`, '-', '-',
    '<= 1.2x', verdict(growth === undefined ? undefined : growth <= 1.2)]);
}
const stored = '200 projects x 500 entries (shared and per-project names)';
absolute(`search_env_keys, ${stored}, 2,200 hits`, ms('BM_SearchKeysAmong200/2200'), 40, '<= 40 ms');
absolute(`search_env_keys, ${stored}, 100 hits (per-project names)`, ms('BM_SearchKeysAmong200/100'), 16, '<= 16 ms');
absolute(`search_env_keys, ${stored}, no hit`, ms('BM_SearchKeysAmong200/0'), 16, '<= 16 ms');
absolute(`list_projects after a value edit, ${stored}`, ms('BM_ListProjectsOf200'), 5, '<= 5 ms');
absolute('get_project_detail after 1,000 snapshots, 200-key file (its own names)',
  ms('BM_ProjectDetailAfter1000Snapshots'), 5, '<= 5 ms');
absolute('first get_project_detail, 25,000 folders in node_modules', ms('BM_FirstProjectDetailWithNodeModules'), 50,
  '<= 50 ms');
absolute(`rescan_project, unchanged project of ${stored}`, ms('BM_RescanStoredProjectUnchanged'), 20, '<= 20 ms');
// Measured from outside, as the peers are: a fresh keyloft-invoke asked half a
// second after its start, as the window's page asks once loaded.
absolute('first workspace_status (trusted-device lookup), Secret Service', peerMs('first_workspace_status'), 10,
  '<= 10 ms');
shareOfPeer('scan a 100,000-file tree', ms('BM_ScanProjectFolder'), ms('BM_FdWithSamePruning'), 1, '<= fd (same pruning)');
shareOfPeer('derive the workspace key (Argon2id)', ms('BM_DeriveKey'), ms('BM_Argon2Program'), 1.05, "on the argon2 program's floor");

// The window rows: each screen from its input event (for the start, the
// program's start) to the painted frame.
if (dashboardFile && existsSync(dashboardFile)) {
  const dashboard = JSON.parse(readFileSync(dashboardFile, 'utf8'));
  const keys = dashboard.keys.toLocaleString('en');
  absolute(`dashboard, one .env of ${keys} ${dashboard.key_names} keys: key-filter keystroke to painted rows (worst of its keystrokes)`,
    dashboard.filter_keystroke_worst_median_ms, dashboard.filter_target_ms, `<= ${dashboard.filter_target_ms} ms`);
  absolute('dashboard: choosing that file to the painted table', dashboard.choose_file_median_ms, dashboard.choose_target_ms,
    `<= ${dashboard.choose_target_ms} ms`);
}
if (startupFile && existsSync(startupFile)) {
  const startup = JSON.parse(readFileSync(startupFile, 'utf8'));
  const keyloft = startup.find((r) => r.program === 'keyloft');
  const minimal = startup.find((r) => r.program === 'minimal-webview');
  if (keyloft && minimal) {
    const t = keyloft.start_to_ready_ms / minimal.start_to_ready_ms;
    const m = keyloft.rss_mib / minimal.rss_mib;
    rows.push(['window start to the first reply (unlock screen drawn)', `${keyloft.start_to_ready_ms} ms`,
      `${minimal.start_to_ready_ms} ms`, `${t.toFixed(2)}x its time`, '<= 1.25x minimal GTK + WebKitGTK program', verdict(t <= 1.25)]);
    rows.push(['window: resident memory, all processes', `${keyloft.rss_mib} MiB`, `${minimal.rss_mib} MiB`,
      `${m.toFixed(2)}x its memory`, '<= 1.1x minimal web view', verdict(m <= 1.1)]);
  }
}

const header = ['work', 'Keyloft', 'peer (same run)', 'ratio', 'target', ''];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => `| ${cells.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
console.log(line(header));
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const r of rows) console.log(line(r));
