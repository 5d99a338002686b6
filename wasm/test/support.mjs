// Shared by the Node tests: the built package, the streams the native writer made, input
// splitters, and an Adler-32 and a CRC-32 written apart from the engine.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const packageDir = resolve(process.env.ORVZ_WASM_PACKAGE ?? join(here, '../../build-wasm/package'));
export const streamsDir = resolve(process.env.ORVZ_WASM_STREAMS ?? join(here, '../../build-wasm/streams'));

export const orvz = await import(join(packageDir, 'index.js'));
export const engineModule = await import(join(packageDir, 'module.js'));
// ORVZ_WASM_SIMD=0 or 1 tests one build; unset, the one the loader picks.
const simd = process.env.ORVZ_WASM_SIMD === undefined ? undefined : process.env.ORVZ_WASM_SIMD === '1';
await orvz.init({ simd });

export function file(name) {
  const b = readFileSync(join(streamsDir, name));
  return new Uint8Array(b.buffer, b.byteOffset, b.length);
}

export const manifest = JSON.parse(readFileSync(join(streamsDir, 'manifest.json'), 'utf8'));
export const framebuffer = JSON.parse(readFileSync(join(streamsDir, 'framebuffer.json'), 'utf8'));

export function entry(name) {
  const e = manifest.streams.find((s) => s.name === name);
  if (!e) throw new Error(`no stream ${name} in the manifest`);
  return { ...e, bytes: file(e.stream), expected: file(e.output), dict: e.dictionary ? file(e.dictionary) : undefined };
}

/** Byte-for-byte equality, with the first difference in the failure message. */
export function sameBytes(actual, expected) {
  if (actual.length === expected.length && Buffer.from(actual.buffer, actual.byteOffset, actual.length)
    .equals(Buffer.from(expected.buffer, expected.byteOffset, expected.length))) return;
  let i = 0;
  while (i < actual.length && i < expected.length && actual[i] === expected[i]) i += 1;
  throw new Error(`bytes differ at ${i} (got ${actual.length} bytes, expected ${expected.length})`);
}

export function adler32(bytes) {
  let a = 1;
  let b = 0;
  for (const byte of bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}

/** The CRC-32 of RFC 1952, bit by bit from its definition (reflected polynomial 0xEDB88320). */
export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

/** A small seeded generator, so a failing split can be replayed. */
export function random(seed) {
  let s = seed >>> 0 || 1;
  return (n) => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s % n;
  };
}

/** Pieces of bytes: every `size` bytes, or random sizes from 1 to max when size is 'random'. */
export function split(bytes, size, seed = 1, max = 5000) {
  const next = random(seed);
  const pieces = [];
  for (let at = 0; at < bytes.length;) {
    const n = size === 'random' ? 1 + next(max) : size;
    pieces.push(bytes.subarray(at, at + n));
    at += n;
  }
  return pieces;
}

export function concat(pieces) {
  const total = pieces.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// A stream of stored blocks written here from RFC 1950/1951: header 78 01, blocks of at most
// 65535 bytes (BFINAL/BTYPE byte, LEN, NLEN), then the Adler-32 of the data, high byte first
// (or `check` instead, to make a wrong trailer).
export function storedStream(data, check = adler32(data)) {
  const blocks = Math.max(1, Math.ceil(data.length / 65535));
  const out = new Uint8Array(2 + data.length + 5 * blocks + 4);
  out.set([0x78, 0x01]);
  let at = 2;
  for (let i = 0; i < blocks; i += 1) {
    const piece = data.subarray(i * 65535, (i + 1) * 65535);
    out.set([i === blocks - 1 ? 1 : 0, piece.length & 0xff, piece.length >> 8,
      ~piece.length & 0xff, (~piece.length >> 8) & 0xff], at);
    out.set(piece, at + 5);
    at += 5 + piece.length;
  }
  out.set([check >>> 24, (check >>> 16) & 0xff, (check >>> 8) & 0xff, check & 0xff], at);
  return out;
}

/** Runs body with module memory growing by a page before every allocation in the module. */
export function withGrowth(body) {
  const exports = engineModule.loadedEngine().exports;
  exports.orvz_grow_on_allocation(1);
  try {
    return body();
  } finally {
    exports.orvz_grow_on_allocation(0);
  }
}
