// The module's Adler-32 (the SIMD version in the SIMD build; stored blocks take its copying
// form) checked through stream trailers and the copied bytes:
// stored streams written here from RFC 1950/1951 with the trailer computed by the tests' own
// Adler-32, at every short length, around the 5552-byte reduction points, from unaligned output
// positions and on all-0xFF data (the largest sums).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { adler32, orvz, random, sameBytes } from './support.mjs';

const { Inflater, Result } = orvz;

// Header 78 01, a first stored block of `offset` bytes (so the checked data starts unaligned in
// the output), a final stored block of the rest, and the trailer `check`.
function storedStream(data, offset, check) {
  const out = [0x78, 0x01];
  const block = (piece, final) => {
    out.push(final ? 1 : 0, piece.length & 0xff, piece.length >> 8, ~piece.length & 0xff, (~piece.length >> 8) & 0xff);
    for (const b of piece) out.push(b);
  };
  block(data.subarray(0, offset), false);
  for (let at = offset; at < data.length || at === offset; at += 65535) {
    const end = Math.min(data.length, at + 65535);
    block(data.subarray(at, end), end === data.length);
    if (end === data.length) break;
  }
  out.push(check >>> 24, (check >>> 16) & 0xff, (check >>> 8) & 0xff, check & 0xff);
  return new Uint8Array(out);
}

// True when the stream decodes to data and ends; false for a refused trailer.
function decodes(stream, data) {
  const inflater = new Inflater();
  inflater.push(stream);
  try {
    const out = inflater.read();
    sameBytes(out, data);
    return inflater.ended;
  } catch (error) {
    if (error.code === Result.DATA_ERROR && error.message === 'incorrect data check') return false;
    throw error;
  } finally {
    inflater.free();
  }
}

const next = random(7);
const bytes = (n, fill) => Uint8Array.from({ length: n }, () => (fill === undefined ? next(256) : fill));

describe('Adler-32 in the module', () => {
  const lengths = [];
  for (let n = 0; n <= 300; n += 1) lengths.push(n);
  for (const k of [1, 2, 3, 12]) for (const d of [-33, -1, 0, 1, 31]) lengths.push(5552 * k + d);

  for (const fill of [undefined, 0xff]) {
    test(`${fill === undefined ? 'random' : 'all-0xFF'} data: every trailer accepted, every wrong one refused`, () => {
      for (const n of lengths) {
        for (const offset of [0, 1, 3, 7]) {
          if (offset > n) continue;
          const data = bytes(n, fill);
          const check = adler32(data);
          assert.ok(decodes(storedStream(data, offset, check), data), `length ${n}, offset ${offset}`);
          assert.equal(decodes(storedStream(data, offset, (check ^ 1) >>> 0), data), false, `length ${n}, offset ${offset}`);
        }
      }
    });
  }
});
