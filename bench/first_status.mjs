// Times the first workspace_status of a fresh keyloft-invoke that keeps the
// trusted device in the Secret Service, asked DELAY_MS after the program
// started (standing for the window, whose page asks once it has loaded), from
// writing the call to reading its reply. Prints the median seconds of RUNS
// runs, each a new process on the same data folder. Needs a D-Bus session
// with the Secret Service (run it under scripts/with-keyring.sh).
//   node first_status.mjs KEYLOFT_INVOKE [RUNS] [DELAY_MS]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [invoke, runsText = '5', delayText = '500'] = process.argv.slice(2);
const runs = Number(runsText);
const delayMs = Number(delayText);
const home = mkdtempSync(join(tmpdir(), 'keyloft-first-status-'));

function oneRun() {
  return new Promise((resolve, reject) => {
    const child = spawn(invoke, [], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), SENTRY_DSN: '' },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let asked;
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (asked === undefined || !output.includes('\n')) return;
      const seconds = Number(process.hrtime.bigint() - asked) / 1e9;
      child.stdin.end();
      if (!/^ok\t\{"initialized":(true|false),"unlocked":false,"trusted_device":(true|false)\}/.test(output)) {
        reject(new Error(`unexpected reply: ${output}`));
      } else {
        resolve(seconds);
      }
    });
    child.on('error', reject);
    setTimeout(() => {
      asked = process.hrtime.bigint();
      child.stdin.write('workspace_status\t{}\n');
    }, delayMs);
  });
}

try {
  await oneRun();  // creates the data folder and its database, untimed
  const seconds = [];
  for (let i = 0; i < runs; i++) seconds.push(await oneRun());
  seconds.sort((a, b) => a - b);
  console.log(JSON.stringify({ seconds: seconds[Math.floor(seconds.length / 2)], delay_ms: delayMs }));
} finally {
  rmSync(home, { recursive: true, force: true });
}
