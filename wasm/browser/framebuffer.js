// The browser test page: decodes a connection's rectangles with VncInflator into a canvas,
// as a viewer does, then seeks as a recording player does (a checkpoint kept after one
// rectangle, restored into a new Inflater that redraws the rest of that stream on a cleared
// canvas), and checks the decoded bytes and the canvas against the expected checksum.
// The result goes to window.testResult for the test runner.
import { Inflater, VncInflator, engineInfo, init } from '/pkg/index.js';

const params = new URLSearchParams(location.search);

function adler32(a, b, bytes) {
  for (let i = 0; i < bytes.length; i += 1) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return [a, b];
}

const hex = (v) => '0x' + (v >>> 0).toString(16).padStart(8, '0');

// The rectangle the player keeps its checkpoint after; the seek redraws those after it up to the
// stream's reset.
const KEYFRAME_AT = 5;

// Everything a rectangle's slice gives, block by block, as a recording player decodes it.
function play(inflater, bytes) {
  inflater.push(bytes);
  const parts = [];
  do parts.push(inflater.read()); while (inflater.pending > 0);
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Records the first stream up to the keyframe, clears the rectangles after it, and redraws
// them from the checkpoint. Returns how many were redrawn.
function seek(meta, stream, context) {
  const recorder = new Inflater({ framing: 'zlib', stopAtBlocks: true });
  for (const r of meta.rects.slice(0, KEYFRAME_AT + 1)) play(recorder, stream.subarray(r.offset, r.offset + r.length));
  const saved = recorder.checkpoint();
  recorder.free();
  if (saved === null) throw new Error(`no block boundary after rectangle ${KEYFRAME_AT}`);
  const end = meta.rects.findIndex((r) => r.reset);
  const later = meta.rects.slice(KEYFRAME_AT + 1, end);
  for (const r of later) context.clearRect(r.x, r.y, r.width, r.height);
  const seeker = new Inflater({ framing: 'zlib', stopAtBlocks: true });
  let from = seeker.restore(saved).inputOffset; // the first stream starts at the recording's first byte
  for (const r of later) {
    const pixels = play(seeker, stream.subarray(from, r.offset + r.length));
    from = r.offset + r.length;
    context.putImageData(new ImageData(new Uint8ClampedArray(pixels.buffer), r.width, r.height), r.x, r.y);
  }
  seeker.free();
  return later.length;
}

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
  const redrawn = seek(meta, stream, context);

  // What the canvas shows, read back rectangle by rectangle (opaque pixels read back exactly).
  let shown = [1, 0];
  for (const r of meta.rects) shown = adler32(shown[0], shown[1], context.getImageData(r.x, r.y, r.width, r.height).data);
  const onCanvas = ((shown[1] << 16) | shown[0]) >>> 0;

  const info = engineInfo();
  const ok = decoded === meta.adler32 && onCanvas === meta.adler32 && redrawn > 0;
  const status = document.getElementById('status');
  status.className = ok ? 'pass' : 'fail';
  status.textContent = `${meta.rects.length} rectangles, ${bytes} bytes, ${meta.width}x${meta.height} RGBA, ` +
    `two zlib streams (reset at rectangle 13)\n` +
    `rectangles ${KEYFRAME_AT + 2} to ${KEYFRAME_AT + 1 + redrawn} redrawn by a seek: from the checkpoint kept after ` +
    `rectangle ${KEYFRAME_AT + 1}\n` +
    `Adler-32 decoded ${hex(decoded)}, canvas ${hex(onCanvas)}, expected ${hex(meta.adler32)}: ` +
    `${ok ? 'match' : 'MISMATCH'}\n` +
    `engine ${info.version}, ${info.simd ? 'SIMD' : 'scalar'} build, ${navigator.userAgent.match(/Chrom\w+\/[\d.]+/)?.[0] ?? ''}`;
  return { ok, decoded, onCanvas, expected: meta.adler32, bytes, rects: meta.rects.length, redrawn, simd: info.simd,
    version: info.version, ms };
}

run().then(
  (result) => { window.testResult = result; },
  (error) => { window.testResult = { ok: false, error: String(error && error.stack || error) }; },
);
