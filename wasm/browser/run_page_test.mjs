// Runs the framebuffer page and the InflateStream page in headless Chromium, served from
// 127.0.0.1, with the SIMD build and with the scalar build; checks each page's result and saves a
// screenshot of the framebuffer. Exits non-zero on failure; every step has a deadline and the
// whole run stops itself after 120 s.
//
//   node wasm/browser/run_page_test.mjs --package DIR --streams DIR [--screenshot FILE]
import { writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { Browser } from './chromium.mjs';
import { serve } from './server.mjs';

const { values } = parseArgs({ options: { package: { type: 'string' }, streams: { type: 'string' },
  screenshot: { type: 'string' } } });
if (!values.package || !values.streams) {
  console.error('usage: run_page_test.mjs --package DIR --streams DIR [--screenshot FILE]');
  process.exit(2);
}
const overall = setTimeout(() => {
  console.error('browser test: gave up after 120 s');
  process.exit(1);
}, 120000);

const here = dirname(fileURLToPath(import.meta.url));
const server = await serve({ '/pkg/': resolve(values.package), '/streams/': resolve(values.streams), '/page/': here });
let browser;
let failed = 0;
let passed = 0;
try {
  browser = await Browser.launch({ width: 684, height: 544 });
  for (const [label, query] of [['SIMD', '?simd=1'], ['scalar', '?simd=0']]) {
    await browser.goto(`${server.url}/page/framebuffer.html${query}`);
    const result = await browser.waitFor('window.testResult', 30000);
    if (result.ok && result.simd === (label === 'SIMD')) {
      passed += 1;
      console.log(`ok - ${label} build: ${result.rects} rectangles, ${result.bytes} bytes, Adler-32 ` +
        `0x${result.decoded.toString(16)} decoded and on the canvas, ${result.redrawn} redrawn after a seek ` +
        `(${result.ms.toFixed(1)} ms)`);
    } else {
      failed += 1;
      console.log(`not ok - ${label} build: ${JSON.stringify(result)}`);
    }
    if (label === 'SIMD' && values.screenshot) {
      writeFileSync(values.screenshot, await browser.screenshot());
      console.log(`screenshot: ${values.screenshot}`);
    }
    await browser.goto(`${server.url}/page/streams.html${query}`);
    const piped = await browser.waitFor('window.testResult', 30000);
    if (piped.ok && piped.simd === (label === 'SIMD')) {
      passed += 1;
      console.log(`ok - ${label} build: ${piped.streams} fetched streams piped through InflateStream ` +
        '(deflate, gzip, deflate-raw, auto), gzip through "deflate" refused with the hint');
    } else {
      failed += 1;
      console.log(`not ok - ${label} build, InflateStream: ${JSON.stringify(piped)}`);
    }
  }
} catch (error) {
  failed += 1;
  console.log(`not ok - ${error.message}`);
  if (browser) console.log(browser.logs.join('').slice(-3000));
} finally {
  await browser?.close();
  await server.close();
  clearTimeout(overall);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
