// Chromium side of the WebAssembly benchmark: serves the package, this folder and the corpus on
// 127.0.0.1, runs bench.html headless and prints its JSON. Stops itself after 20 minutes.
//
//   node wasm/bench/bench_browser.mjs PACKAGE_DIR CORPUS_DIR [MIN_MS]
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Browser } from '../browser/chromium.mjs';
import { serve } from '../browser/server.mjs';

const [packageDir, corpusDir, minMs = '300'] = process.argv.slice(2);
const overall = setTimeout(() => {
  console.error('browser benchmark: gave up after 20 minutes');
  process.exit(1);
}, 20 * 60 * 1000);
const here = dirname(fileURLToPath(import.meta.url));
const server = await serve({ '/pkg/': resolve(packageDir), '/corpus/': resolve(corpusDir), '/bench/': here });
const browser = await Browser.launch();
let status = 0;
try {
  await browser.goto(`${server.url}/bench/bench.html?minMs=${minMs}`);
  const result = await browser.waitFor('window.benchResult', 15 * 60 * 1000);
  if (result.error) throw new Error(result.error);
  console.log(JSON.stringify(result));
} catch (error) {
  console.error(`browser benchmark failed: ${error.message}\n${browser.logs.join('').slice(-3000)}`);
  status = 1;
} finally {
  await browser.close();
  await server.close();
  clearTimeout(overall);
}
process.exit(status);
