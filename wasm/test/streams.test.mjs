// Every stream the native writer made (zlib, gzip and raw deflate), decoded whole and in every
// kind of split, through the one-shot decompress() and the streaming Inflater; errors carry the
// engine's code and message. Zlib and gzip streams are read in the default framing (auto) and
// in their own; raw deflate cannot be told apart, so it is always named.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { adler32, concat, entry, manifest, orvz, sameBytes, split, withGrowth } from './support.mjs';

const { Inflater, OrvzlibError, Result, decompress } = orvz;

const decodable = manifest.streams.filter((s) => !s.error);
const failing = manifest.streams.filter((s) => s.error && !s.resync);

// Feeds the pieces one push at a time and drains the output after each, in one of three ways,
// with module memory growing at every allocation when `growth` is set. Returns the output and
// the error that stopped the decode, if any.
function stream(e, way) {
  return way.growth ? withGrowth(() => decodeStream(e, way)) : decodeStream(e, way);
}

// The framing option that reads the stream: none (auto) unless it is raw or the way names it.
function framingFor(e, named = false) {
  return named || e.framing === 'raw' ? e.framing : undefined;
}

function decodeStream(e, { pieces, out, room, inputChunk, outputChunk, named }) {
  const inflater = new Inflater({ dictionary: e.dict, inputChunk, outputChunk, framing: framingFor(e, named) });
  const got = [];
  let error = null;
  const drain = () => {
    for (;;) {
      let n;
      if (out === 'read') {
        const b = inflater.read();
        got.push(b);
        n = b.length;
        if (n === 0) return;
        continue;
      }
      if (out === 'view') {
        const v = inflater.readView(room);
        got.push(v.slice());
        n = v.length;
      } else {
        const target = new Uint8Array(room);
        n = inflater.inflateInto(target);
        got.push(target.subarray(0, n));
      }
      if (n < room) return;
    }
  };
  try {
    for (const piece of pieces) {
      inflater.push(piece);
      drain();
    }
    drain();
    drain(); // a fault met after output is thrown by the call after it
  } catch (caught) {
    error = caught;
  }
  const result = { output: concat(got), error, ended: inflater.ended, pending: inflater.pending,
    totalIn: inflater.totalIn, totalOut: inflater.totalOut };
  inflater.free();
  return result;
}

// Input splits and output modes; small staging areas make the module-side pieces end anywhere.
function ways(e) {
  const small = e.bytes.length <= 50000;
  const list = [
    { label: 'whole input, read()', pieces: [e.bytes], out: 'read' },
    { label: `whole input, read(), framing '${e.framing}' named`, pieces: [e.bytes], out: 'read', named: true },
    { label: 'random pieces, inflateInto 4096', pieces: split(e.bytes, 'random', 3), out: 'into', room: 4096 },
    { label: 'random pieces, readView 65536', pieces: split(e.bytes, 'random', 4), out: 'view', room: 65536 },
    { label: 'whole input, 1-byte staging, inflateInto 7', pieces: [e.bytes], out: 'into', room: 7,
      inputChunk: 1, outputChunk: 3 },
    { label: 'random pieces, 13-byte staging, read()', pieces: split(e.bytes, 'random', 5, 40), out: 'read',
      inputChunk: 13, outputChunk: 1000 },
    { label: 'random pieces, readView 4096, memory growing at every allocation', pieces: split(e.bytes, 'random', 6),
      out: 'view', room: 4096, growth: true },
    { label: 'random pieces, read(), memory growing at every allocation', pieces: split(e.bytes, 'random', 7),
      out: 'read', outputChunk: 5000, growth: true },
  ];
  if (small) {
    list.push({ label: '1-byte pieces, inflateInto 1', pieces: split(e.bytes, 1), out: 'into', room: 1 });
    list.push({ label: '1-byte pieces, readView 5', pieces: split(e.bytes, 1), out: 'view', room: 5 });
  }
  return list;
}

describe('decompress', () => {
  for (const s of decodable) {
    test(`${s.name}: ${s.what}`, () => {
      const e = entry(s.name);
      for (const named of [false, true]) {
        const out = decompress(e.bytes, e.expected.length, { dictionary: e.dict, framing: framingFor(e, named) });
        sameBytes(out, e.expected);
        assert.equal(adler32(out), e.adler32);
      }
    });
  }

  for (const s of failing) {
    test(`${s.name}: ${s.what} -> ${s.error} "${s.message}"`, () => {
      const e = entry(s.name);
      assert.throws(() => decompress(e.bytes, 1 << 20, { framing: framingFor(e) }), (error) => {
        assert.ok(error instanceof OrvzlibError);
        assert.ok(error instanceof Error);
        assert.equal(error.name, 'OrvzlibError');
        assert.equal(error.code, Result[s.error]);
        assert.equal(error.codeName, s.error);
        assert.equal(error.message, s.message);
        return true;
      });
    });
  }

  test('output one byte over the limit is refused; exactly the limit is accepted', () => {
    const e = entry('text-dynamic');
    sameBytes(decompress(e.bytes, e.expected.length), e.expected);
    assert.throws(() => decompress(e.bytes, e.expected.length - 1),
      { code: Result.BUF_ERROR, message: `output exceeds the limit of ${e.expected.length - 1} bytes` });
    assert.throws(() => decompress(entry('runs-dynamic').bytes, 0), { code: Result.BUF_ERROR });
    assert.equal(decompress(entry('empty').bytes, 0).length, 0);
  });

  test('a preset dictionary: missing, wrong, right', () => {
    const e = entry('dictionary');
    assert.throws(() => decompress(e.bytes, 1 << 20),
      { code: Result.NEED_DICT, message: 'the stream needs a preset dictionary' });
    assert.throws(() => decompress(e.bytes, 1 << 20, { dictionary: e.dict.subarray(1) }),
      { code: Result.NEED_DICT, message: 'the dictionary is not the one the stream needs' });
    sameBytes(decompress(e.bytes, 1 << 20, { dictionary: e.dict }), e.expected);
  });

  test('accepts ArrayBuffers and other views; rejects what is not bytes', () => {
    const e = entry('source-fixed');
    const copy = e.bytes.slice();
    sameBytes(decompress(copy.buffer, Infinity), e.expected);
    sameBytes(decompress(new DataView(copy.buffer), Infinity), e.expected);
    assert.throws(() => decompress('x\u0001', 10), TypeError);
    assert.throws(() => decompress(copy, -1), RangeError);
    assert.throws(() => decompress(copy, 1.5), RangeError);
  });
});

describe('Inflater in every split', () => {
  for (const s of decodable) {
    const e = entry(s.name);
    for (const way of ways(e)) {
      test(`${s.name}: ${way.label}`, () => {
        const r = stream(e, way);
        assert.equal(r.error, null, r.error?.message);
        sameBytes(r.output, e.expected);
        assert.ok(r.ended);
        assert.equal(r.pending, 0);
        assert.equal(r.totalIn, e.bytes.length);
        assert.equal(r.totalOut, e.expected.length);
      });
    }
  }

  // A stream never fails for bytes after its end: they wait in `pending`.
  for (const s of failing.filter((f) => f.error === 'DATA_ERROR' && f.message !== 'bytes after the end of the stream')) {
    const e = entry(s.name);
    for (const way of ways(e)) {
      test(`${s.name}: ${way.label} -> "${s.message}" after the bytes before the fault`, () => {
        const r = stream(e, way);
        assert.ok(r.error instanceof OrvzlibError, 'no error');
        assert.equal(r.error.code, Result.DATA_ERROR);
        assert.equal(r.error.message, s.message);
        sameBytes(r.output, e.expected);
      });
    }
  }

  test('a truncated stream just waits for more input; bytes after the end stay unconsumed', () => {
    const t = entry('truncated');
    const r = stream(t, { pieces: split(t.bytes, 'random', 9), out: 'read' });
    assert.equal(r.error, null);
    assert.equal(r.ended, false);
    sameBytes(r.output, t.expected);

    for (const [name, after] of [['trailing', 2], ['gzip-trailing', 3]]) {
      const trailing = entry(name);
      const inflater = new Inflater();
      inflater.push(trailing.bytes);
      sameBytes(inflater.read(), trailing.expected);
      assert.ok(inflater.ended);
      assert.equal(inflater.pending, after);
      assert.equal(inflater.read().length, 0);
      inflater.free();
    }
  });
});
