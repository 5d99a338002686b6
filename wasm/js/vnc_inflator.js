// VncInflator: the inflater interface browser VNC viewers already call for their zlib-based
// encodings, so a viewer can swap the engine in with a few lines.
//
//   const inflator = new VncInflator();
//   inflator.setInput(compressedBytesOfThisRectangle);
//   const pixels = inflator.inflate(width * height * bytesPerPixel);
//
// One stream lives across every rectangle of a connection; reset() starts it afresh.

import { OrvzlibError, Result } from './errors.js';
import { Inflater } from './inflater.js';

const NOTHING = new Uint8Array(0);

export class VncInflator {
  #inflater;

  constructor() {
    this.#inflater = new Inflater();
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
   * held. Returns a view of module memory, valid until the next call on this inflator. Throws
   * OrvzlibError if the held input ends first (BUF_ERROR), the stream ends first (STREAM_END)
   * or the data is damaged (DATA_ERROR, with the engine's message).
   */
  inflate(expected) {
    const view = this.#inflater.readView(expected);
    if (view.length !== expected) {
      this.#inflater.read(0); // throws a data error met after part of the rectangle
      const ended = this.#inflater.ended;
      throw new OrvzlibError(ended ? Result.STREAM_END : Result.BUF_ERROR,
        `${ended ? 'the stream ended' : 'input ran out'} after ${view.length} of ${expected} bytes`);
    }
    return view;
  }

  /** Starts a new stream (the server's "reset stream" flag); held input is dropped. */
  reset() {
    this.#inflater.reset();
  }

  /** Releases the module memory; later calls throw. */
  free() {
    this.#inflater.free();
  }
}
