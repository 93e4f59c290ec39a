// Checks that two builds of keyloft-invoke answer byte for byte alike on the
// benchmark fixtures, so that a change made for speed changes no reply:
//
//   node bench/compare_replies.mjs BASE_INVOKE NEW_INVOKE FIXTURES
//
// FIXTURES is a folder written by `keyloft_bench --write-fixtures`; a folder of
// odd names and lines is added beside its projects. Each build imports the
// same projects into a workspace of its own and edits a few values; those
// replies are compared with ids and times numbered in order of appearance;
// the edits read the project's detail before and after the changes of one
// session, so that a build keeping what it read is held to the stored rows.
// Then both builds answer the read-only commands (list, search, every
// detail, findings, status) over the base build's database, compared exactly.
// Prints each difference and exits with 1 when there is one.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [baseInvoke, newInvoke, fixtures] = process.argv.slice(2);
if (!baseInvoke || !newInvoke || !fixtures) {
  console.error('usage: node compare_replies.mjs BASE_INVOKE NEW_INVOKE FIXTURES');
  process.exit(2);
}
const passphrase = 'compare replies';
const scratch = mkdtempSync(join(tmpdir(), 'keyloft-compare-'));

// A project whose names and lines test every escape of the writers.
function writeOddProject(root) {
  const files = {
    '.env': 'A=1\r\nexport B = "two words"\nDUP=x\nDUP=y\nEMPTY=\nPLACE=changeme\n# comment\n\n' +
      'bad key="q"\nTAB\tKEY=1\n\u00e9t\u00e9=summer\nCTRL\u0001KEY=1\nDEL\u007fKEY=1\nBS\\KEY=1\nQ"KEY=1\n' +
      'LINE\u2028SEP=1\n\uFEFFBOM=1\nno equals here\n=novalue\nLONG=' + 'x'.repeat(5000) + '\n',
    '.env.example': 'A=\nB=\nMISSING=example\n',
    '.env.\u00fcn\u00efcode': 'U=\u00fc\n',
    '.env.with"quote': 'Q=1\n',
    '.env.back\\slash': 'S=1\n',
    'sub dir/.env.local': 'A=your-key\nEXTRA=dummy\n',
  };
  for (const [name, text] of Object.entries(files)) {
    const path = join(root, name);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
  }
  // A file name that is not UTF-8 is listed under its lossy text.
  writeFileSync(Buffer.concat([Buffer.from(join(root, '.env.')), Buffer.from([0xff, 0x41])]), 'N=1\n');
}

function invoke(binary, home, calls) {
  const started = Date.now();
  const input = calls.map(([name, args]) => `${name}\t${JSON.stringify(args)}\n`).join('');
  const run = spawnSync(binary, ['--memory-credentials'], {
    input,
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), SENTRY_DSN: '' },
    maxBuffer: 1 << 30,
  });
  if (run.status !== 0) throw new Error(`${binary} ended with ${run.status}: ${run.stderr}`);
  // Events come and go with timing; only replies are compared.
  const replies = run.stdout.toString('utf8').split('\n').filter((line) => /^(ok|err)\t/.test(line));
  if (process.env.COMPARE_VERBOSE) console.log(`${binary}: ${calls.length} calls in ${Date.now() - started} ms`);
  if (replies.length !== calls.length) throw new Error(`${binary}: ${replies.length} replies to ${calls.length} calls`);
  return replies;
}

const uuid = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g;
const time = /\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)/g;
function normalise(replies) {
  const ids = new Map();
  return replies.map((reply) =>
    reply.replace(uuid, (id) => {
      if (!ids.has(id)) ids.set(id, `<id${ids.size + 1}>`);
      return ids.get(id);
    }).replace(time, '<time>'));
}

const folder = (path) => ({ path, kind: 'folder' });
const projects = [];
for (let p = 0; p < 200; p++) projects.push(join(fixtures, 'stored-projects', `project${p}`));
// Written afresh before each writing session, which changes its files.
const odd = join(fixtures, 'odd-project');

// The writing session: the workspace, every import, then edits by id.
function writingSession(binary, home) {
  rmSync(odd, { recursive: true, force: true });
  writeOddProject(odd);
  const imports = [
    ['create_workspace_and_import', { request: { target: folder(projects[0]), passphrase, trust_device: false } }],
    ...projects.slice(1).map((root) => ['import_target', { request: folder(root) }]),
    ['import_target', { request: { path: join(fixtures, 'huge-project', '.env'), kind: 'env_file' } }],
    ['import_target', { request: folder(join(fixtures, 'large-project')) }],
    ['import_target', { request: folder(odd) }],
    ['import_target', { request: folder(odd) }],
  ];
  const replies = invoke(binary, home, imports);
  const oddDetail = JSON.parse(replies.at(-1).slice(3)).detail;
  const entries = oddDetail.env_files.flatMap((file) => file.entries);
  const projectId = oddDetail.project.id;
  const local = oddDetail.env_files.find((file) => file.relative_path === 'sub dir/.env.local');
  const edits = [
    ['unlock_workspace', { passphrase }],
    ['get_project_detail', { projectId }],
    ['update_env_value', { request: { entry_id: entries[0].id, value: 'new value' } }],
    ...[1, 2, 3, 4].map((n) => ['update_env_value',
      { request: { entry_id: entries[n].id, value: `edit ${n}` } }]),
    ['update_env_value', { request: { entry_id: entries[0].id, value: 'refused #' } }],
    ['update_env_value', { request: { entry_id: local.entries[0].id, value: 'in the sub folder' } }],
    ['add_env_entry', { request: { env_file_id: oddDetail.env_files[0].id, key_name: 'ADDED', value: 'v' } }],
    ['delete_env_entry', { request: { entry_id: entries[2].id } }],
    ['get_project_detail', { projectId }],
  ];
  const edited = invoke(binary, home, edits);
  // The file gone from the folder: the rescan drops it, and its snapshots
  // stay without one, also in the list read just before.
  rmSync(join(odd, 'sub dir', '.env.local'));
  const rescan = [
    ['unlock_workspace', { passphrase }],
    ['get_project_detail', { projectId }],
    ['rescan_project', { projectId }],
    ['get_project_detail', { projectId }],
    ['update_env_value', { request: { entry_id: entries[1].id, value: 'after the rescan' } }],
  ];
  return [...replies, ...edited, ...invoke(binary, home, rescan)];
}

// The reading session, over one database for both builds.
function readingSession(binary, home, projectIds) {
  const queries = ['DATABASE', 'STRIPE', 'NO_SUCH_KEY', '', '  database  ', '%', '_KEY', 'p1_', '\u00e9', '"', '\\',
    'KEY_9999', 'x'.repeat(50001)];
  return invoke(binary, home, [
    ['workspace_status', {}],
    ['list_projects', {}],
    ...queries.map((query) => ['search_env_keys', { query }]),
    ...projectIds.flatMap((projectId) => [
      ['get_project_detail', { projectId }],
      ['run_health_check', { projectId }],
      ['run_git_safety_check', { projectId }],
    ]),
    ['get_project_detail', { projectId: 'no such project' }],
  ]);
}

let differences = 0;
function compare(what, base, next) {
  for (let i = 0; i < Math.max(base.length, next.length); i++) {
    if (base[i] === next[i]) continue;
    differences++;
    const a = base[i] ?? '';
    const b = next[i] ?? '';
    let at = 0;
    while (at < a.length && a[at] === b[at]) at++;
    console.log(`${what}, reply ${i + 1}: differs at character ${at}`);
    console.log(`  base: ${a.slice(Math.max(0, at - 80), at + 160)}`);
    console.log(`  new:  ${b.slice(Math.max(0, at - 80), at + 160)}`);
  }
}

try {
  const baseHome = join(scratch, 'base');
  const newHome = join(scratch, 'new');
  compare('writing session', normalise(writingSession(baseInvoke, baseHome)), normalise(writingSession(newInvoke, newHome)));

  const listed = invoke(baseInvoke, baseHome, [['list_projects', {}]]);
  const projectIds = JSON.parse(listed[0].slice(3)).map((project) => project.id);
  // Both read a copy of the base build's data, so that no run sees the other's watcher or writes.
  const readHome = (name) => {
    const home = join(scratch, name);
    cpSync(join(baseHome, 'data'), join(home, 'data'), { recursive: true });
    return home;
  };
  compare('reading session', readingSession(baseInvoke, readHome('read-base'), projectIds),
    readingSession(newInvoke, readHome('read-new'), projectIds));
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
console.log(differences === 0 ? 'replies: the same, byte for byte' : `replies: ${differences} differ`);
process.exit(differences === 0 ? 0 : 1);
