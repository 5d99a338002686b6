// Loads the WebAssembly engine once (the SIMD build where the runtime validates it) and gives
// the other files typed access to its exports and memory.

import { OrvzlibError, Result } from './errors.js';

// Smallest modules that use a feature: a function returning a v128 constant (SIMD), and one
// doing memory.fill (bulk memory). The SIMD build relies on both.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,
  0x03, 0x02, 0x01, 0x00,
  0x0a, 0x16, 0x01, 0x14, 0x00, 0xfd, 0x0c,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0x0b,
]);
const BULK_MEMORY_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  0x01, 0x04, 0x01, 0x60, 0x00, 0x00,
  0x03, 0x02, 0x01, 0x00,
  0x05, 0x03, 0x01, 0x00, 0x01,
  0x0a, 0x0d, 0x01, 0x0b, 0x00, 0x41, 0x00, 0x41, 0x00, 0x41, 0x00, 0xfc, 0x0b, 0x00, 0x0b,
]);

/** True when this JavaScript engine runs the SIMD build. */
export function simdSupported() {
  try {
    return WebAssembly.validate(SIMD_PROBE) && WebAssembly.validate(BULK_MEMORY_PROBE);
  } catch {
    return false;
  }
}

const latin1 = new TextDecoder('latin1');

/** One instantiated engine: its exports, and views of its memory that follow its growth. */
export class Engine {
  constructor(instance, simd) {
    this.exports = instance.exports;
    this.memory = instance.exports.memory;
    this.simd = simd;
    this.u8 = new Uint8Array(this.memory.buffer);
    this.version = this.string(this.exports.orvz_version());
  }

  /** All of module memory. Memory growth replaces the buffer, so views are made afresh. */
  bytes() {
    if (this.u8.buffer !== this.memory.buffer) this.u8 = new Uint8Array(this.memory.buffer);
    return this.u8;
  }

  /** The NUL-terminated text at address (the engine's texts are plain ASCII). */
  string(address) {
    if (address === 0) return '';
    const bytes = this.bytes();
    let end = address;
    while (bytes[end] !== 0) end += 1;
    return latin1.decode(bytes.subarray(address, end));
  }

  /** The engine's text for a result code ("data error", ...). */
  resultText(code) {
    return this.string(this.exports.orvz_error_text(code));
  }

  /** size bytes of module memory; throws a memory error when the module cannot grow. */
  malloc(size) {
    const address = this.exports.orvz_malloc(size);
    if (address === 0) throw new OrvzlibError(Result.MEM_ERROR, this.resultText(Result.MEM_ERROR));
    return address;
  }

  free(address) {
    if (address !== 0) this.exports.orvz_free(address);
  }
}

let loading = null;
let engine = null;

async function wasmBytes(url) {
  if (typeof process === 'object' && process.versions && process.versions.node && url.protocol === 'file:') {
    // Hidden from bundlers: browsers never take this path.
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`orvzlib: cannot load ${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

async function instantiate(source, simd) {
  if (source instanceof WebAssembly.Module) return WebAssembly.instantiate(source, {});
  if (typeof Response === 'function' && source instanceof Response) {
    source = await source.arrayBuffer();
  } else if (source instanceof URL || typeof source === 'string') {
    source = await wasmBytes(new URL(source, import.meta.url));
  } else if (source === undefined) {
    // Written out in full so that bundlers see both files.
    source = await wasmBytes(simd ? new URL('./orvzlib-simd.wasm', import.meta.url)
      : new URL('./orvzlib.wasm', import.meta.url));
  }
  const { instance } = await WebAssembly.instantiate(source, {});
  return instance;
}

/**
 * Loads the engine and resolves to what was loaded ({ version, simd }). Called again, it returns
 * the same promise. Options: `simd` (true/false to force a build, default: detect), `wasm` (the
 * module's bytes, a URL, a Response or a compiled WebAssembly.Module, for bundlers and pages
 * that serve the file elsewhere; it must be the build that `simd` names).
 */
export function init(options = {}) {
  if (loading === null) {
    const simd = options.simd ?? simdSupported();
    loading = instantiate(options.wasm, simd).then(
      (instance) => {
        engine = new Engine(instance, simd);
        return { version: engine.version, simd: engine.simd };
      },
      (error) => {
        loading = null;
        throw error;
      },
    );
  }
  return loading;
}

/** The loaded engine; throws when init() has not finished. */
export function loadedEngine() {
  if (engine === null) throw new Error('orvzlib: call and await init() first');
  return engine;
}
