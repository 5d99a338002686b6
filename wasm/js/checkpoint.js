// The serialised checkpoint, format ORVZCKPT version 1: byte for byte what the C++ library's
// Checkpoint::serialise() writes and Checkpoint::parse() reads, so that checkpoints pass between
// the two. All integers little-endian:
//
//   offset size
//        0    8  "ORVZCKPT"
//        8    1  format version, 1
//        9    1  framing: 0 raw, 1 zlib, 2 gzip
//       10    2  history length h, 0..32768
//       12    4  running check: Adler-32 (zlib), the current gzip member's CRC-32, 0 (raw)
//       16    4  gzip: the current member's output so far, modulo 2^32; else 0
//       20    8  position in bits from the input's first bit
//       28    8  output before the position
//       36    8  gzip members completed before the position; else 0
//       44    h  history: the newest h bytes before the position, oldest first
//   44 + h    4  CRC-32 (RFC 1952) of every byte before it
//
// The CRC-32 is the module's, computed over the bytes in module memory.

import { OrvzlibError, Result } from './errors.js';

/** The most history a checkpoint holds: all that a deflate distance can reach. */
export const MAX_HISTORY = 32768;
// Where the history starts; everything but it takes FIXED_BYTES.
const HISTORY_AT = 44;
const FIXED_BYTES = 48;
const VERSION = 1;
const MAGIC = [0x4f, 0x52, 0x56, 0x5a, 0x43, 0x4b, 0x50, 0x54]; // "ORVZCKPT"

/** Framing names by their code in the format (the engine's FRAMING_RAW .. FRAMING_GZIP). */
export const CHECKPOINT_FRAMINGS = Object.freeze(['raw', 'zlib', 'gzip']);

function refuse(why) {
  return new OrvzlibError(Result.DATA_ERROR, `checkpoint ${why}`);
}

function crcOf(engine, address, length) {
  return engine.exports.orvz_crc32(0, address, length) >>> 0;
}

/**
 * The serialised form of `c` ({ framing (code), check, memberSize, bitPosition, totalOut,
 * members }) with up to `historyLength` bytes of history, which copyHistory(address, length)
 * puts into module memory, returning how many it copied. Returns a new Uint8Array.
 */
export function writeCheckpoint(engine, c, historyLength, copyHistory) {
  const address = engine.malloc(FIXED_BYTES + historyLength);
  try {
    const h = Math.max(0, copyHistory(address + HISTORY_AT, historyLength));
    // Views are made after every call into the module that may have moved its buffer.
    const fields = new DataView(engine.memory.buffer, address, HISTORY_AT);
    MAGIC.forEach((byte, i) => fields.setUint8(i, byte));
    fields.setUint8(8, VERSION);
    fields.setUint8(9, c.framing);
    fields.setUint16(10, h, true);
    fields.setUint32(12, c.check, true);
    fields.setUint32(16, c.memberSize, true);
    fields.setBigUint64(20, BigInt(c.bitPosition), true);
    fields.setBigUint64(28, BigInt(c.totalOut), true);
    fields.setBigUint64(36, BigInt(c.members), true);
    const crc = crcOf(engine, address, HISTORY_AT + h);
    new DataView(engine.memory.buffer, address + HISTORY_AT + h, 4).setUint32(0, crc, true);
    return engine.bytes().slice(address, address + FIXED_BYTES + h);
  } finally {
    engine.free(address);
  }
}

// A 64-bit field as a Number, or -1 past the integers a Number holds exactly.
function count(view, at) {
  const value = view.getBigUint64(at, true);
  return value > BigInt(Number.MAX_SAFE_INTEGER) ? -1 : Number(value);
}

/**
 * Reads the serialised checkpoint `bytes` (not a view of module memory) and hands it to
 * use(c, historyAddress) with its history copied into module memory, which is freed when use()
 * returns; returns what use() returns. c is { framing (code), check, memberSize, bitPosition,
 * totalOut, members, historyLength }. Refuses with an OrvzlibError (DATA_ERROR) and the C++
 * library's texts what is not a checkpoint: another magic, another version, a length its history
 * length does not make, a CRC-32 that does not match, values no decoder reports. Nothing of a
 * refused length reaches module memory.
 */
export function readCheckpoint(engine, bytes, use) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const length = bytes.length;
  if (length < MAGIC.length || MAGIC.some((byte, i) => bytes[i] !== byte)) {
    throw refuse('not recognised: the data does not start with ORVZCKPT');
  }
  if (length > 8 && bytes[8] !== VERSION) {
    throw refuse(`format version ${bytes[8]} is not one this library reads (it reads version ${VERSION}); ` +
      'take the checkpoint again with this library');
  }
  // All fields before the history are there: the history length says how long it must be.
  const fitted = length >= HISTORY_AT;
  const historyLength = fitted ? view.getUint16(10, true) : 0;
  const expected = FIXED_BYTES + historyLength;
  if (!fitted || length !== expected) {
    throw refuse(`cut short or run on: ${length} bytes where its history length makes ${expected}; ` +
      'use the whole checkpoint as it was saved');
  }
  const address = engine.malloc(length);
  try {
    engine.bytes().set(bytes, address);
    if (view.getUint32(expected - 4, true) !== crcOf(engine, address, expected - 4)) {
      throw refuse('damaged: its check value does not match its bytes; take the checkpoint again');
    }
    const c = {
      framing: bytes[9],
      check: view.getUint32(12, true),
      memberSize: view.getUint32(16, true),
      bitPosition: count(view, 20),
      totalOut: count(view, 28),
      members: count(view, 36),
      historyLength,
    };
    const gzip = c.framing === 2;
    if (c.framing > 2 || historyLength > MAX_HISTORY || (!gzip && (c.memberSize !== 0 || c.members !== 0)) ||
        (c.framing === 0 && c.check !== 0)) {
      throw refuse('holds values no decoder reports; take the checkpoint again');
    }
    if (c.bitPosition < 0 || c.totalOut < 0 || c.members < 0) {
      throw refuse('holds a position or count past 2^53, more than JavaScript numbers hold exactly');
    }
    return use(c, address + HISTORY_AT);
  } finally {
    engine.free(address);
  }
}
