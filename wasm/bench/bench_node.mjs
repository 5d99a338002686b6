// Node side of the WebAssembly benchmark: every corpus stream through decompress(), and a
// Uint8Array set() copy of the same size. Prints JSON.
//
//   node wasm/bench/bench_node.mjs PACKAGE_DIR CORPUS_DIR [MIN_MS]
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { corpusEntries, measure } from './measure.js';

const [packageDir, corpusDir, minMs = '300'] = process.argv.slice(2);
const orvz = await import(join(resolve(packageDir), 'index.js'));
await orvz.init();
const entries = corpusEntries(JSON.parse(readFileSync(join(corpusDir, 'manifest.json'), 'utf8')));
const streams = entries.map((e) => ({ ...e, bytes: new Uint8Array(readFileSync(join(corpusDir, e.file))) }));
const results = measure(orvz, streams, Number(minMs));
console.log(JSON.stringify({ runtime: `node ${process.version}`, simd: orvz.engineInfo().simd, results }));
