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

/** True when a stream in this framing may hold gzip members (which may follow one another). */
export function mayBeGzip(name) {
  return name === 'gzip' || name === 'auto';
}

/** True for the two bytes every gzip member starts with (RFC 1952: ID1 ID2). */
export function isGzipMagic(first, second) {
  return first === 0x1f && second === 0x8b;
}

/** What a zlib-only decoder adds to its header error when the data is gzip. */
export const GZIP_IN_ZLIB_HINT = 'the data starts with 1F 8B, a gzip header, and this decoder reads zlib ' +
  'streams only: read it with framing "gzip" or "auto" (or the stream format "gzip")';
