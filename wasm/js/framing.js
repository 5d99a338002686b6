// The wrappings a stream may come in, by the names the package and the platform's
// decompression streams use, and the hint for gzip data handed to a zlib-only decoder.

// The engine's framing codes (FRAMING_RAW .. FRAMING_AUTO in engine/orvzlib.h).
const CODES = Object.freeze({ raw: 0, zlib: 1, gzip: 2, auto: 3 });

/** The engine's code for a framing name; `auto` when none is given. */
export function framingCode(name = 'auto') {
  if (!Object.hasOwn(CODES, name)) {
    throw new TypeError(`orvzlib: framing must be "auto", "zlib", "gzip" or "raw", not ${JSON.stringify(name)}`);
  }
  return CODES[name];
}

/** True for the two bytes every gzip member starts with (RFC 1952: ID1 ID2). */
export function isGzipMagic(first, second) {
  return first === 0x1f && second === 0x8b;
}

/** Internal option: what a zlib-only decoder advises when it is given gzip data. */
export const gzipAdvice = Symbol('orvzlib.gzipAdvice');

/** The advice of Inflater and decompress(), which can read gzip in another framing. */
export const READ_AS_GZIP = 'read it with framing "gzip" or "auto"';

/** What a zlib-only decoder adds to its header error when the data is gzip. */
export function gzipInZlibHint(advice = READ_AS_GZIP) {
  return `the data starts with 1F 8B, a gzip header, but this decoder reads zlib streams only; ${advice}`;
}
