// InflateStream: a transform stream of bytes shaped like the platform's DecompressionStream
// (formats "deflate", "gzip", "deflate-raw", and "auto"), so that
//
//   const text = response.body.pipeThrough(new InflateStream('gzip'));
//
// works with the engine in place of the platform's decoder.
//
// It is a pair of streams over one Inflater, not a TransformStream with a transform callback:
// output is decoded only when the reader asks for it (a pull), so a small input that expands
// enormously never piles up in memory, and a fault is reported only after every byte decoded
// before it has been read. (A TransformStream that errors drops the chunks still queued.) A
// write completes once the reader has taken everything its bytes gave.

import { OrvzlibError, Result } from './errors.js';
import { gzipAdvice } from './framing.js';
import { Inflater } from './inflater.js';

// The platform's format names, and the package's own default, to the Inflater's framings.
const FORMATS = Object.freeze({ deflate: 'zlib', gzip: 'gzip', 'deflate-raw': 'raw', auto: 'auto' });
const DEFAULT_CHUNK = 64 * 1024;

export class InflateStream {
  #inflater; // null once the stream has finished, failed or been cancelled
  #chunk;
  #readable;
  #writable;
  #output; // the readable side's controller
  #input; // the writable side's controller
  #closing = false; // the writer closed: no more input comes
  #inputArrived = null; // wakes a pull waiting for input
  #write = null; // { resolve, reject } of the write waiting until its bytes are decoded
  #close = null; // { resolve, reject } of the close waiting for the end

  /**
   * format: "deflate" (zlib), "gzip", "deflate-raw" or "auto" (the default: gzip when the data
   * starts with 1F 8B, zlib otherwise). Options: `dictionary` (for a zlib stream that asks for
   * one, or the start of a raw stream), `chunkSize` (most bytes per output chunk, 64 KiB).
   */
  constructor(format = 'auto', options = {}) {
    if (typeof format !== 'string' || !Object.hasOwn(FORMATS, format)) {
      throw new TypeError(`orvzlib: the format must be "deflate", "gzip", "deflate-raw" or "auto", not ${String(format)}`);
    }
    const chunk = options.chunkSize ?? DEFAULT_CHUNK;
    if (!Number.isInteger(chunk) || chunk < 1) throw new RangeError('orvzlib: chunkSize must be a positive integer');
    this.#chunk = chunk;
    this.#inflater = new Inflater({ framing: FORMATS[format], dictionary: options.dictionary,
      [gzipAdvice]: 'use new InflateStream("gzip") or new InflateStream("auto")' });
    this.#readable = new ReadableStream({
      start: (controller) => { this.#output = controller; },
      pull: () => this.#pull(),
      cancel: (reason) => this.#stop(reason, 'readable'),
    }, { highWaterMark: 0 });
    this.#writable = new WritableStream({
      start: (controller) => { this.#input = controller; },
      write: (chunkIn) => this.#take(chunkIn),
      close: () => this.#finishInput(),
      abort: (reason) => this.#stop(reason, 'writable'),
    });
  }

  /** The decompressed bytes, as Uint8Array chunks. */
  get readable() {
    return this.#readable;
  }

  /** Where the compressed bytes go: any ArrayBuffer, typed array or DataView chunks. */
  get writable() {
    return this.#writable;
  }

  // The writer's chunk: held at once (copied), and the write completes when the reader has
  // taken what it gives.
  #take(chunk) {
    try {
      this.#inflater.push(chunk);
    } catch (error) {
      this.#fail(error);
      throw error;
    }
    return new Promise((resolve, reject) => {
      this.#write = { resolve, reject };
      this.#wake();
    });
  }

  #finishInput() {
    this.#closing = true;
    return new Promise((resolve, reject) => {
      this.#close = { resolve, reject };
      this.#wake();
    });
  }

  // One chunk for the reader, or the end, or the fault; waits for input when the held input
  // gives nothing more.
  async #pull() {
    while (this.#inflater !== null) {
      let bytes;
      try {
        bytes = this.#inflater.read(this.#chunk);
      } catch (error) {
        this.#fail(error);
        return;
      }
      if (bytes.length > 0) {
        this.#output.enqueue(bytes);
        return;
      }
      const fault = this.#stall();
      if (fault !== null) {
        this.#fail(fault);
        return;
      }
      if (this.#closing) {
        this.#end();
        return;
      }
      // Everything written so far is decoded: the writer may go on.
      this.#settle(this.#write, 'resolve');
      await new Promise((resolve) => { this.#inputArrived = resolve; });
    }
  }

  // Why decoding cannot go on with the input held, or null when more input (or the writer's
  // close, once the stream has ended) is all it needs.
  #stall() {
    const inflater = this.#inflater;
    if (inflater.needsDictionary) {
      return new OrvzlibError(Result.NEED_DICT, 'the stream needs a preset dictionary');
    }
    // One byte after the end may still begin another gzip member; two that do not, cannot.
    if (inflater.ended && (inflater.pending >= 2 || (this.#closing && inflater.pending > 0))) {
      return new OrvzlibError(Result.DATA_ERROR, 'bytes after the end of the stream');
    }
    if (this.#closing && !inflater.ended) return new OrvzlibError(Result.BUF_ERROR, 'incomplete stream');
    return null;
  }

  #wake() {
    const wake = this.#inputArrived;
    this.#inputArrived = null;
    wake?.();
  }

  #end() {
    this.#release();
    this.#output.close();
    this.#settle(this.#close, 'resolve');
  }

  #fail(error) {
    if (this.#inflater === null) return;
    this.#release();
    this.#output.error(error);
    this.#input.error(error);
    this.#settle(this.#write, 'reject', error);
    this.#settle(this.#close, 'reject', error);
  }

  // The reader cancelled or the writer aborted: the other side learns why.
  #stop(reason, side) {
    if (this.#inflater === null) return;
    this.#release();
    if (side === 'readable') this.#input.error(reason);
    else this.#output.error(reason);
    this.#settle(this.#write, 'reject', reason);
    this.#settle(this.#close, 'reject', reason);
  }

  #release() {
    this.#inflater.free();
    this.#inflater = null;
    this.#wake();
  }

  #settle(waiter, how, value) {
    if (waiter !== null) waiter[how](value);
    if (waiter === this.#write) this.#write = null;
    if (waiter === this.#close) this.#close = null;
  }
}
