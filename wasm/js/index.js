// orvzlib for JavaScript: the zlib, gzip and raw deflate decoder of orvzlib, compiled to
// WebAssembly.

export { Result, OrvzlibError } from './errors.js';
export { init, simdSupported } from './module.js';
export { Inflater } from './inflater.js';
export { VncInflator } from './vnc_inflator.js';
export { decompress } from './decompress.js';
export { InflateStream } from './inflate_stream.js';
export { engineInfo } from './info.js';
