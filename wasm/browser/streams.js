// The browser test page for InflateStream: fetches streams the project's writer made (zlib, gzip
// members, raw deflate) and pipes each response body through InflateStream in its format, as a
// page would with the platform's DecompressionStream; checks each output's length and Adler-32
// against the manifest. The result goes to window.testResult for the test runner.
import { InflateStream, engineInfo, init } from '/pkg/index.js';

const params = new URLSearchParams(location.search);
const FORMAT = { zlib: 'deflate', gzip: 'gzip', raw: 'deflate-raw' };
const STREAMS = ['pixels-mixed', 'gzip-members', 'raw-pixels', 'text-dynamic'];

function adler32(a, b, bytes) {
  for (let i = 0; i < bytes.length; i += 1) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return [a, b];
}

async function decode(entry, format) {
  const response = await fetch(`/streams/${entry.stream}`);
  let sums = [1, 0];
  let bytes = 0;
  for await (const chunk of response.body.pipeThrough(new InflateStream(format))) {
    sums = adler32(sums[0], sums[1], chunk);
    bytes += chunk.length;
  }
  return { bytes, adler32: ((sums[1] << 16) | sums[0]) >>> 0 };
}

async function run() {
  await init(params.has('simd') ? { simd: params.get('simd') === '1' } : {});
  const manifest = await (await fetch('/streams/manifest.json')).json();
  const expected = await Promise.all(STREAMS.map(async (name) => {
    const entry = manifest.streams.find((s) => s.name === name);
    const size = (await (await fetch(`/streams/${entry.output}`)).arrayBuffer()).byteLength;
    return { entry, size };
  }));
  const results = [];
  for (const { entry, size } of expected) {
    const formats = entry.framing === 'raw' ? ['deflate-raw'] : [FORMAT[entry.framing], 'auto'];
    for (const format of formats) {
      const got = await decode(entry, format);
      results.push({ name: entry.name, format, ok: got.bytes === size && got.adler32 === entry.adler32,
        bytes: got.bytes, expected: size });
    }
  }
  // Gzip data through "deflate" fails with the hint, after no output.
  let hint = '';
  try {
    await decode(manifest.streams.find((s) => s.name === 'gzip-text'), 'deflate');
  } catch (error) {
    hint = String(error.message);
  }
  const hinted = hint.startsWith('incorrent header check: the data starts with 1F 8B');
  const ok = results.every((r) => r.ok) && hinted;
  document.getElementById('status').textContent = results.map((r) =>
    `${r.ok ? 'ok' : 'MISMATCH'} ${r.name} through InflateStream("${r.format}"): ${r.bytes} bytes`).join('\n') +
    `\n${hinted ? 'ok' : 'MISSING'} gzip through "deflate": ${hint}`;
  return { ok, results, hint, simd: engineInfo().simd, streams: results.length };
}

run().then(
  (result) => { window.testResult = result; },
  (error) => { window.testResult = { ok: false, error: String(error && error.stack || error) }; },
);
