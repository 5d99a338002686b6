// The VNC viewer adapter over a screen of rectangles: exactly one rectangle per inflate(), held
// input kept for the next ones, reset at the server's "reset stream" flag.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { adler32, concat, file, framebuffer, orvz, sameBytes } from './support.mjs';

const { OrvzlibError, Result, VncInflator } = orvz;
const stream = file(framebuffer.stream);
const pixels = file(framebuffer.pixels);
const rects = framebuffer.rects.map((r) => ({ ...r, size: r.width * r.height * framebuffer.bytesPerPixel,
  data: stream.subarray(r.offset, r.offset + r.length) }));

// The rectangles in groups that reach the viewer together (each group within one stream).
function groups(size) {
  const out = [];
  for (const r of rects) {
    const last = out.at(-1);
    if (!last || r.reset || last.length === size) out.push([r]);
    else last.push(r);
  }
  return out;
}

describe('VncInflator', () => {
  for (const size of [1, 3, 12]) {
    test(`rectangles arriving ${size} at a time decode to the screen's pixels`, () => {
      const inflator = new VncInflator();
      const got = [];
      for (const group of groups(size)) {
        if (group[0].reset) inflator.reset();
        inflator.setInput(concat(group.map((r) => r.data)));
        for (const r of group) got.push(inflator.inflate(r.size).slice());
      }
      const all = concat(got);
      sameBytes(all, pixels);
      assert.equal(adler32(all), framebuffer.adler32);
      inflator.free();
    });
  }

  test('a rectangle handed over in many small pieces, setInput(null) adding nothing', () => {
    const inflator = new VncInflator();
    const got = [];
    for (const r of rects) {
      if (r.reset) inflator.reset();
      for (let at = 0; at < r.data.length; at += 100) inflator.setInput(r.data.subarray(at, at + 100));
      inflator.setInput(null);
      got.push(inflator.inflate(r.size).slice());
    }
    sameBytes(concat(got), pixels);
    inflator.free();
  });

  test('input that ends inside a rectangle: BUF_ERROR saying how far it got', () => {
    const inflator = new VncInflator();
    inflator.setInput(rects[0].data.subarray(0, rects[0].data.length >> 1));
    assert.throws(() => inflator.inflate(rects[0].size), (error) => error instanceof OrvzlibError &&
      error.code === Result.BUF_ERROR && /^input ran out after \d+ of 12800 bytes$/.test(error.message));
    inflator.free();
  });

  test('damaged rectangle data: DATA_ERROR with the engine message', () => {
    const inflator = new VncInflator();
    inflator.setInput(rects[0].data);
    inflator.inflate(rects[0].size);
    inflator.setInput(new Uint8Array([0x07])); // a final block of type 3
    assert.throws(() => inflator.inflate(10), { code: Result.DATA_ERROR, message: 'invalid block type' });
    inflator.reset();
    inflator.setInput(rects[12].data);
    sameBytes(inflator.inflate(rects[12].size), pixels.subarray(12 * 12800, 13 * 12800));
    inflator.free();
  });

  test('a view stays valid until the next call and inflate(0) gives nothing', () => {
    const inflator = new VncInflator();
    inflator.setInput(concat(rects.slice(0, 2).map((r) => r.data)));
    const first = inflator.inflate(rects[0].size);
    sameBytes(first, pixels.subarray(0, 12800));
    assert.equal(inflator.inflate(0).length, 0);
    sameBytes(inflator.inflate(rects[1].size), pixels.subarray(12800, 25600));
    inflator.free();
    assert.throws(() => inflator.setInput(null), { code: Result.STREAM_ERROR });
    assert.throws(() => inflator.inflate(1), { code: Result.STREAM_ERROR });
  });
});
