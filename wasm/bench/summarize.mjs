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
  const s = (sides[side][name] ??= { engine: [], decode: [], copy: [] });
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
      if (parts[0] === 'BM_Decode' && parts[2] === 'fast') add('native', parts[1], 'engine', b.bytes_per_second);
      if (parts[0] === 'BM_Memcpy') add('native', parts[1], 'copy', b.bytes_per_second);
    }
  } else {
    about[match[1]] = `${data.runtime}, ${data.simd ? 'SIMD' : 'scalar'} module`;
    for (const r of data.results) {
      add(match[1], r.name, 'engine', r.engine);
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
console.log('MB/s = 10^6 decompressed bytes per second. native: one call into a waiting output area (BM_Decode, fast');
console.log('loop). Node and Chromium "view": a reused Inflater decoding into module memory (readView), the same work;');
console.log('"new array": decompress(), which also allocates and fills a new Uint8Array for every stream.');
console.log('copy: memcpy (native) or Uint8Array set() (JS) of the output size.\n');
console.log('| stream | native MB/s | Node view MB/s | Chromium view MB/s | Chromium new array MB/s | Node / native | ' +
  'Chromium / native | Chromium new array / native | native / memcpy | Chromium view / set() |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
const kinds = ['engine', 'decode'];
const totals = {}; // side.kind -> [streams, seconds per MB summed]
for (const name of names) {
  const m = {};
  for (const side of Object.keys(sides)) {
    const s = sides[side][name];
    m[side] = { engine: s && median(s.engine), decode: s && median(s.decode), copy: s && median(s.copy) };
    for (const kind of kinds) {
      if (!m[side][kind]) continue;
      const t = (totals[`${side}.${kind}`] ??= [0, 0]);
      t[0] += 1e6;
      t[1] += 1e6 / m[side][kind];
    }
  }
  console.log(`| ${name} | ${mb(m.native.engine)} | ${mb(m.node.engine)} | ${mb(m.chromium.engine)} | ` +
    `${mb(m.chromium.decode)} | ${ratio(m.node.engine, m.native.engine)} | ${ratio(m.chromium.engine, m.native.engine)} | ` +
    `${ratio(m.chromium.decode, m.native.engine)} | ${ratio(m.native.engine, m.native.copy)} | ` +
    `${ratio(m.chromium.engine, m.chromium.copy)} |`);
}
// Equal weight per stream: the harmonic mean of the streams' rates.
const all = (key) => (totals[key] && totals[key][1] ? totals[key][0] / totals[key][1] : undefined);
console.log(`| **all (harmonic mean)** | ${mb(all('native.engine'))} | ${mb(all('node.engine'))} | ` +
  `${mb(all('chromium.engine'))} | ${mb(all('chromium.decode'))} | ${ratio(all('node.engine'), all('native.engine'))} | ` +
  `${ratio(all('chromium.engine'), all('native.engine'))} | ${ratio(all('chromium.decode'), all('native.engine'))} | | |`);
