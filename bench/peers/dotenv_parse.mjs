// Times dotenv's parse on one file, read once: prints the median seconds of
// RUNS timed rounds, each parsing the text enough times to last a while.
//   node dotenv_parse.mjs FILE [RUNS]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const dotenv = require('dotenv');

const [file, runsText = '5'] = process.argv.slice(2);
const text = readFileSync(file);
const runs = Number(runsText);

// Warm-up, so the optimising compiler has run before anything is timed.
for (let i = 0; i < 20; i++) dotenv.parse(text);

const perParse = [];
const rounds = 20;
for (let r = 0; r < runs; r++) {
  const start = process.hrtime.bigint();
  let keys = 0;
  for (let i = 0; i < rounds; i++) keys += Object.keys(dotenv.parse(text)).length;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (keys === 0) throw new Error('dotenv parsed no keys');
  perParse.push(seconds / rounds);
}
perParse.sort((a, b) => a - b);
console.log(JSON.stringify({ seconds: perParse[Math.floor(perParse.length / 2)], bytes: text.length }));
