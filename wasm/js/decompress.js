// decompress(): one whole zlib stream in, its bytes out, with a cap on the output size.

import { OrvzlibError, Result } from './errors.js';
import { Inflater, asBytes, decodeAt } from './inflater.js';
import { loadedEngine } from './module.js';

// Whole streams up to this size are staged in module memory at once, so one engine call can
// decode them; larger ones go through in pieces of this size.
const MAX_STAGED_INPUT = 16 * 1024 * 1024;
const FIRST_ROOM = 64 * 1024;
const MAX_FIRST_ROOM = 64 * 1024 * 1024;

/**
 * Decompresses one complete zlib stream into a new Uint8Array. Throws OrvzlibError with
 * DATA_ERROR (damaged data, the engine's message, or bytes after the stream's end), BUF_ERROR
 * (incomplete stream, or more than maxOutput bytes of output), NEED_DICT (a preset dictionary
 * is announced and `options.dictionary` is missing or another one) or MEM_ERROR.
 */
export function decompress(stream, maxOutput, options = {}) {
  const input = asBytes(stream);
  if (!(maxOutput === Infinity || (Number.isInteger(maxOutput) && maxOutput >= 0))) {
    throw new RangeError('orvzlib: maxOutput must be a non-negative integer or Infinity');
  }
  const dictionary = options.dictionary === undefined ? undefined : asBytes(options.dictionary, 'dictionary');
  const engine = loadedEngine();
  const inflater = new Inflater({ inputChunk: Math.max(1, Math.min(input.length, MAX_STAGED_INPUT)) });
  // Room for one byte beyond the limit is how an over-long stream shows itself.
  const cap = maxOutput === Infinity ? Infinity : maxOutput + 1;
  let room = Math.min(cap, Math.max(FIRST_ROOM, Math.min(input.length * 4, MAX_FIRST_ROOM)));
  let area = 0;
  try {
    inflater.push(input);
    area = engine.malloc(room);
    let produced = 0;
    for (;;) {
      produced += inflater[decodeAt](area + produced, room - produced);
      if (produced > maxOutput) {
        throw new OrvzlibError(Result.BUF_ERROR, `output exceeds the limit of ${maxOutput} bytes`);
      }
      if (inflater.ended) {
        if (inflater.pending !== 0) throw new OrvzlibError(Result.DATA_ERROR, 'bytes after the end of the stream');
        return engine.bytes().slice(area, area + produced);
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
      if (produced < room) {
        // Either an error met after this call's output, which the next call throws, or the end
        // of the input.
        inflater[decodeAt](area + produced, 0);
        throw new OrvzlibError(Result.BUF_ERROR, 'incomplete stream');
      }
      // Full: grow geometrically, never beyond the cap.
      const larger = Math.min(cap, room * 2);
      const moved = engine.malloc(larger);
      engine.bytes().copyWithin(moved, area, area + produced);
      engine.free(area);
      area = moved;
      room = larger;
    }
  } finally {
    engine.free(area);
    inflater.free();
  }
}
