// decompress(): one whole stream in (zlib, gzip members or raw deflate), its bytes out, with a
// cap on the output size.

import { asBytes, outsideModule } from './bytes.js';
import { OrvzlibError, Result } from './errors.js';
import { Inflater, decodeAt } from './inflater.js';
import { loadedEngine } from './module.js';

// Whole streams up to this size are staged in module memory at once, so one engine call can
// decode them; larger ones go through in pieces of this size.
const MAX_STAGED_INPUT = 16 * 1024 * 1024;
const FIRST_ROOM = 64 * 1024;
const MAX_PIECE = 16 * 1024 * 1024;

/**
 * Decompresses one complete stream into a new Uint8Array: in `options.framing` ('auto', the
 * default, 'zlib', 'gzip' or 'raw'); for gzip, every member, one after the other. Throws
 * OrvzlibError with DATA_ERROR (damaged data, the engine's message, or bytes after the stream's
 * end: after a gzip member, bytes that do not start another), BUF_ERROR (incomplete stream, or
 * more than maxOutput bytes of output), NEED_DICT (a zlib preset dictionary is announced and
 * `options.dictionary` is missing or another one) or MEM_ERROR. A raw stream starts with
 * `options.dictionary`.
 */
export function decompress(stream, maxOutput, options = {}) {
  const engine = loadedEngine();
  // Copied when it is module memory: the allocations below may grow that memory.
  const input = outsideModule(engine, asBytes(stream));
  if (!(maxOutput === Infinity || (Number.isInteger(maxOutput) && maxOutput >= 0))) {
    throw new RangeError('orvzlib: maxOutput must be a non-negative integer or Infinity');
  }
  const dictionary = options.dictionary === undefined ? undefined
    : outsideModule(engine, asBytes(options.dictionary, 'dictionary'));
  const framing = options.framing ?? 'auto';
  const inflater = new Inflater({ framing, dictionary: framing === 'raw' ? dictionary : undefined,
    inputChunk: Math.max(1, Math.min(input.length, MAX_STAGED_INPUT)) });
  // Room for one byte beyond the limit is how an over-long stream shows itself.
  const cap = maxOutput === Infinity ? Infinity : maxOutput + 1;
  // The output goes into pieces of module memory, each twice the last: the engine needs no more
  // than one call's output in one place, so nothing is moved as the output grows, and the
  // pieces are copied once, into the result.
  const pieces = [];
  let produced = 0;
  try {
    inflater.push(input);
    for (;;) {
      let piece = pieces.at(-1);
      if (piece === undefined || piece.used === piece.size) {
        const size = Math.min(cap - produced, piece === undefined
          ? Math.max(FIRST_ROOM, Math.min(input.length * 4, MAX_PIECE)) : Math.min(piece.size * 2, MAX_PIECE));
        piece = { address: engine.malloc(size), size, used: 0 };
        pieces.push(piece);
      }
      const got = inflater[decodeAt](piece.address + piece.used, piece.size - piece.used);
      piece.used += got;
      produced += got;
      if (produced > maxOutput) {
        throw new OrvzlibError(Result.BUF_ERROR, `output exceeds the limit of ${maxOutput} bytes`);
      }
      if (inflater.ended) {
        if (inflater.pending !== 0) throw new OrvzlibError(Result.DATA_ERROR, 'bytes after the end of the stream');
        return gather(engine, pieces, produced);
      }
      if (inflater.needsDictionary) {
        if (dictionary === undefined) throw new OrvzlibError(Result.NEED_DICT, 'the stream needs a preset dictionary');
        try {
          inflater.setDictionary(dictionary);
        } catch (error) {
          if (error.code !== Result.DATA_ERROR) throw error;
          throw new OrvzlibError(Result.NEED_DICT, 'the dictionary is not the one the stream needs');
        }
        continue;
      }
      if (piece.used < piece.size) {
        // Either an error met after this call's output, which the next call throws, or the end
        // of the input.
        inflater[decodeAt](piece.address + piece.used, 0);
        throw new OrvzlibError(Result.BUF_ERROR, 'incomplete stream');
      }
    }
  } finally {
    for (const piece of pieces) engine.free(piece.address);
    inflater.free();
  }
}

function gather(engine, pieces, total) {
  const memory = engine.bytes();
  if (pieces.length === 1) return memory.slice(pieces[0].address, pieces[0].address + total);
  const out = new Uint8Array(total);
  let at = 0;
  for (const { address, used } of pieces) {
    out.set(memory.subarray(address, address + used), at);
    at += used;
  }
  return out;
}
