// Folds the rounds of the WebAssembly benchmark into one table: per stream the median over the
// rounds of each side's MB/s, and the ratios that matter.
//
//   node wasm/bench/summarize.mjs ROUND_DIR
// ROUND_DIR holds native-N.json (Google Benchmark), node-N.json and chromium-N.json.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const median = (values) => {
  const v = values.filter((x) => x !== undefined).sort((a, b) => a - b);
  if (v.length === 0) return undefined;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// side -> stream -> { decode: [B/s per round], copy: [...] }; plus each side's description.
const sides = { native: {}, node: {}, chromium: {} };
const about = {};
const add = (side, name, kind, value) => {
  const s = (sides[side][name] ??= { decode: [], copy: [] });
  s[kind].push(value);
};
let rounds = 0;
for (const file of readdirSync(dir).sort()) {
  const match = file.match(/^(native|node|chromium)-(\d+)\.json$/);
  if (!match) continue;
  rounds = Math.max(rounds, Number(match[2]));
  const data = JSON.parse(readFileSync(join(dir, file), 'utf8'));
  if (match[1] === 'native') {
    about.native = `native (${data.context.host_name}, ${data.context.num_cpus} CPUs)`;
    for (const b of data.benchmarks) {
      const parts = b.name.split('/');
      if (parts[0] === 'BM_Decode' && parts[2] === 'fast') add('native', parts[1], 'decode', b.bytes_per_second);
      if (parts[0] === 'BM_Memcpy') add('native', parts[1], 'copy', b.bytes_per_second);
    }
  } else {
    about[match[1]] = `${data.runtime}, ${data.simd ? 'SIMD' : 'scalar'} module`;
    for (const r of data.results) {
      add(match[1], r.name, 'decode', r.decode);
      add(match[1], r.name, 'copy', r.copy);
    }
  }
}

// The JavaScript sides ran only the folder's streams; the native benchmark adds its own.
const names = Object.keys(Object.keys(sides.node).length ? sides.node : sides.chromium);
const mb = (v) => (v === undefined ? '-' : (v / 1e6).toFixed(0));
const ratio = (a, b) => (a === undefined || !b ? '-' : (a / b).toFixed(a / b < 0.1 ? 3 : 2));
console.log(`Rounds: ${rounds}, interleaved (native, Node, Chromium in each); medians of the rounds.`);
for (const [side, text] of Object.entries(about)) console.log(`- ${side}: ${text}`);
console.log('MB/s = 10^6 decompressed bytes per second; copy = memcpy (native) or Uint8Array set() (JS) of the output size.\n');
console.log('| stream | native MB/s | Node MB/s | Chromium MB/s | Node / native | Chromium / native | native / memcpy | Node / set() | Chromium / set() |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|');
const totals = { native: [0, 0], node: [0, 0], chromium: [0, 0] }; // bytes, seconds
for (const name of names) {
  const m = {};
  for (const side of Object.keys(sides)) {
    const s = sides[side][name];
    m[side] = { decode: s && median(s.decode), copy: s && median(s.copy) };
  }
  console.log(`| ${name} | ${mb(m.native.decode)} | ${mb(m.node.decode)} | ${mb(m.chromium.decode)} | ` +
    `${ratio(m.node.decode, m.native.decode)} | ${ratio(m.chromium.decode, m.native.decode)} | ` +
    `${ratio(m.native.decode, m.native.copy)} | ${ratio(m.node.decode, m.node.copy)} | ` +
    `${ratio(m.chromium.decode, m.chromium.copy)} |`);
  for (const side of Object.keys(sides)) {
    if (m[side].decode) {
      totals[side][0] += 1e6;
      totals[side][1] += 1e6 / m[side].decode;
    }
  }
}
// Equal weight per stream: the harmonic mean of the streams' rates.
const overall = Object.fromEntries(Object.entries(totals).map(([k, [b, s]]) => [k, s ? b / s : undefined]));
console.log(`| **all (harmonic mean)** | ${mb(overall.native)} | ${mb(overall.node)} | ${mb(overall.chromium)} | ` +
  `${ratio(overall.node, overall.native)} | ${ratio(overall.chromium, overall.native)} | | | |`);
