// Checkpoints: Inflater.checkpoint() writes at every block boundary the bytes the C++ library's
// Checkpoint::serialise() writes there (checkpoints.json, from the native writer), and each of
// those C++-made checkpoints, restored, decodes the rest of the stream to the same output and
// end; damaged, foreign or misapplied checkpoints are refused with a clear error.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import {
  concat, crc32, engineModule, file, framebuffer, orvz, sameBytes, split, storedStream, streamsDir, withGrowth,
} from './support.mjs';

const { Inflater, OrvzlibError, Result } = orvz;
const engine = engineModule.loadedEngine();

const kinds = JSON.parse(readFileSync(join(streamsDir, 'checkpoints.json'), 'utf8')).kinds.map((k) => {
  const all = file(k.points);
  const points = [];
  for (let at = 0, i = 0; i < k.sizes.length; at += k.sizes[i], i += 1) points.push(all.subarray(at, at + k.sizes[i]));
  return { ...k, bytes: file(k.stream), expected: file(k.output), dict: k.dictionary ? file(k.dictionary) : undefined,
    points };
});
const kind = (name) => kinds.find((k) => k.name === name);

const equal = (a, b) => a !== null && b !== null && a.length === b.length && a.every((x, i) => x === b[i]);

// Pushes the pieces, draining after each, and takes a checkpoint at every boundary the decoding
// stops at (once per position), after those given. Returns the output and the checkpoints.
function decodeTakingCheckpoints(inflater, pieces, points = []) {
  const output = [];
  const take = () => {
    for (;;) {
      output.push(inflater.read());
      const c = inflater.checkpoint();
      assert.equal(c !== null, inflater.atBlockBoundary);
      if (c !== null && !equal(c, points.at(-1) ?? null)) points.push(c);
      if (inflater.pending === 0 || inflater.ended) return;
    }
  };
  for (const piece of pieces) {
    inflater.push(piece);
    take();
  }
  take();
  return { output: concat(output), points };
}

// Everything a resumed decode must end with: the whole stream's totals, its end checked.
function assertEnd(inflater, k) {
  assert.ok(inflater.ended);
  assert.equal(inflater.pending, 0);
  assert.equal(inflater.totalIn, k.totalIn);
  assert.equal(inflater.totalOut, k.expected.length);
  assert.equal(inflater.members, k.members);
}

// The little-endian fields of a checkpoint's copy, its CRC-32 made to fit again.
function rewritten(point, change) {
  const bytes = point.slice();
  const view = new DataView(bytes.buffer);
  change(view, bytes);
  view.setUint32(bytes.length - 4, crc32(bytes.subarray(0, bytes.length - 4)), true);
  return bytes;
}

describe('checkpoints at every block boundary', () => {
  for (const k of kinds) {
    test(`${k.name}: the same bytes as the C++ library's, in any split of the input`, () => {
      for (const pieces of [[k.bytes], split(k.bytes, 'random', 3, 3000)]) {
        const inflater = new Inflater({ framing: k.framing, dictionary: k.dict, stopAtBlocks: true, inputChunk: 4096 });
        const { output, points } = decodeTakingCheckpoints(inflater, pieces);
        sameBytes(output, k.expected);
        assertEnd(inflater, k);
        assert.equal(points.length, k.points.length);
        points.forEach((p, i) => sameBytes(p, k.points[i]));
        inflater.free();
      }
    });

    test(`${k.name}: each C++-made checkpoint restored gives the rest, the same later checkpoints and the end`, () => {
      k.points.forEach((point, i) => {
        // The checkpoint's own framing, or auto for zlib and gzip.
        const framing = k.framing === 'raw' || i % 2 ? k.framing : 'auto';
        const inflater = new Inflater({ framing, stopAtBlocks: true });
        const info = inflater.restore(point);
        const bits = Number(new DataView(point.buffer, point.byteOffset).getBigUint64(20, true));
        assert.deepEqual(info, { framing: k.framing, inputOffset: Math.floor(bits / 8), bitPosition: bits,
          totalOut: Number(new DataView(point.buffer, point.byteOffset).getBigUint64(28, true)),
          members: Number(new DataView(point.buffer, point.byteOffset).getBigUint64(36, true)) });
        assert.equal(inflater.totalIn, info.inputOffset);
        assert.equal(inflater.totalOut, info.totalOut);
        // Before any input the stream stands at the restored point itself.
        const restored = inflater.checkpoint();
        sameBytes(restored, point);
        // A byte at a time first, so that the byte holding the first bit may come alone.
        const rest = k.bytes.subarray(info.inputOffset);
        const pieces = [...split(rest.subarray(0, 40), 1), ...split(rest.subarray(40), 'random', i + 1, 4000)];
        const { output, points } = decodeTakingCheckpoints(inflater, pieces, [restored]);
        sameBytes(output, k.expected.subarray(info.totalOut));
        assertEnd(inflater, k);
        assert.equal(points.length, k.points.length - i);
        points.forEach((p, j) => sameBytes(p, k.points[i + j]));
        inflater.free();
      });
    });
  }

  test('a zlib stream with a preset dictionary: a checkpoint at its first block, the dictionary as history', () => {
    const k = kind('zlib with dictionary');
    // The C++ library's first: past the header and dictionary identifier (6 bytes), before any
    // output, the check that of no data yet.
    const first = new DataView(k.points[0].buffer, k.points[0].byteOffset, k.points[0].length);
    assert.equal(first.getUint16(10, true), k.dict.length);
    assert.equal(first.getUint32(12, true), 1);
    assert.equal(first.getBigUint64(20, true), 48n);
    assert.equal(first.getBigUint64(28, true), 0n);
    sameBytes(k.points[0].subarray(44, 44 + k.dict.length), k.dict);
    // The dictionary given as an option, or by setDictionary() once asked for: the same stop.
    for (const given of ['option', 'setDictionary']) {
      const inflater = new Inflater({ dictionary: given === 'option' ? k.dict : undefined, stopAtBlocks: true });
      inflater.push(k.bytes);
      assert.equal(inflater.read().length, 0, given);
      if (given === 'setDictionary') {
        assert.ok(inflater.needsDictionary);
        inflater.setDictionary(k.dict);
      }
      assert.ok(inflater.atBlockBoundary, given);
      sameBytes(inflater.checkpoint(), k.points[0]);
      const rest = [];
      do rest.push(inflater.read()); while (!inflater.ended);
      sameBytes(concat(rest), k.expected);
      inflater.free();
    }
  });

  test('without stopAtBlocks one call decodes the whole stream; checkpoint() is null past the last boundary', () => {
    const k = kind('mixed');
    const inflater = new Inflater();
    inflater.push(k.bytes);
    sameBytes(inflater.read(), k.expected);
    assert.equal(inflater.checkpoint(), null);
    assert.equal(inflater.atBlockBoundary, false);
    inflater.stopAtBlocks = true;
    inflater.reset();
    assert.equal(inflater.stopAtBlocks, true);
    inflater.push(k.bytes);
    assert.ok(inflater.read().length < k.expected.length);
    sameBytes(inflater.checkpoint(), k.points[0]);
    inflater.free();
  });

  test('a restored stream goes on past its gzip member into the next ones', () => {
    const k = kind('gzip, three members');
    // The first checkpoint inside the second member.
    const i = k.points.findIndex((p) => new DataView(p.buffer, p.byteOffset).getBigUint64(36, true) === 1n);
    assert.ok(i > 0);
    const inflater = new Inflater({ framing: 'gzip' });
    const { inputOffset, totalOut, members } = inflater.restore(k.points[i]);
    assert.equal(members, 1);
    inflater.push(k.bytes.subarray(inputOffset));
    sameBytes(inflater.read(), k.expected.subarray(totalOut));
    assertEnd(inflater, k);
    inflater.free();
  });
});

describe('damaged and misapplied checkpoints', () => {
  const k = kind('dynamic');
  const good = k.points[3]; // with history
  const n = good.length;
  const foreign = 'not recognised: the data does not start with ORVZCKPT';
  const cut = (length, makes) => `cut short or run on: ${length} bytes where its history length makes ${makes}; ` +
    'use the whole checkpoint as it was saved';
  const damaged = 'damaged: its check value does not match its bytes; take the checkpoint again';
  const odd = 'holds values no decoder reports; take the checkpoint again';
  const cases = [
    ['nothing', new Uint8Array(0), foreign],
    ['another magic', rewritten(good, (v) => v.setUint8(7, 0x58)), foreign],
    ['version 2', rewritten(good, (v) => v.setUint8(8, 2)),
      'format version 2 is not one this library reads (it reads version 1); take the checkpoint again with this library'],
    ['cut inside the fields', good.subarray(0, 20), cut(20, 48)],
    ['cut by a byte', good.subarray(0, n - 1), cut(n - 1, n)],
    ['a byte run on', concat([good, new Uint8Array(1)]), cut(n + 1, n)],
    ['a history byte changed', good.map((b, i) => (i === 100 ? b ^ 1 : b)), damaged],
    ['its check value changed', good.map((b, i) => (i === n - 1 ? b ^ 0x80 : b)), damaged],
    ['framing 3', rewritten(good, (v) => v.setUint8(9, 3)), odd],
    ['zlib with a member count', rewritten(good, (v) => v.setBigUint64(36, 1n, true)), odd],
    ['zlib with a member length', rewritten(good, (v) => v.setUint32(16, 5, true)), odd],
    ['raw with a check value', rewritten(kind('raw').points[2], (v) => v.setUint32(12, 1, true)), odd],
    ['32769 bytes of history', rewritten(concat([good.subarray(0, 44), new Uint8Array(32769 + 4)]),
      (v) => v.setUint16(10, 32769, true)), odd],
    ['a position past 2^53', rewritten(good, (v) => v.setBigUint64(20, 1n << 60n, true)),
      'holds a position or count past 2^53, more than JavaScript numbers hold exactly'],
  ];

  test('bytes that are not an intact checkpoint: a data error saying what is wrong; the inflater stays fresh', () => {
    const inflater = new Inflater();
    for (const [what, bytes, message] of cases) {
      assert.throws(() => inflater.restore(bytes), (error) => {
        assert.ok(error instanceof OrvzlibError, what);
        assert.equal(error.code, Result.DATA_ERROR, what);
        assert.equal(error.message, `checkpoint ${message}`, what);
        return true;
      });
    }
    assert.throws(() => inflater.restore('checkpoint'), TypeError);
    const { inputOffset, totalOut } = inflater.restore(good);
    inflater.push(k.bytes.subarray(inputOffset));
    sameBytes(inflater.read(), k.expected.subarray(totalOut));
    assertEnd(inflater, k);
    inflater.free();
  });

  test('another framing, or an inflater that has begun: a stream error; reset() makes it fresh', () => {
    const gzip = kind('gzip, three members').points[2];
    const raw = kind('raw').points[2];
    const refusals = [
      ['zlib', gzip, 'the checkpoint is of a gzip stream and this inflater reads zlib: restore it into an Inflater with framing "gzip" or "auto"'],
      ['raw', good, 'the checkpoint is of a zlib stream and this inflater reads raw: restore it into an Inflater with framing "zlib" or "auto"'],
      ['auto', raw, 'the checkpoint is of a raw stream and this inflater reads auto: restore it into an Inflater with framing "raw"'],
    ];
    for (const [framing, point, message] of refusals) {
      const inflater = new Inflater({ framing });
      assert.throws(() => inflater.restore(point), { code: Result.STREAM_ERROR, message });
      inflater.free();
    }
    const begun = 'restore() takes an inflater just made or reset, before any input: call reset() first';
    const inflater = new Inflater();
    inflater.push(k.bytes.subarray(0, 10));
    assert.throws(() => inflater.restore(good), { code: Result.STREAM_ERROR, message: begun });
    inflater.reset();
    const { inputOffset, totalOut } = inflater.restore(good);
    assert.throws(() => inflater.restore(good), { code: Result.STREAM_ERROR, message: begun });
    inflater.push(k.bytes.subarray(inputOffset));
    sameBytes(inflater.read(), k.expected.subarray(totalOut));
    inflater.free();
  });

  test('a raw inflater given a dictionary at the start takes a checkpoint all the same', () => {
    const r = kind('raw with dictionary');
    const inflater = new Inflater({ framing: 'raw', dictionary: r.dict });
    const { inputOffset, totalOut } = inflater.restore(r.points[5]);
    inflater.push(r.bytes.subarray(inputOffset));
    sameBytes(inflater.read(), r.expected.subarray(totalOut));
    assertEnd(inflater, r);
    inflater.free();
  });

  // Changed and serialised afresh, a checkpoint passes its own check: the trailer catches it.
  const altered = [
    ['zlib: history changed', k, good, (v, b) => b.subarray(44, n - 4).forEach((x, i, h) => { h[i] = x ^ 0x20; }),
      'incorrect data check'],
    ['zlib: Adler-32 changed', k, good, (v) => v.setUint32(12, v.getUint32(12, true) ^ 1, true),
      'incorrect data check'],
    ['gzip: CRC-32 changed', kind('gzip, three members'), kind('gzip, three members').points[3],
      (v) => v.setUint32(12, v.getUint32(12, true) ^ 1, true), 'incorrect data check'],
    ['gzip: member length changed', kind('gzip, three members'), kind('gzip, three members').points[3],
      (v) => v.setUint32(16, v.getUint32(16, true) + 1, true), 'incorrect length check'],
  ];
  for (const [what, stream, point, change, message] of altered) {
    test(`${what}: restored, it decodes to the trailer, which refuses it`, () => {
      const inflater = new Inflater();
      const { inputOffset } = inflater.restore(rewritten(point, change));
      inflater.push(stream.bytes.subarray(inputOffset));
      assert.throws(() => { while (!inflater.ended && inflater.read().length > 0); },
        { code: Result.DATA_ERROR, message });
      inflater.free();
    });
  }

  test('a position moved by a bit: decoding fails with an error, never a crash', () => {
    for (const delta of [1n, -1n, 8n]) {
      const inflater = new Inflater();
      const moved = rewritten(good, (v) => v.setBigUint64(20, v.getBigUint64(20, true) + delta, true));
      const { inputOffset } = inflater.restore(moved);
      inflater.push(k.bytes.subarray(inputOffset));
      assert.throws(() => { while (!inflater.ended && inflater.read().length > 0); }, OrvzlibError);
      inflater.free();
    }
  });
});

describe('checkpoints and module memory', () => {
  const k = kind('fixed');

  test('taken and restored while memory grows at every allocation, from a view of module memory', () => {
    // The checkpoint as the output of a stored stream, read as a view of module memory.
    const carrier = new Inflater();
    withGrowth(() => {
      const straight = new Inflater({ stopAtBlocks: true });
      const { points } = decodeTakingCheckpoints(straight, split(k.bytes, 'random', 5, 2000));
      points.forEach((p, i) => sameBytes(p, k.points[i]));
      straight.free();
      const inflater = new Inflater();
      carrier.push(storedStream(k.points[4]));
      // Handed over before any other call into the package: restore() copies it first.
      const view = carrier.readView(k.points[4].length);
      assert.equal(view.buffer, engine.memory.buffer);
      const { inputOffset, totalOut } = inflater.restore(view);
      inflater.push(k.bytes.subarray(inputOffset));
      sameBytes(inflater.read(), k.expected.subarray(totalOut));
      inflater.free();
    });
    carrier.free();
  });

  test('a window that cannot be allocated: a memory error, and the inflater restores once memory is there', () => {
    const inflater = new Inflater();
    engine.exports.orvz_fail_allocations_after(0);
    try {
      assert.throws(() => inflater.restore(k.points[4]), { code: Result.MEM_ERROR });
    } finally {
      engine.exports.orvz_fail_allocations_after(-1);
    }
    const { inputOffset, totalOut } = inflater.restore(k.points[4]);
    inflater.push(k.bytes.subarray(inputOffset));
    sameBytes(inflater.read(), k.expected.subarray(totalOut));
    assertEnd(inflater, k);
    inflater.free();
  });
});

describe('a recording player', () => {
  // A recorded connection: the framebuffer's rectangles, each its slice of a zlib stream that
  // ends with a sync flush; the server starts a new stream at the rectangle marked reset.
  const recording = file(framebuffer.stream);
  const screen = file(framebuffer.pixels);
  let at = 0;
  const rects = framebuffer.rects.map((r) => {
    const size = r.width * r.height * framebuffer.bytesPerPixel;
    at += size;
    return { ...r, pixels: screen.subarray(at - size, at) };
  });

  // A rectangle as the player decodes it: everything its slice gives, block by block.
  function play(inflater, bytes) {
    inflater.push(bytes);
    const parts = [];
    do parts.push(inflater.read()); while (inflater.pending > 0);
    return concat(parts);
  }

  test('keeps a checkpoint after every rectangle and seeks from each to the rest of its stream', () => {
    const inflater = new Inflater({ framing: 'zlib', stopAtBlocks: true });
    const keyframes = [];
    let streamStart = 0;
    for (const r of rects) {
      if (r.reset) {
        inflater.reset();
        streamStart = r.offset;
      }
      sameBytes(play(inflater, recording.subarray(r.offset, r.offset + r.length)), r.pixels);
      const state = inflater.checkpoint();
      assert.notEqual(state, null, 'a rectangle ends at a block boundary');
      keyframes.push({ state, streamStart });
    }
    inflater.free();

    keyframes.forEach(({ state, streamStart: start }, k) => {
      if (k + 1 === rects.length || rects[k + 1].reset) return; // the next rectangle starts a stream
      const seeker = new Inflater({ framing: 'zlib', stopAtBlocks: true });
      const { inputOffset } = seeker.restore(state);
      const next = rects[k + 1];
      assert.ok(start + inputOffset <= next.offset);
      // The recording's bytes of this stream from the checkpoint on, then each later rectangle.
      sameBytes(play(seeker, recording.subarray(start + inputOffset, next.offset + next.length)), next.pixels);
      for (const r of rects.slice(k + 2)) {
        if (r.reset) break;
        sameBytes(play(seeker, recording.subarray(r.offset, r.offset + r.length)), r.pixels);
      }
      seeker.free();
    });
  });
});
