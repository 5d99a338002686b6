// VncInflator: the inflater interface browser VNC viewers already call for their zlib-based
// encodings, so a viewer can swap the engine in with a few lines.
//
//   const inflator = new VncInflator();
//   inflator.setInput(compressedBytesOfThisRectangle);
//   const pixels = inflator.inflate(width * height * bytesPerPixel);
//
// One stream lives across every rectangle of a connection; reset() starts it afresh. Each
// rectangle is decoded into the inflator's own JavaScript array, not into module memory: a view
// of module memory would end at the next call on any stream, and viewers keep a rectangle while
// they decode those of other streams.

import { OrvzlibError, Result } from './errors.js';
import { gzipAdvice } from './framing.js';
import { Inflater } from './inflater.js';

const NOTHING = new Uint8Array(0);

export class VncInflator {
  #inflater;
  #rect = NOTHING; // decoded bytes: [0, #given) handed out last, [#given, #held) not yet
  #held = 0;
  #given = 0;

  constructor() {
    // RFB's zlib encodings are zlib streams: gzip or raw data there is damage.
    this.#inflater = new Inflater({ framing: 'zlib',
      [gzipAdvice]: 'VNC zlib encodings carry zlib streams: for gzip data use Inflater or decompress()' });
  }

  /**
   * Hands over the compressed bytes that arrived for the next rectangles. They are added after
   * any input still held, which belongs to the same stream; null or undefined adds nothing.
   */
  setInput(data) {
    this.#inflater.push(data ?? NOTHING);
  }

  /**
   * Decodes exactly `expected` bytes, one rectangle, and stops there even if more input is
   * held. Returns a view of the inflator's own array, valid until the next call on this
   * inflator (calls on other streams leave it alone). Throws OrvzlibError if the held input
   * ends first (BUF_ERROR), the stream ends first (STREAM_END) or the data is damaged
   * (DATA_ERROR, with the engine's message). After BUF_ERROR the bytes decoded so far are kept:
   * setInput() with the rest and inflate() again gives the whole rectangle.
   */
  inflate(expected) {
    if (!Number.isInteger(expected) || expected < 0) {
      throw new RangeError('orvzlib: expected must be a non-negative integer');
    }
    this.#dropGiven();
    if (this.#rect.length < expected) {
      const larger = new Uint8Array(Math.max(expected, this.#rect.length * 2));
      larger.set(this.#rect.subarray(0, this.#held));
      this.#rect = larger;
    }
    if (this.#held < expected) this.#held += this.#inflater.inflateInto(this.#rect.subarray(this.#held, expected));
    if (this.#held < expected) {
      this.#inflater.read(0); // throws a data error met after part of the rectangle
      const ended = this.#inflater.ended;
      throw new OrvzlibError(ended ? Result.STREAM_END : Result.BUF_ERROR,
        `${ended ? 'the stream ended' : 'input ran out'} after ${this.#held} of ${expected} bytes`);
    }
    this.#given = expected;
    return this.#rect.subarray(0, expected);
  }

  /** Starts a new stream (the server's "reset stream" flag); held input is dropped. */
  reset() {
    this.#inflater.reset();
    this.#held = this.#given = 0;
  }

  /** Releases the module memory; later calls throw. */
  free() {
    this.#inflater.free();
    this.#rect = NOTHING;
    this.#held = this.#given = 0;
  }

  // The last rectangle handed out is no longer promised; bytes decoded past it move to the front.
  #dropGiven() {
    if (this.#given === 0) return;
    this.#rect.copyWithin(0, this.#given, this.#held);
    this.#held -= this.#given;
    this.#given = 0;
  }
}
