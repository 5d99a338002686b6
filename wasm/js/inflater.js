// Inflater: one stream (zlib, gzip members, raw deflate, or whichever of zlib and gzip it turns
// out to be) fed with chunks as they arrive, decoded on demand.
//
// Compressed bytes are copied into a staging area in module memory as they are pushed; what does
// not fit waits in JavaScript memory, so input of any size is handled in pieces without growing
// the module. The engine writes output only into module memory: into an output area that is
// copied to the caller's array, or into a view area the caller reads in place.
//
// Module memory is shared by every stream and gets a new buffer whenever it grows, which any
// call that allocates may make it do (on this stream or another). So no view of it is held
// across such a call: byte arguments that are views of it are copied first, and views of it
// are made afresh after each engine call.
//
// With stopAtBlocks, decoding also stops where a block ends: there checkpoint() captures the
// stream, and restore() places a fresh inflater at such a point of another decoder's stream.

import { asBytes, asTarget, outsideModule } from './bytes.js';
import { CHECKPOINT_FRAMINGS, MAX_HISTORY, readCheckpoint, writeCheckpoint } from './checkpoint.js';
import { OrvzlibError, Result } from './errors.js';
import { framingCode, gzipAdvice, gzipInZlibHint, isGzipMagic } from './framing.js';
import { InputQueue } from './input_queue.js';
import { loadedEngine } from './module.js';

const DEFAULT_INPUT_CHUNK = 256 * 1024;
const DEFAULT_OUTPUT_CHUNK = 256 * 1024;
// Bytes offered to one engine call: far inside its 32-bit counts.
const MAX_CALL = 1 << 30;
const FREED = 'the stream has been freed';
// The engine's flush value that ends a call where a block ends (FLUSH_BLOCK in engine/orvzlib.h).
const FLUSH_BLOCK = 5;
const BEGUN = 'restore() takes an inflater just made or reset, before any input: call reset() first';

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

function isCount(value) {
  return value === Infinity || (Number.isInteger(value) && value >= 0);
}

export class Inflater {
  #engine;
  #holdings;
  #framing; // 'auto', 'zlib', 'gzip' or 'raw'
  #inputCapacity;
  #outputCapacity;
  #viewCapacity = 0;
  #inStart = 0; // staged, unconsumed input is #holdings.input + [#inStart, #inEnd)
  #inEnd = 0;
  #queue = new InputQueue(); // input beyond the staging area, copied, oldest first
  #head = []; // the stream's first two bytes, once pushed: they tell gzip from zlib
  #dictionary;
  #advice; // for gzip data met in the zlib framing
  #ended = false; // the engine reported the end of the stream or of a gzip member
  #needsDictionary = false;
  #totalIn = 0;
  #totalOut = 0;
  #failure = null; // an engine error met after output, thrown by the next call
  #stopAtBlocks;
  #stopped = false; // the last engine call ended at a block boundary, as stopAtBlocks asks
  #begun = false; // input was pushed or a checkpoint restored since construction or reset()
  #history = 0; // bytes of history the stream has had (dictionary and output), at most 32 KiB
  #members = 0; // gzip members completed
  #skipBits = 0; // after a restore inside a byte: the next held byte's bits before the position
  #decided = null; // the framing a restored checkpoint named; the held input cannot tell it

  /**
   * Options: `framing` ('auto', the default: gzip when the data starts with 1F 8B, zlib
   * otherwise; 'zlib', 'gzip' or 'raw'), `dictionary` (a zlib stream gets it when it asks for
   * it; a raw stream starts with it), `inputChunk` and `outputChunk` (bytes of module memory for
   * staged input and for output copied out), `stopAtBlocks` (see the property).
   */
  constructor(options = {}) {
    const engine = loadedEngine();
    this.#framing = options.framing ?? 'auto';
    const code = framingCode(this.#framing);
    this.#inputCapacity = chunkSize(options.inputChunk, DEFAULT_INPUT_CHUNK, 'inputChunk');
    this.#outputCapacity = chunkSize(options.outputChunk, DEFAULT_OUTPUT_CHUNK, 'outputChunk');
    // A copy: the caller may reuse its buffer, and a view of module memory would not last.
    this.#dictionary = options.dictionary === undefined ? undefined : asBytes(options.dictionary, 'dictionary').slice();
    this.#advice = options[gzipAdvice];
    this.#stopAtBlocks = options.stopAtBlocks === true;
    this.#engine = engine;
    const stream = engine.exports.orvz_open(code);
    if (stream === 0) throw new OrvzlibError(Result.MEM_ERROR, engine.resultText(Result.MEM_ERROR));
    this.#holdings = new Holdings(engine, stream);
    unreleased?.register(this, this.#holdings, this);
    this.#startRaw();
  }

  /** The framing the stream is read in, as given to the constructor. */
  get framing() {
    return this.#framing;
  }

  /** Compressed bytes not yet consumed by the engine. */
  get pending() {
    return this.#inEnd - this.#inStart + this.#queue.length;
  }

  /**
   * True once the stream's trailer has been checked (for gzip, the last member's: held bytes
   * that start another member make it false again until they are decoded).
   */
  get ended() {
    return this.#ended && !this.#memberFollows();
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

  /** Gzip members completed (their trailers checked); 0 for other framings. */
  get members() {
    return this.#members;
  }

  /**
   * True: decoding calls also stop where a block ends (and where the stream's or a gzip member's
   * header has been read, or a zlib stream's dictionary given), the places checkpoint() works.
   * Nothing else changes.
   */
  get stopAtBlocks() {
    return this.#stopAtBlocks;
  }

  set stopAtBlocks(on) {
    this.#stopAtBlocks = on === true;
  }

  /** True when the stream stands at a block boundary, where checkpoint() captures it. */
  get atBlockBoundary() {
    this.#live();
    return this.#engine.exports.orvz_block_boundary(this.#holdings.stream) >= 0;
  }

  /** The engine's text for the last format error, or "". */
  get message() {
    this.#live();
    return this.#engine.string(this.#engine.exports.orvz_message(this.#holdings.stream));
  }

  /** Holds more compressed bytes. They are copied: the caller may reuse its buffer at once. */
  push(chunk) {
    this.#live();
    const bytes = outsideModule(this.#engine, asBytes(chunk));
    if (bytes.length > 0) this.#begun = true;
    // After a restore the input starts inside the stream, where no header is to be seen.
    const wanted = this.#decided === null ? 2 : 0;
    for (let i = 0; this.#head.length < wanted && i < bytes.length; i += 1) this.#head.push(bytes[i]);
    const staged = this.#queue.length === 0 ? this.#stage(bytes) : 0;
    if (staged < bytes.length) this.#queue.push(bytes.subarray(staged));
  }

  /**
   * Decodes held input into target from its first byte, as far as input and target allow, and
   * returns the number of bytes written. Stops early at the stream's end or when a dictionary
   * is needed. Throws OrvzlibError on damaged data; bytes decoded before the fault are returned
   * first, and the next call throws.
   */
  inflateInto(target) {
    this.#live();
    const bytes = asTarget(this.#engine, target);
    this.#throwFailure();
    return this.#finish(this.#copyOut(bytes.length, (piece, at) => bytes.set(piece, at)));
  }

  /** Decodes held input, at most maxBytes of output, into a new Uint8Array. */
  read(maxBytes = Infinity) {
    this.#live();
    if (!isCount(maxBytes)) throw new RangeError('orvzlib: maxBytes must be a non-negative integer');
    this.#throwFailure();
    const pieces = [];
    const total = this.#finish(this.#copyOut(maxBytes, (piece) => pieces.push(piece.slice())));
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
   * without copying. The view is valid until the next call into the package, on any stream: any
   * call may grow the shared memory, and the view then reads as empty. Copy what must last.
   */
  readView(maxBytes) {
    this.#live();
    if (!Number.isInteger(maxBytes) || maxBytes < 0 || maxBytes > MAX_CALL) {
      throw new RangeError(`orvzlib: maxBytes must be an integer from 0 to ${MAX_CALL}`);
    }
    this.#throwFailure();
    if (this.#viewCapacity < maxBytes) {
      this.#engine.free(this.#holdings.view);
      this.#holdings.view = 0;
      this.#viewCapacity = 0;
      this.#holdings.view = this.#engine.malloc(maxBytes);
      this.#viewCapacity = maxBytes;
    }
    const address = this.#holdings.view;
    const got = this.#finish(this.#decode(address, maxBytes));
    // Made after the decoding, which may have grown memory.
    return new Uint8Array(this.#engine.memory.buffer, address, got);
  }

  /** Supplies the preset dictionary the stream asked for; throws if it is not that one. */
  setDictionary(dictionary) {
    this.#live();
    this.#setDictionary(outsideModule(this.#engine, asBytes(dictionary, 'dictionary')));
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
      this.#primeHeld();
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
      if (this.#queue.length === 0) return false;
    }
  }

  /**
   * The stream as it stands at a block boundary, serialised (format ORVZCKPT version 1, the same
   * bytes as the C++ library's Checkpoint::serialise(); at most 32816), or null elsewhere. With
   * stopAtBlocks, every decoding call that ends at a boundary leaves the stream there.
   */
  checkpoint() {
    this.#live();
    const exports = this.#engine.exports;
    const stream = this.#holdings.stream;
    const bits = exports.orvz_block_boundary(stream);
    if (bits < 0) return null;
    const framing = exports.orvz_decided_framing(stream);
    const gzip = CHECKPOINT_FRAMINGS[framing] === 'gzip';
    return writeCheckpoint(this.#engine, {
      framing,
      check: CHECKPOINT_FRAMINGS[framing] === 'raw' ? 0 : exports.orvz_check(stream) >>> 0,
      memberSize: gzip ? exports.orvz_member_size(stream) >>> 0 : 0,
      // A byte whose leading bits a restore skips is not consumed yet, but its position is known.
      bitPosition: this.#totalIn * 8 + this.#skipBits - bits,
      totalOut: this.#totalOut,
      members: gzip ? this.#members : 0,
    }, this.#history, (address, length) => exports.orvz_get_window(stream, address, length));
  }

  /**
   * Places this inflater, just made or reset, where the serialised checkpoint was taken, in
   * another inflater or the C++ library. Its framing must be the checkpoint's, or 'auto' for a
   * zlib or gzip one. Push the input from the byte `inputOffset` of the returned object on (the
   * byte holding the checkpoint's first bit); the output goes on from there, the trailer is
   * checked at the end and the totals count from the checkpoint's. Throws OrvzlibError:
   * DATA_ERROR for bytes that are not an intact checkpoint, STREAM_ERROR for another framing or
   * an inflater that has begun, MEM_ERROR.
   */
  restore(checkpoint) {
    this.#live();
    const engine = this.#engine;
    const bytes = outsideModule(engine, asBytes(checkpoint, 'checkpoint'));
    if (this.#begun) throw new OrvzlibError(Result.STREAM_ERROR, BEGUN);
    const exports = engine.exports;
    const stream = this.#holdings.stream;
    const point = readCheckpoint(engine, bytes, (c, history) => {
      const name = CHECKPOINT_FRAMINGS[c.framing];
      if (this.#framing !== name && (this.#framing !== 'auto' || name === 'raw')) {
        throw new OrvzlibError(Result.STREAM_ERROR, `the checkpoint is of a ${name} stream and this inflater reads ` +
          `${this.#framing}: restore it into an Inflater with framing "${name}"${name === 'raw' ? '' : ' or "auto"'}`);
      }
      // Back to the stream's very start: a raw dictionary given there is in the history, if it
      // matters at all.
      exports.orvz_reset(stream);
      const resumed = exports.orvz_resume_at_block(stream, c.framing, c.check, c.memberSize,
        Math.floor(c.bitPosition / 8), c.totalOut);
      if (resumed === Result.OK) {
        exports.orvz_set_window(stream, history, c.historyLength);
        return c;
      }
      exports.orvz_reset(stream);
      this.#startRaw();
      throw resumed === Result.STREAM_ERROR ? new OrvzlibError(resumed, BEGUN) : this.#error(resumed);
    });
    const framing = CHECKPOINT_FRAMINGS[point.framing];
    this.#begun = true;
    this.#decided = framing;
    this.#totalIn = Math.floor(point.bitPosition / 8);
    this.#totalOut = point.totalOut;
    this.#members = point.members;
    this.#history = point.historyLength;
    this.#skipBits = point.bitPosition % 8;
    return { framing, inputOffset: this.#totalIn, bitPosition: point.bitPosition, totalOut: point.totalOut,
      members: point.members };
  }

  /** Starts a new stream on the same memory; held input is dropped, the totals start at 0. */
  reset() {
    this.#live();
    this.#engine.exports.orvz_reset(this.#holdings.stream);
    this.#inStart = this.#inEnd = 0;
    this.#queue.clear();
    this.#head = [];
    this.#ended = false;
    this.#needsDictionary = false;
    this.#failure = null;
    this.#totalIn = this.#totalOut = 0;
    this.#stopped = this.#begun = false;
    this.#history = this.#members = this.#skipBits = 0;
    this.#decided = null;
    this.#startRaw();
  }

  /** Releases the stream's module memory. Every later call but free() throws. */
  free() {
    if (this.#holdings === null) return;
    unreleased?.unregister(this);
    this.#holdings.release();
    this.#holdings = null;
    this.#queue.clear();
  }

  /** Internal: decodes at most length bytes into module memory at address. */
  [decodeAt](address, length) {
    this.#live();
    this.#throwFailure();
    return this.#finish(this.#decode(address, length));
  }

  #live() {
    if (this.#holdings === null) throw new OrvzlibError(Result.STREAM_ERROR, FREED);
  }

  // The close of every decoding call: bytes decoded before an error are returned first; a call
  // that decoded nothing throws the error at once.
  #finish(produced) {
    if (produced === 0) this.#throwFailure();
    return produced;
  }

  // An error met after the last call's output is thrown by the next decoding call.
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
      if (this.#framing === 'zlib' && this.#totalOut === 0 && isGzipMagic(this.#head[0], this.#head[1])) {
        text += `: ${gzipInZlibHint(this.#advice)}`;
      }
    }
    return new OrvzlibError(code, text || this.#engine.resultText(code));
  }

  // A raw stream takes its dictionary before any input, at the start and after each reset.
  #startRaw() {
    if (this.#framing === 'raw' && this.#dictionary !== undefined) this.#setDictionary(this.#dictionary);
  }

  #setDictionary(bytes) {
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
      this.#history = Math.min(bytes.length, MAX_HISTORY);
      return;
    }
    if (result === Result.DATA_ERROR) {
      throw new OrvzlibError(result, 'the dictionary is not the one the stream needs');
    }
    if (result === Result.STREAM_ERROR) {
      throw new OrvzlibError(result, this.#framing === 'raw'
        ? 'a raw stream takes its dictionary only before its first input is decoded'
        : 'the stream is not waiting for a dictionary');
    }
    throw this.#error(result);
  }

  // The held byte `offset` bytes past the next one the engine takes, or -1.
  #heldByte(offset) {
    const staged = this.#inEnd - this.#inStart;
    if (offset < staged) return this.#engine.bytes()[this.#holdings.input + this.#inStart + offset];
    return this.#queue.peek(offset - staged);
  }

  // True when a gzip member has ended and the held input starts another one.
  #memberFollows() {
    return this.#ended && this.#holdings !== null && this.#isGzip() &&
      isGzipMagic(this.#heldByte(0), this.#heldByte(1));
  }

  #isGzip() {
    if (this.#decided !== null) return this.#decided === 'gzip';
    return this.#framing === 'gzip' || (this.#framing === 'auto' && isGzipMagic(this.#head[0], this.#head[1]));
  }

  // After a restore inside a byte, that byte's bits from the position on go into the engine's
  // bit buffer, as if it had read them, once the byte is staged; the byte counts as consumed.
  #primeHeld() {
    if (this.#skipBits === 0 || this.#inEnd === this.#inStart) return;
    const byte = this.#engine.bytes()[this.#holdings.input + this.#inStart];
    this.#engine.exports.orvz_prime(this.#holdings.stream, 8 - this.#skipBits, byte >> this.#skipBits);
    this.#skipBits = 0;
    this.#consumed(1);
  }

  // Decodes at most maxBytes through the output area, handing each piece to take(view, offset)
  // before the next overwrites it. Returns the bytes decoded; stops at once when an error was
  // met, so that the bytes before it are delivered.
  #copyOut(maxBytes, take) {
    let total = 0;
    while (total < maxBytes) {
      if (this.#holdings.output === 0) this.#holdings.output = this.#engine.malloc(this.#outputCapacity);
      const output = this.#holdings.output;
      const want = Math.min(maxBytes - total, this.#outputCapacity);
      const got = this.#decode(output, want);
      if (got > 0) take(this.#engine.bytes().subarray(output, output + got), total);
      total += got;
      if (got < want || this.#failure !== null || this.#stopped) break;
    }
    return total;
  }

  // Copies as much of bytes (or else of the queue) into the staging area as fits and returns
  // the bytes taken from bytes. The unconsumed rest moves to the front of the area only when
  // at least as many bytes have been consumed before it: each byte is moved at most once per
  // byte consumed, so staging costs O(N) for N bytes whatever the pieces.
  #stage(bytes) {
    const holdings = this.#holdings;
    if (holdings.input === 0) holdings.input = this.#engine.malloc(this.#inputCapacity);
    const capacity = this.#inputCapacity;
    const memory = this.#engine.bytes();
    if (this.#inStart > 0 && this.#inStart >= this.#inEnd - this.#inStart) {
      memory.copyWithin(holdings.input, holdings.input + this.#inStart, holdings.input + this.#inEnd);
      this.#inEnd -= this.#inStart;
      this.#inStart = 0;
    }
    if (bytes !== undefined) {
      const n = Math.min(bytes.length, capacity - this.#inEnd);
      memory.set(n === bytes.length ? bytes : bytes.subarray(0, n), holdings.input + this.#inEnd);
      this.#inEnd += n;
      return n;
    }
    this.#inEnd += this.#queue.takeInto(memory, holdings.input + this.#inEnd, capacity - this.#inEnd);
    return 0;
  }

  #consumed(n) {
    this.#inStart += n;
    this.#totalIn += n;
    if (this.#inStart === this.#inEnd) this.#inStart = this.#inEnd = 0;
  }

  // After the end of a gzip member, goes on with the next one when the held input starts it.
  // Returns true when decoding may go on.
  #nextMember() {
    if (!this.#memberFollows()) return false;
    if (this.#engine.exports.orvz_next_member(this.#holdings.stream) !== Result.OK) return false;
    this.#ended = false;
    // The new member's distances reach only into its own output: its checkpoints hold none of
    // the last member's.
    this.#history = 0;
    return true;
  }

  // Decodes into module memory [address, address + length) and returns the bytes written; stops
  // when that is full, the held input runs out, the stream ends, a dictionary is missing or an
  // error is met (recorded in #failure, never thrown here: the bytes before it come first).
  #decode(address, length) {
    const exports = this.#engine.exports;
    const flush = this.#stopAtBlocks ? FLUSH_BLOCK : 0;
    let produced = 0;
    this.#stopped = false;
    while (produced < length && this.#failure === null) {
      if (this.#ended && !this.#nextMember()) break;
      if (this.#queue.length > 0) this.#stage();
      this.#primeHeld();
      const offered = this.#inEnd - this.#inStart;
      const room = Math.min(length - produced, MAX_CALL);
      const stream = this.#holdings.stream;
      const result = exports.orvz_inflate(stream, this.#holdings.input + this.#inStart, offered,
        address + produced, room, flush);
      this.#consumed(offered - exports.orvz_avail_in(stream));
      const made = room - exports.orvz_avail_out(stream);
      produced += made;
      this.#totalOut += made;
      this.#history = Math.min(this.#history + made, MAX_HISTORY);
      switch (result) {
        case Result.OK:
          if (this.#stopAtBlocks && exports.orvz_block_boundary(stream) >= 0) {
            this.#stopped = true;
            return produced;
          }
          if (this.pending === 0) return produced;
          break;
        case Result.BUF_ERROR:
          return produced;
        case Result.STREAM_END:
          // The loop's top goes on if another gzip member follows.
          this.#ended = true;
          if (this.#isGzip()) this.#members += 1;
          break;
        case Result.NEED_DICT:
          this.#needsDictionary = true;
          if (this.#dictionary === undefined) return produced;
          try {
            this.#setDictionary(this.#dictionary);
          } catch (error) {
            this.#failure = error;
            break;
          }
          // The dictionary in place, the stream stands before its first block, with the
          // dictionary as history: a boundary like any other, where a checkpoint may be taken.
          if (this.#stopAtBlocks && exports.orvz_block_boundary(stream) >= 0) {
            this.#stopped = true;
            return produced;
          }
          break;
        default:
          // The engine keeps the error: later calls meet it again at once.
          this.#failure = this.#error(result);
          return produced;
      }
    }
    return produced;
  }
}
