// Times `dotenvx encrypt` over every env file of a tree: each run encrypts a
// fresh copy (the copy is not timed) with one program start for all files.
// Prints the median seconds of RUNS runs.
//   node dotenvx_encrypt.mjs TREE [RUNS]
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const [tree, runsText = '5'] = process.argv.slice(2);
const runs = Number(runsText);
const dotenvx = join(dirname(fileURLToPath(import.meta.url)), '..', 'node_modules', '.bin', 'dotenvx');

function envFiles(folder) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) found.push(...envFiles(path));
    else if (entry.name.startsWith('.env')) found.push(path);
  }
  return found;
}

const files = envFiles(tree).map((path) => relative(tree, path)).sort();
if (files.length === 0) throw new Error(`no env files under ${tree}`);
// Every feature that would reach outside this machine or its keyring is off.
const args = ['encrypt', '--no-armor', '--no-native', '--no-1password', '--no-bitwarden'];
for (const file of files) args.push('-f', file);

const seconds = [];
for (let r = 0; r < runs; r++) {
  const scratch = mkdtempSync(join(tmpdir(), 'keyloft-dotenvx-'));
  try {
    cpSync(tree, scratch, { recursive: true });
    const start = process.hrtime.bigint();
    execFileSync(dotenvx, args, { cwd: scratch, stdio: ['ignore', 'ignore', 'inherit'] });
    seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
seconds.sort((a, b) => a - b);
console.log(JSON.stringify({ seconds: seconds[Math.floor(seconds.length / 2)], files: files.length }));
