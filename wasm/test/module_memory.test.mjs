// Module memory is shared by every stream and replaced whenever it grows, which any call that
// allocates may make it do. These tests make it grow in the middle of each call (a page before
// every allocation in the module), push views of module memory into other streams, and meet a
// data error exactly where an output area is full.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { concat, entry, orvz, sameBytes, split, storedStream, withGrowth } from './support.mjs';

const { Inflater, OrvzlibError, Result, VncInflator, decompress } = orvz;

// A stream written by hand from RFC 1950/1951 whose check value is wrong:
const TEN = new Uint8Array([
  0x78, 0x01, //                    zlib header: deflate, 32 KiB window; 0x7801 is a multiple of 31
  0x01, 0x0a, 0x00, 0xf5, 0xff, //  final stored block, LEN 10, NLEN its complement
  0x30, 0x31, 0x32, 0x33, 0x34, //  "01234"
  0x35, 0x36, 0x37, 0x38, 0x39, //  "56789"
  0x00, 0x00, 0x00, 0x00, //        Adler-32 0: wrong (the data's is 0x0ae3020e)
]);
const TEN_DATA = TEN.subarray(7, 17);

const isDataCheck = (error) => error instanceof OrvzlibError && error.code === Result.DATA_ERROR &&
  error.message === 'incorrect data check';

describe('memory growing in the middle of a call', () => {
  test('input ending inside a rectangle: the bytes decoded are kept and the next inflate() goes on', () => {
    const e = entry('text-dynamic');
    const cut = 300;
    const probe = new Inflater({ framing: 'zlib' });
    probe.push(e.bytes.subarray(0, cut));
    const partial = probe.read().length;
    probe.free();
    const rect = 4000;
    assert.ok(partial > 0 && partial < rect, `${partial} bytes from the first ${cut}`);
    withGrowth(() => {
      const inflator = new VncInflator();
      inflator.setInput(e.bytes.subarray(0, cut));
      assert.throws(() => inflator.inflate(rect),
        { code: Result.BUF_ERROR, message: `input ran out after ${partial} of ${rect} bytes` });
      assert.throws(() => inflator.inflate(rect),
        { code: Result.BUF_ERROR, message: `input ran out after ${partial} of ${rect} bytes` });
      inflator.setInput(e.bytes.subarray(cut));
      sameBytes(inflator.inflate(rect), e.expected.subarray(0, rect));
      sameBytes(inflator.inflate(rect), e.expected.subarray(rect, 2 * rect));
      inflator.free();
    });
  });

  test('a VncInflator rectangle stays intact through calls on other streams until its own next call', () => {
    const e = entry('text-dynamic');
    const other = entry('pixels-mixed');
    withGrowth(() => {
      const inflator = new VncInflator();
      inflator.setInput(e.bytes);
      const rect = inflator.inflate(50000);
      const second = new VncInflator();
      second.setInput(other.bytes);
      second.inflate(1 << 20);
      const stream = new Inflater();
      stream.push(other.bytes);
      stream.read();
      stream.free();
      decompress(other.bytes, Infinity);
      sameBytes(rect, e.expected.subarray(0, 50000));
      second.free();
      inflator.free();
    });
  });

  test('every decoding call, under growth at each allocation, gives the same bytes', () => {
    const d = entry('dictionary');
    const r = entry('resync');
    withGrowth(() => {
      sameBytes(decompress(d.bytes, Infinity, { dictionary: d.dict }), d.expected);
      const inflater = new Inflater();
      inflater.push(d.bytes);
      assert.equal(inflater.read().length, 0);
      inflater.setDictionary(d.dict);
      const target = new Uint8Array(d.expected.length);
      assert.equal(inflater.inflateInto(target), d.expected.length);
      sameBytes(target, d.expected);
      inflater.reset();
      inflater.push(r.bytes);
      assert.throws(() => { inflater.read(); inflater.read(); }, { code: Result.DATA_ERROR });
      assert.ok(inflater.sync());
      assert.ok(inflater.readView(1 << 20).length > 0);
      inflater.free();
    });
  });
});

describe('views of module memory', () => {
  // The text stream, itself stored in an outer stream: decoding the outer one with readView()
  // gives the inner stream as a view of module memory.
  const inner = entry('text-dynamic');
  const outer = storedStream(inner.bytes);
  const dict = entry('dictionary');
  const outerDict = storedStream(dict.dict);

  function viewOf(stream, length) {
    const source = new Inflater();
    source.push(stream);
    const view = source.readView(length);
    assert.equal(view.length, length);
    return { view, source };
  }

  test('pushed into another stream, set as a dictionary, decompressed: copied before memory grows', () => {
    withGrowth(() => {
      const big = new Inflater({ inputChunk: 32 << 20 });
      const small = new Inflater({ inputChunk: 100 });
      const vnc = new VncInflator();
      const needing = new Inflater();
      needing.push(dict.bytes);
      assert.equal(needing.read().length, 0);
      for (const [label, use] of [
        ['Inflater.push (32 MiB staging)', (view) => { big.push(view); sameBytes(big.read(), inner.expected); }],
        ['Inflater.push (100-byte staging)', (view) => { small.push(view); sameBytes(small.read(), inner.expected); }],
        ['VncInflator.setInput', (view) => {
          vnc.setInput(view);
          sameBytes(vnc.inflate(inner.expected.length), inner.expected);
        }],
        ['decompress', (view) => sameBytes(decompress(view, Infinity), inner.expected)],
      ]) {
        const { view, source } = viewOf(outer, inner.bytes.length);
        use(view);
        source.free();
        assert.ok(label);
      }
      const { view, source } = viewOf(outerDict, dict.dict.length);
      needing.setDictionary(view);
      sameBytes(needing.read(), dict.expected);
      source.free();
      const again = viewOf(outerDict, dict.dict.length);
      const given = new Inflater({ dictionary: again.view });
      again.source.free();
      given.push(dict.bytes);
      sameBytes(given.read(), dict.expected);
      for (const s of [big, small, vnc, needing, given]) s.free();
    });
  });

  test('a readView() view ended by another stream growing memory is refused, not read as empty', () => {
    const other = new Inflater();
    const { view, source } = viewOf(outer, 1000);
    withGrowth(() => other.push(new Uint8Array([0x78]))); // allocates the staging area
    assert.equal(view.length, 0);
    const ended = (error) => error instanceof TypeError && /ended/.test(error.message);
    assert.throws(() => other.push(view), ended);
    assert.throws(() => decompress(view, 10), ended);
    assert.throws(() => other.setDictionary(view), ended);
    assert.throws(() => source.inflateInto(source.readView(10)), TypeError);
    other.push(new Uint8Array(0)); // an empty array of the caller's is no view of module memory
    source.free();
    other.free();
  });
});

describe('a data error where the output area is full', () => {
  const cases = [];
  for (const outputChunk of [1, 5, 9, 10, 11, undefined]) {
    cases.push({ label: `read(), outputChunk ${outputChunk}`, options: { outputChunk },
      take: (inflater) => inflater.read() });
    cases.push({ label: `inflateInto 10, outputChunk ${outputChunk}`, options: { outputChunk },
      take: (inflater) => { const t = new Uint8Array(10); return t.subarray(0, inflater.inflateInto(t)); } });
    cases.push({ label: `inflateInto 4, outputChunk ${outputChunk}`, options: { outputChunk },
      take: (inflater) => { const t = new Uint8Array(4); return t.subarray(0, inflater.inflateInto(t)); } });
  }
  for (const room of [1, 5, 10, 11]) {
    cases.push({ label: `readView(${room})`, options: {}, take: (inflater) => inflater.readView(room).slice() });
  }

  for (const { label, options, take } of cases) {
    test(`${label}: the ten bytes come first, then the error`, () => {
      const inflater = new Inflater(options);
      inflater.push(TEN);
      const got = [];
      let error = null;
      for (let i = 0; i < 20 && error === null; i += 1) {
        try {
          got.push(take(inflater));
        } catch (caught) {
          error = caught;
        }
      }
      sameBytes(concat(got), TEN_DATA);
      assert.ok(isDataCheck(error), String(error));
      assert.equal(inflater.totalOut, 10);
      inflater.free();
    });
  }

  test('262,144 bytes and a wrong check value, default options: every byte, then the error', () => {
    const data = new Uint8Array(262144).map((_, i) => (i * 31 + (i >> 9)) & 0xff);
    const inflater = new Inflater();
    inflater.push(storedStream(data, 0));
    sameBytes(inflater.read(), data);
    assert.throws(() => inflater.read(), isDataCheck);
    inflater.free();
  });

  test('VncInflator: the rectangle, then the error on the next call', () => {
    const inflator = new VncInflator();
    inflator.setInput(TEN);
    sameBytes(inflator.inflate(10), TEN_DATA);
    assert.throws(() => inflator.inflate(1), isDataCheck);
    inflator.free();
  });
});

describe('pushes in any pieces', () => {
  test('1.5 MB pushed one byte at a time, then read: linear work, every byte', { timeout: 120000 }, () => {
    const data = new Uint8Array(1536 * 1024).map((_, i) => (i * 7 + (i >> 11)) & 0xff);
    const stream = storedStream(data);
    const inflater = new Inflater();
    for (let i = 0; i < stream.length; i += 1) inflater.push(stream.subarray(i, i + 1));
    assert.equal(inflater.pending, stream.length);
    sameBytes(inflater.read(), data);
    assert.ok(inflater.ended);
    inflater.free();
  });

  test('pieces of every size, with small reads in between, give the stream', () => {
    const e = entry('pixels-mixed');
    const inflater = new Inflater({ inputChunk: 4096 });
    const got = [];
    for (const piece of split(e.bytes, 'random', 11, 20000)) {
      inflater.push(piece);
      got.push(inflater.read(3000));
    }
    got.push(inflater.read());
    sameBytes(concat(got), e.expected);
    inflater.free();
  });
});
