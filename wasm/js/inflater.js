// Inflater: one zlib stream fed with chunks as they arrive, decoded on demand.
//
// Compressed bytes are copied into a staging area in module memory as they are pushed; what does
// not fit waits in JavaScript memory, so input of any size is handled in pieces without growing
// the module. The engine writes output only into module memory: into an output area that is
// copied to the caller's array, or into a view area the caller reads in place.

import { OrvzlibError, Result } from './errors.js';
import { loadedEngine } from './module.js';

const DEFAULT_INPUT_CHUNK = 256 * 1024;
const DEFAULT_OUTPUT_CHUNK = 256 * 1024;
// Bytes offered to one engine call: far inside its 32-bit counts.
const MAX_CALL = 1 << 30;
const FREED = 'the stream has been freed';

/** Internal: lets the one-shot helper decode into module memory it owns. */
export const decodeAt = Symbol('orvzlib.decodeAt');

// What one stream owns in module memory. Kept apart from the Inflater so the safety net can
// release it after the Inflater itself is gone.
class Holdings {
  constructor(engine, stream) {
    this.engine = engine;
    this.stream = stream;
    this.input = 0;
    this.output = 0;
    this.view = 0;
  }

  release() {
    const { engine } = this;
    engine.exports.orvz_close(this.stream);
    engine.free(this.input);
    engine.free(this.output);
    engine.free(this.view);
    this.stream = this.input = this.output = this.view = 0;
  }
}

// The safety net for streams that are dropped without free(): their module memory is released
// when the garbage collector notices, which may be late or never. free() is the real release.
const unreleased = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry((holdings) => holdings.release())
  : null;

function chunkSize(value, fallback, name) {
  if (value === undefined) return fallback;
  if (!Number.isInteger(value) || value < 1 || value > MAX_CALL) {
    throw new RangeError(`orvzlib: ${name} must be an integer from 1 to ${MAX_CALL}`);
  }
  return value;
}

/** The bytes of a Uint8Array, another ArrayBuffer view or an ArrayBuffer, without copying. */
export function asBytes(data, what = 'input') {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError(`orvzlib: ${what} must be a Uint8Array, an ArrayBuffer view or an ArrayBuffer`);
}

function isCount(value) {
  return value === Infinity || (Number.isInteger(value) && value >= 0);
}

export class Inflater {
  #engine;
  #holdings;
  #inputCapacity;
  #outputCapacity;
  #viewCapacity = 0;
  #inStart = 0; // staged, unconsumed input is #holdings.input + [#inStart, #inEnd)
  #inEnd = 0;
  #queue = []; // input beyond the staging area, copied, oldest first
  #queued = 0;
  #dictionary;
  #ended = false;
  #needsDictionary = false;
  #totalIn = 0;
  #totalOut = 0;
  #failure = null; // an engine error met after output of the same call, thrown by the next call

  /**
   * Options: `dictionary` (supplied automatically when the stream asks for it), `inputChunk`
   * and `outputChunk` (bytes of module memory for staged input and for output copied out).
   */
  constructor(options = {}) {
    this.#engine = loadedEngine();
    this.#inputCapacity = chunkSize(options.inputChunk, DEFAULT_INPUT_CHUNK, 'inputChunk');
    this.#outputCapacity = chunkSize(options.outputChunk, DEFAULT_OUTPUT_CHUNK, 'outputChunk');
    this.#dictionary = options.dictionary === undefined ? undefined : asBytes(options.dictionary, 'dictionary');
    const stream = this.#engine.exports.orvz_open();
    if (stream === 0) throw this.#error(Result.MEM_ERROR);
    this.#holdings = new Holdings(this.#engine, stream);
    unreleased?.register(this, this.#holdings, this);
  }

  /** Compressed bytes not yet consumed by the engine. */
  get pending() {
    return this.#inEnd - this.#inStart + this.#queued;
  }

  /** True once the stream's trailer has been checked; later input is not decoded. */
  get ended() {
    return this.#ended;
  }

  /** True while the stream waits for setDictionary(). */
  get needsDictionary() {
    return this.#needsDictionary;
  }

  /** The Adler-32 of the dictionary the stream waits for, 0 while none is awaited. */
  get dictionaryId() {
    this.#live();
    return this.#needsDictionary ? this.#engine.exports.orvz_adler(this.#holdings.stream) >>> 0 : 0;
  }

  /** Compressed bytes consumed and bytes produced since construction or reset(). */
  get totalIn() {
    return this.#totalIn;
  }

  get totalOut() {
    return this.#totalOut;
  }

  /** The engine's text for the last format error, or "". */
  get message() {
    this.#live();
    return this.#engine.string(this.#engine.exports.orvz_message(this.#holdings.stream));
  }

  /** Holds more compressed bytes. They are copied: the caller may reuse its buffer at once. */
  push(chunk) {
    this.#live();
    let bytes = asBytes(chunk);
    if (this.#queued === 0) bytes = bytes.subarray(this.#stage(bytes));
    if (bytes.length > 0) {
      this.#queue.push(bytes.slice());
      this.#queued += bytes.length;
    }
  }

  /**
   * Decodes held input into target from its first byte, as far as input and target allow, and
   * returns the number of bytes written. Stops early at the stream's end or when a dictionary
   * is needed. Throws OrvzlibError on damaged data; bytes decoded before the fault are returned
   * first, and the next call throws.
   */
  inflateInto(target) {
    this.#live();
    this.#throwFailure();
    const bytes = asBytes(target, 'target');
    return this.#copyOut(bytes.length, (piece, at) => bytes.set(piece, at));
  }

  /** Decodes held input, at most maxBytes of output, into a new Uint8Array. */
  read(maxBytes = Infinity) {
    this.#live();
    this.#throwFailure();
    if (!isCount(maxBytes)) throw new RangeError('orvzlib: maxBytes must be a non-negative integer');
    const pieces = [];
    const total = this.#copyOut(maxBytes, (piece) => pieces.push(piece.slice()));
    if (pieces.length === 1) return pieces[0];
    const out = new Uint8Array(total);
    let at = 0;
    for (const piece of pieces) {
      out.set(piece, at);
      at += piece.length;
    }
    return out;
  }

  /**
   * Decodes held input, at most maxBytes of output, into module memory and returns a view of it
   * without copying. The view is valid until the next call on this stream, or until module
   * memory grows (it then reads as empty).
   */
  readView(maxBytes) {
    this.#live();
    this.#throwFailure();
    if (!Number.isInteger(maxBytes) || maxBytes < 0 || maxBytes > MAX_CALL) {
      throw new RangeError(`orvzlib: maxBytes must be an integer from 0 to ${MAX_CALL}`);
    }
    if (this.#viewCapacity < maxBytes) {
      this.#engine.free(this.#holdings.view);
      this.#holdings.view = 0;
      this.#viewCapacity = 0;
      this.#holdings.view = this.#engine.malloc(maxBytes);
      this.#viewCapacity = maxBytes;
    }
    const address = this.#holdings.view;
    const got = this.#decode(address, maxBytes);
    return new Uint8Array(this.#engine.memory.buffer, address, got);
  }

  /** Supplies the preset dictionary the stream asked for; throws if it is not that one. */
  setDictionary(dictionary) {
    this.#live();
    const bytes = asBytes(dictionary, 'dictionary');
    const engine = this.#engine;
    const address = engine.malloc(bytes.length);
    let result;
    try {
      engine.bytes().set(bytes, address);
      result = engine.exports.orvz_set_dictionary(this.#holdings.stream, address, bytes.length);
    } finally {
      engine.free(address);
    }
    if (result === Result.OK) {
      this.#needsDictionary = false;
      return;
    }
    if (result === Result.DATA_ERROR) {
      throw new OrvzlibError(result, 'the dictionary is not the one the stream needs');
    }
    if (result === Result.STREAM_ERROR) {
      throw new OrvzlibError(result, 'the stream is not waiting for a dictionary');
    }
    throw this.#error(result);
  }

  /**
   * Skips held input up to and including the next full-flush marker (00 00 FF FF), so that a
   * damaged stream goes on at the following block. Returns true when the marker was found
   * (decoding may resume, the rest of the input is kept); false when all held input was searched
   * in vain (the search goes on with the next push() and sync()).
   */
  sync() {
    this.#live();
    const exports = this.#engine.exports;
    for (;;) {
      this.#stage();
      const offered = this.#inEnd - this.#inStart;
      const result = exports.orvz_sync(this.#holdings.stream, this.#holdings.input + this.#inStart, offered);
      this.#consumed(offered - exports.orvz_avail_in(this.#holdings.stream));
      if (result === Result.OK) {
        this.#ended = false;
        this.#needsDictionary = false;
        this.#failure = null;
        return true;
      }
      if (result === Result.BUF_ERROR) return false;
      if (result !== Result.DATA_ERROR) throw this.#error(result);
      if (this.#queued === 0) return false;
    }
  }

  /** Starts a new stream on the same memory; held input is dropped, the totals start at 0. */
  reset() {
    this.#live();
    this.#engine.exports.orvz_reset(this.#holdings.stream);
    this.#inStart = this.#inEnd = 0;
    this.#queue = [];
    this.#queued = 0;
    this.#ended = false;
    this.#needsDictionary = false;
    this.#failure = null;
    this.#totalIn = this.#totalOut = 0;
  }

  /** Releases the stream's module memory. Every later call but free() throws. */
  free() {
    if (this.#holdings === null) return;
    unreleased?.unregister(this);
    this.#holdings.release();
    this.#holdings = null;
    this.#queue = [];
    this.#queued = 0;
  }

  /** Internal: decodes at most length bytes into module memory at address. */
  [decodeAt](address, length) {
    this.#live();
    this.#throwFailure();
    return this.#decode(address, length);
  }

  #live() {
    if (this.#holdings === null) throw new OrvzlibError(Result.STREAM_ERROR, FREED);
  }

  #throwFailure() {
    const failure = this.#failure;
    if (failure !== null) {
      this.#failure = null;
      throw failure;
    }
  }

  #error(code) {
    let text = '';
    if (code === Result.DATA_ERROR && this.#holdings) {
      text = this.#engine.string(this.#engine.exports.orvz_message(this.#holdings.stream));
    }
    return new OrvzlibError(code, text || this.#engine.resultText(code));
  }

  // Decodes at most maxBytes through the output area, handing each piece to take(view, offset)
  // before the next overwrites it. Returns the bytes decoded.
  #copyOut(maxBytes, take) {
    if (this.#holdings.output === 0) this.#holdings.output = this.#engine.malloc(this.#outputCapacity);
    const output = this.#holdings.output;
    let total = 0;
    while (total < maxBytes) {
      const want = Math.min(maxBytes - total, this.#outputCapacity);
      const got = this.#decode(output, want);
      if (got > 0) take(this.#engine.bytes().subarray(output, output + got), total);
      total += got;
      if (got < want) break;
    }
    return total;
  }

  // Copies as much of bytes (or else of the queue) into the staging area as fits, moving the
  // unconsumed rest to its front first when that makes room. Returns the bytes taken from bytes.
  #stage(bytes) {
    const holdings = this.#holdings;
    if (holdings.input === 0) holdings.input = this.#engine.malloc(this.#inputCapacity);
    const capacity = this.#inputCapacity;
    const source = bytes ?? this.#queue[0];
    if (source === undefined || this.#inEnd === capacity && this.#inStart === 0) return 0;
    let memory = this.#engine.bytes();
    if (this.#inStart > 0 && capacity - this.#inEnd < capacity / 2) {
      memory.copyWithin(holdings.input, holdings.input + this.#inStart, holdings.input + this.#inEnd);
      this.#inEnd -= this.#inStart;
      this.#inStart = 0;
    }
    if (bytes !== undefined) {
      const n = Math.min(bytes.length, capacity - this.#inEnd);
      memory.set(bytes.subarray(0, n), holdings.input + this.#inEnd);
      this.#inEnd += n;
      return n;
    }
    while (this.#queue.length > 0 && this.#inEnd < capacity) {
      const piece = this.#queue[0];
      const n = Math.min(piece.length, capacity - this.#inEnd);
      memory = this.#engine.bytes();
      memory.set(piece.subarray(0, n), holdings.input + this.#inEnd);
      this.#inEnd += n;
      this.#queued -= n;
      if (n === piece.length) this.#queue.shift();
      else this.#queue[0] = piece.subarray(n);
    }
    return 0;
  }

  #consumed(n) {
    this.#inStart += n;
    this.#totalIn += n;
    if (this.#inStart === this.#inEnd) this.#inStart = this.#inEnd = 0;
  }

  // Decodes into module memory [address, address + length) and returns the bytes written; stops
  // when that is full, the held input runs out, the stream ends or a dictionary is missing.
  #decode(address, length) {
    const exports = this.#engine.exports;
    let produced = 0;
    while (produced < length) {
      if (this.#queued > 0) this.#stage();
      const offered = this.#inEnd - this.#inStart;
      const room = Math.min(length - produced, MAX_CALL);
      const stream = this.#holdings.stream;
      const result = exports.orvz_inflate(stream, this.#holdings.input + this.#inStart, offered,
        address + produced, room, 0);
      this.#consumed(offered - exports.orvz_avail_in(stream));
      const made = room - exports.orvz_avail_out(stream);
      produced += made;
      this.#totalOut += made;
      switch (result) {
        case Result.OK:
          if (this.pending === 0) return produced;
          break;
        case Result.BUF_ERROR:
          return produced;
        case Result.STREAM_END:
          this.#ended = true;
          return produced;
        case Result.NEED_DICT:
          this.#needsDictionary = true;
          if (this.#dictionary === undefined) return produced;
          this.setDictionary(this.#dictionary);
          break;
        default:
          // The engine keeps the error: later calls meet it again at once.
          if (produced === 0) throw this.#error(result);
          this.#failure = this.#error(result);
          return produced;
      }
    }
    return produced;
  }
}
