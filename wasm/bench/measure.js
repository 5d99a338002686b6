// Decode throughput of whole streams, shared by the Node benchmark and the browser page, two ways:
// `engine`, a reused Inflater decoding into module memory and handing out a view (how a viewer
// decodes, and what the native benchmark measures: one call into a waiting output area), and
// `decode`, decompress() returning a new array each time (allocating and copying it); next to a
// Uint8Array.prototype.set copy of the same size.

function adler32(bytes) {
  let a = 1;
  let b = 0;
  for (let i = 0; i < bytes.length;) {
    const end = Math.min(bytes.length, i + 3800);
    for (; i < end; i += 1) {
      a += bytes[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}

// Runs fn until minMs have passed (after one untimed run); bytes per second of `bytes` per run.
function rate(fn, bytes, minMs) {
  fn();
  let runs = 0;
  const start = performance.now();
  let now = start;
  do {
    fn();
    runs += 1;
    now = performance.now();
  } while (now - start < minMs);
  return (bytes * runs) / ((now - start) / 1000);
}

/**
 * streams: [{ name, bytes, size, adler32 }]. Each is decoded and checked once each way, then
 * timed. Returns [{ name, size, engine, decode, copy }] in bytes per second of output.
 */
export function measure(orvz, streams, minMs = 300) {
  const results = [];
  for (const s of streams) {
    const out = orvz.decompress(s.bytes, s.size);
    if (out.length !== s.size || adler32(out) !== s.adler32) throw new Error(`${s.name}: wrong output`);
    const inflater = new orvz.Inflater({ inputChunk: Math.min(s.bytes.length, 16 << 20) });
    const viewed = () => {
      inflater.reset();
      inflater.push(s.bytes);
      return inflater.readView(s.size);
    };
    const view = viewed();
    if (view.length !== s.size || adler32(view) !== s.adler32 || !inflater.ended) {
      throw new Error(`${s.name}: wrong output through a view`);
    }
    const engine = rate(viewed, s.size, minMs);
    inflater.free();
    const decode = rate(() => orvz.decompress(s.bytes, s.size), s.size, minMs);
    const source = out;
    const target = new Uint8Array(s.size);
    const copy = rate(() => target.set(source), s.size, minMs);
    results.push({ name: s.name, size: s.size, engine, decode, copy });
  }
  return results;
}

/** The streams of a corpus manifest ({ streams: [{ file, decompressed_bytes, adler32 }] }). */
export function corpusEntries(manifest) {
  return manifest.streams.map((s) => ({ name: s.file.replace(/\.[^.]*$/, ''), file: s.file,
    size: s.decompressed_bytes, adler32: parseInt(s.adler32, 16) >>> 0 }));
}
