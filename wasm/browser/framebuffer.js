// The browser test page: decodes a connection's rectangles with VncInflator into a canvas,
// as a viewer does, and checks the decoded bytes and the canvas against the expected checksum.
// The result goes to window.testResult for the test runner.
import { VncInflator, engineInfo, init } from '/pkg/index.js';

const params = new URLSearchParams(location.search);

function adler32(a, b, bytes) {
  for (let i = 0; i < bytes.length; i += 1) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return [a, b];
}

const hex = (v) => '0x' + (v >>> 0).toString(16).padStart(8, '0');

async function run() {
  await init(params.has('simd') ? { simd: params.get('simd') === '1' } : {});
  const meta = await (await fetch('/streams/framebuffer.json')).json();
  const stream = new Uint8Array(await (await fetch(`/streams/${meta.stream}`)).arrayBuffer());
  const canvas = document.getElementById('screen');
  canvas.width = meta.width;
  canvas.height = meta.height;
  const context = canvas.getContext('2d');

  const started = performance.now();
  const inflator = new VncInflator();
  let sums = [1, 0];
  let bytes = 0;
  for (const r of meta.rects) {
    if (r.reset) inflator.reset();
    inflator.setInput(stream.subarray(r.offset, r.offset + r.length));
    const pixels = inflator.inflate(r.width * r.height * meta.bytesPerPixel);
    sums = adler32(sums[0], sums[1], pixels);
    bytes += pixels.length;
    // The view is the inflator's own array, which the next rectangle reuses: ImageData copies it.
    context.putImageData(new ImageData(new Uint8ClampedArray(pixels), r.width, r.height), r.x, r.y);
  }
  inflator.free();
  const ms = performance.now() - started;
  const decoded = ((sums[1] << 16) | sums[0]) >>> 0;

  // What the canvas shows, read back rectangle by rectangle (opaque pixels read back exactly).
  let shown = [1, 0];
  for (const r of meta.rects) shown = adler32(shown[0], shown[1], context.getImageData(r.x, r.y, r.width, r.height).data);
  const onCanvas = ((shown[1] << 16) | shown[0]) >>> 0;

  const info = engineInfo();
  const ok = decoded === meta.adler32 && onCanvas === meta.adler32;
  const status = document.getElementById('status');
  status.className = ok ? 'pass' : 'fail';
  status.textContent = `${meta.rects.length} rectangles, ${bytes} bytes, ${meta.width}x${meta.height} RGBA, ` +
    `two zlib streams (reset at rectangle 13)\n` +
    `Adler-32 decoded ${hex(decoded)}, canvas ${hex(onCanvas)}, expected ${hex(meta.adler32)}: ` +
    `${ok ? 'match' : 'MISMATCH'}\n` +
    `engine ${info.version}, ${info.simd ? 'SIMD' : 'scalar'} build, ${navigator.userAgent.match(/Chrom\w+\/[\d.]+/)?.[0] ?? ''}`;
  return { ok, decoded, onCanvas, expected: meta.adler32, bytes, rects: meta.rects.length, simd: info.simd,
    version: info.version, ms };
}

run().then(
  (result) => { window.testResult = result; },
  (error) => { window.testResult = { ok: false, error: String(error && error.stack || error) }; },
);
