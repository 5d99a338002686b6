// The framings beyond zlib: gzip members that follow one another (also when the next one has not
// arrived yet), raw deflate with a dictionary given up front, the default `auto`, and the hint a
// zlib-only decoder gives when it meets gzip data.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { concat, entry, orvz, sameBytes } from './support.mjs';

const { Inflater, Result, VncInflator, decompress } = orvz;

const GZIP_HINT = /^incorrent header check: the data starts with 1F 8B, a gzip header, but this decoder reads zlib streams only; /;

describe('gzip members', () => {
  const text = entry('gzip-text');
  const members = entry('gzip-members');

  test('a member that ends with the input: ended until the next member arrives, then decoded', () => {
    for (const framing of ['gzip', 'auto']) {
      const inflater = new Inflater({ framing });
      inflater.push(text.bytes);
      const first = inflater.read();
      sameBytes(first, text.expected);
      assert.ok(inflater.ended);
      inflater.push(text.bytes.subarray(0, 1)); // 1F alone may begin a member
      assert.ok(inflater.ended);
      assert.equal(inflater.read().length, 0);
      inflater.push(text.bytes.subarray(1));
      assert.equal(inflater.ended, false);
      sameBytes(inflater.read(), text.expected);
      assert.ok(inflater.ended);
      assert.equal(inflater.pending, 0);
      assert.equal(inflater.totalIn, 2 * text.bytes.length);
      assert.equal(inflater.totalOut, 2 * text.expected.length);
      inflater.free();
    }
  });

  test('several members in one push, read in small pieces', () => {
    const inflater = new Inflater({ framing: 'gzip', outputChunk: 333 });
    inflater.push(members.bytes);
    const got = [];
    for (let piece; (piece = inflater.read(5000)).length > 0;) got.push(piece);
    sameBytes(concat(got), members.expected);
    assert.ok(inflater.ended);
    inflater.free();
  });

  test('after a zlib stream, 1F 8B is not a member: it stays pending and decompress() refuses it', () => {
    const z = entry('source-fixed');
    const stream = concat([z.bytes, text.bytes.subarray(0, 10)]);
    const inflater = new Inflater();
    inflater.push(stream);
    sameBytes(inflater.read(), z.expected);
    assert.ok(inflater.ended);
    assert.equal(inflater.pending, 10);
    inflater.free();
    assert.throws(() => decompress(stream, Infinity), { code: Result.DATA_ERROR, message: 'bytes after the end of the stream' });
  });
});

describe('raw deflate', () => {
  const e = entry('raw-dictionary');

  test('the dictionary is set before the first input, and again after reset()', () => {
    const inflater = new Inflater({ framing: 'raw', dictionary: e.dict });
    assert.equal(inflater.framing, 'raw');
    for (let round = 0; round < 2; round += 1) {
      inflater.push(e.bytes);
      sameBytes(inflater.read(), e.expected);
      assert.ok(inflater.ended);
      inflater.reset();
    }
    inflater.push(e.bytes.subarray(0, 10));
    inflater.read();
    assert.throws(() => inflater.setDictionary(e.dict), { code: Result.STREAM_ERROR,
      message: 'a raw stream takes its dictionary only before its first input is decoded' });
    inflater.free();
    sameBytes(decompress(e.bytes, Infinity, { framing: 'raw', dictionary: e.dict }), e.expected);
  });

  test('without its framing named, raw data is not a zlib stream', () => {
    assert.throws(() => decompress(entry('raw-pixels').bytes, Infinity), { code: Result.DATA_ERROR });
  });
});

describe('framing option', () => {
  test('auto is the default; unknown names are refused', () => {
    const inflater = new Inflater();
    assert.equal(inflater.framing, 'auto');
    inflater.free();
    for (const bad of ['gz', 'deflate', 'ZLIB', 3]) {
      assert.throws(() => new Inflater({ framing: bad }), TypeError);
      assert.throws(() => decompress(new Uint8Array(0), 1, { framing: bad }), TypeError);
    }
  });

  test('gzip data in a zlib-only decoder: the header error says it is gzip and what reads it', () => {
    const g = entry('gzip-text');
    const inflater = new Inflater({ framing: 'zlib' });
    inflater.push(g.bytes);
    assert.throws(() => inflater.read(), (error) => error.code === Result.DATA_ERROR && GZIP_HINT.test(error.message) &&
      error.message.endsWith('read it with framing "gzip" or "auto"'));
    inflater.free();
    assert.throws(() => decompress(g.bytes, Infinity, { framing: 'zlib' }), { message: GZIP_HINT });
    const inflator = new VncInflator();
    inflator.setInput(g.bytes);
    assert.throws(() => inflator.inflate(100), (error) => GZIP_HINT.test(error.message) && /VNC/.test(error.message));
    inflator.free();
    // Other zlib header faults and other framings keep the engine's message as it is.
    assert.throws(() => decompress(entry('header-check').bytes, 10, { framing: 'zlib' }), { message: 'incorrent header check' });
    assert.throws(() => decompress(new Uint8Array([0x1f, 0x8b, 7]), 10, { framing: 'gzip' }),
      { message: 'unknown compression method' });
  });
});
