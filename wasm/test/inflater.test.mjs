// The streaming Inflater's other duties: preset dictionaries, resynchronisation, reset, free(),
// memory errors, input larger than module memory, and the garbage-collection safety net.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

import { concat, engineModule, entry, orvz, sameBytes, split, storedStream } from './support.mjs';

const { Inflater, OrvzlibError, Result } = orvz;
const engine = engineModule.loadedEngine();

function withFailingAllocations(count, body) {
  engine.exports.orvz_fail_allocations_after(count);
  try {
    body();
  } finally {
    engine.exports.orvz_fail_allocations_after(-1);
  }
}

describe('preset dictionary', () => {
  const e = entry('dictionary');

  test('the stream stops for it, refuses a wrong one and goes on with the right one', () => {
    const inflater = new Inflater();
    inflater.push(e.bytes);
    assert.equal(inflater.read().length, 0);
    assert.ok(inflater.needsDictionary);
    assert.equal(inflater.dictionaryId, e.dictionaryId);
    assert.equal(inflater.totalIn, 6); // header and identifier
    for (const wrong of [new Uint8Array(0), e.dict.subarray(0, 4999), e.dict.map((b) => b ^ 1)]) {
      assert.throws(() => inflater.setDictionary(wrong),
        { code: Result.DATA_ERROR, message: 'the dictionary is not the one the stream needs' });
      assert.ok(inflater.needsDictionary);
    }
    inflater.setDictionary(e.dict);
    assert.equal(inflater.needsDictionary, false);
    assert.equal(inflater.dictionaryId, 0);
    sameBytes(inflater.read(), e.expected);
    assert.ok(inflater.ended);
    inflater.free();
  });

  test('given up front, it is supplied when the stream asks, in any split', () => {
    for (const size of [1, 5, 'random']) {
      const inflater = new Inflater({ dictionary: e.dict });
      const got = [];
      for (const piece of split(e.bytes, size, 2, 300)) {
        inflater.push(piece);
        got.push(inflater.read());
      }
      sameBytes(concat(got), e.expected);
      assert.ok(inflater.ended);
      inflater.free();
    }
  });

  test('offered while none is awaited: a stream error, nothing changes', () => {
    const inflater = new Inflater();
    assert.throws(() => inflater.setDictionary(e.dict),
      { code: Result.STREAM_ERROR, message: 'the stream is not waiting for a dictionary' });
    const t = entry('text-dynamic');
    inflater.push(t.bytes);
    sameBytes(inflater.read(), t.expected);
    inflater.free();
  });
});

describe('sync', () => {
  const e = entry('resync');

  // Decodes the stream in pieces of `size`; after the data error, searches with sync() as each
  // later piece arrives, so the marker may straddle pieces. Returns the output and the error.
  function recover(size) {
    const inflater = new Inflater({ inputChunk: size === 1 ? 7 : undefined });
    const got = [];
    let fault = null;
    let searching = false;
    for (const piece of split(e.bytes, size, 6, 200)) {
      inflater.push(piece);
      if (searching) {
        if (!inflater.sync()) continue;
        searching = false;
        assert.equal(inflater.message, '');
      }
      try {
        got.push(inflater.read());
        got.push(inflater.read());
      } catch (error) {
        fault = error;
        assert.equal(inflater.message, e.message);
        searching = !inflater.sync();
        if (!searching) got.push(inflater.read());
      }
    }
    const result = { output: concat(got), fault, ended: inflater.ended, totalIn: inflater.totalIn };
    inflater.free();
    return result;
  }

  for (const size of [1, 3, 'random', e.bytes.length]) {
    test(`skips the damage to the next full-flush point (pieces of ${size})`, () => {
      const r = recover(size);
      assert.ok(r.fault instanceof OrvzlibError);
      assert.equal(r.fault.code, Result.DATA_ERROR);
      assert.equal(r.fault.message, 'invalid block type');
      sameBytes(r.output, e.expected);
      assert.ok(r.ended);
      assert.equal(r.totalIn, e.bytes.length);
    });
  }

  test('with nothing held it finds nothing and consumes nothing', () => {
    const inflater = new Inflater();
    assert.equal(inflater.sync(), false);
    assert.equal(inflater.totalIn, 0);
    inflater.push(new Uint8Array([1, 2, 3, 0, 0, 0xff]));
    assert.equal(inflater.sync(), false);
    assert.equal(inflater.pending, 0);
    assert.equal(inflater.totalIn, 6);
    inflater.push(new Uint8Array([0xff, 9]));
    assert.equal(inflater.sync(), true);
    assert.equal(inflater.pending, 1);
    inflater.free();
  });
});

describe('reset', () => {
  test('starts a new stream: held input dropped, totals from 0, an earlier error forgotten', () => {
    const text = entry('text-dynamic');
    const source = entry('source-fixed');
    const inflater = new Inflater();
    inflater.push(text.bytes.subarray(0, 1000));
    assert.ok(inflater.read().length > 0);
    inflater.push(text.bytes.subarray(1000, 2000));
    inflater.reset();
    assert.equal(inflater.pending, 0);
    assert.equal(inflater.totalIn, 0);
    assert.equal(inflater.totalOut, 0);
    inflater.push(source.bytes);
    sameBytes(inflater.read(), source.expected);

    inflater.reset();
    inflater.push(entry('block-type').bytes);
    assert.throws(() => inflater.read(), { code: Result.DATA_ERROR });
    assert.throws(() => inflater.read(), { code: Result.DATA_ERROR, message: 'invalid block type' });
    inflater.reset();
    assert.equal(inflater.message, '');
    inflater.push(text.bytes);
    sameBytes(inflater.read(), text.expected);
    inflater.free();
  });
});

describe('free', () => {
  test('every later call throws a stream error; free() again is harmless', () => {
    const inflater = new Inflater();
    inflater.push(entry('text-dynamic').bytes.subarray(0, 100));
    inflater.free();
    inflater.free();
    const calls = {
      push: () => inflater.push(new Uint8Array(1)),
      read: () => inflater.read(),
      readView: () => inflater.readView(10),
      inflateInto: () => inflater.inflateInto(new Uint8Array(10)),
      setDictionary: () => inflater.setDictionary(new Uint8Array(1)),
      sync: () => inflater.sync(),
      reset: () => inflater.reset(),
      message: () => inflater.message,
      dictionaryId: () => inflater.dictionaryId,
    };
    for (const [name, call] of Object.entries(calls)) {
      assert.throws(call, (error) => error instanceof OrvzlibError && error.code === Result.STREAM_ERROR &&
        error.message === 'the stream has been freed', name);
    }
  });
});

describe('memory errors', () => {
  const text = entry('text-dynamic');

  test('no memory for the stream state: the constructor throws', () => {
    withFailingAllocations(0, () => {
      assert.throws(() => new Inflater(), { code: Result.MEM_ERROR, message: 'insufficient memory' });
    });
  });

  for (const [label, allowed] of [['the window', 1], ['the table storage', 2]]) {
    test(`no memory for ${label}: a lasting memory error, then reset() recovers`, () => {
      let inflater;
      withFailingAllocations(allowed, () => {
        inflater = new Inflater();
        inflater.push(text.bytes);
        assert.throws(() => inflater.read(), { code: Result.MEM_ERROR, message: 'insufficient memory' });
        assert.throws(() => inflater.read(), { code: Result.MEM_ERROR });
      });
      inflater.reset();
      inflater.push(text.bytes);
      sameBytes(inflater.read(), text.expected);
      inflater.free();
    });
  }
});

describe('large input', () => {
  test('64 MiB pushed at once is staged in pieces: module memory stays small', () => {
    const data = new Uint8Array(64 << 20);
    for (let i = 0; i < data.length; i += 1) data[i] = (i * 7 + (i >> 13)) & 0xff;
    const stream = storedStream(data);
    const before = engine.memory.buffer.byteLength;
    const inflater = new Inflater();
    inflater.push(stream);
    stream.fill(0); // the caller may reuse its buffer at once
    const target = new Uint8Array(1 << 20);
    let total = 0;
    for (let n; (n = inflater.inflateInto(target)) > 0;) {
      for (let i = 0; i < n; i += 1) {
        if (target[i] !== data[total + i]) assert.fail(`byte ${total + i} differs`);
      }
      total += n;
    }
    assert.equal(total, data.length);
    assert.ok(inflater.ended);
    assert.ok(engine.memory.buffer.byteLength - before < 8 << 20,
      `module memory grew by ${engine.memory.buffer.byteLength - before} bytes`);
    inflater.free();
  });
});

describe('options', () => {
  test('chunk sizes must be whole numbers from 1 up', () => {
    for (const bad of [0, -1, 1.5, 2 ** 31, '4096']) {
      assert.throws(() => new Inflater({ inputChunk: bad }), RangeError);
      assert.throws(() => new Inflater({ outputChunk: bad }), RangeError);
    }
  });
});

describe('garbage-collection safety net', () => {
  test('streams dropped without free() give their module memory back', async () => {
    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc');
    const t = entry('text-dynamic');
    // Each dropped stream holds a state, a window, table storage and two 256 KiB areas.
    const round = () => {
      for (let i = 0; i < 100; i += 1) {
        const inflater = new Inflater();
        inflater.push(t.bytes.subarray(0, 5000));
        inflater.read();
      }
    };
    const settle = async () => {
      for (let i = 0; i < 5; i += 1) {
        gc();
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    };
    round();
    await settle();
    const after = engine.memory.buffer.byteLength;
    for (let i = 0; i < 5; i += 1) {
      round();
      await settle();
    }
    assert.equal(engine.memory.buffer.byteLength, after, 'module memory kept growing');
  });
});
