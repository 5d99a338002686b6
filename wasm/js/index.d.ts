// Type declarations for orvzlib's JavaScript API. They compile under `strict` with the ES2022
// library alone: the few host types they name (web streams, Response, URL, WebAssembly.Module)
// are declared below as empty interfaces, which merge with the full ones wherever the DOM
// library or Node's types are present.

declare global {
  interface ReadableStream<R = any> {}
  interface WritableStream<W = any> {}
  interface Response {}
  interface URL {}
  namespace WebAssembly {
    interface Module {}
  }
}

/** The engine's result codes: 0 and positive values are not errors. */
export declare const Result: Readonly<{
  NEED_DICT: 2;
  STREAM_END: 1;
  OK: 0;
  ERRNO: -1;
  STREAM_ERROR: -2;
  DATA_ERROR: -3;
  MEM_ERROR: -4;
  BUF_ERROR: -5;
  VERSION_ERROR: -6;
}>;

export type ResultCode = (typeof Result)[keyof typeof Result];

/** Thrown for damaged data, a memory shortage and misuse. */
export declare class OrvzlibError extends Error {
  constructor(code: number, message: string);
  readonly name: 'OrvzlibError';
  /** The engine's result code, e.g. Result.DATA_ERROR. */
  readonly code: ResultCode;
  /** The code's name, e.g. "DATA_ERROR". */
  readonly codeName: string;
}

/** Bytes: any typed array or DataView (only the bytes it views), or an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBuffer;

/** What init() loaded, as engineInfo() also says. */
export interface EngineInfo {
  /** The engine's version text. */
  version: string;
  /** True when the SIMD build runs. */
  simd: boolean;
}

export interface InitOptions {
  /** Force the SIMD build (true) or the scalar build (false); default: detect. */
  simd?: boolean;
  /** The module to load instead of the file beside this script: it must be the build `simd` names. */
  wasm?: Bytes | WebAssembly.Module | Response | URL | string;
}

/** Loads the engine once; later calls return the same promise. */
export declare function init(options?: InitOptions): Promise<EngineInfo>;

/** True when this JavaScript engine can run the SIMD build. */
export declare function simdSupported(): boolean;

/** The loaded engine's version text and which build runs. */
export declare function engineInfo(): EngineInfo;

/**
 * The wrapping of the deflate data: `auto` (gzip when the data starts with 1F 8B, zlib
 * otherwise), `zlib` (RFC 1950), `gzip` (RFC 1952 members, one after another) or `raw` (RFC 1951).
 */
export type Framing = 'auto' | 'zlib' | 'gzip' | 'raw';

export interface InflaterOptions {
  /** Default 'auto'. */
  framing?: Framing;
  /** A zlib stream gets it when it asks for a preset dictionary; a raw stream starts with it. Copied. */
  dictionary?: Bytes;
  /** Bytes of module memory for staged compressed input (default 256 KiB). */
  inputChunk?: number;
  /** Bytes of module memory for output copied out by inflateInto() and read() (default 256 KiB). */
  outputChunk?: number;
  /** Decoding calls also stop where a block ends, where checkpoint() works (default false). */
  stopAtBlocks?: boolean;
}

/** Where restore() placed an inflater. */
export interface RestoredCheckpoint {
  /** The checkpoint's framing. */
  framing: 'zlib' | 'gzip' | 'raw';
  /** The input byte holding the checkpoint's first bit: push the input from this byte on. */
  inputOffset: number;
  /** The position in bits from the input's first bit. */
  bitPosition: number;
  /** Output before the position. */
  totalOut: number;
  /** Gzip members completed before the position. */
  members: number;
}

/** One stream, fed with chunks as they arrive. Call free() when done. */
export declare class Inflater {
  constructor(options?: InflaterOptions);
  /** The framing given to the constructor. */
  readonly framing: Framing;
  /** Compressed bytes held and not yet consumed. */
  readonly pending: number;
  /** True once the trailer has been checked (for gzip: the last member's, with no other held). */
  readonly ended: boolean;
  /** True while the stream waits for setDictionary(). */
  readonly needsDictionary: boolean;
  /** Adler-32 of the awaited dictionary, 0 while none is awaited. */
  readonly dictionaryId: number;
  readonly totalIn: number;
  readonly totalOut: number;
  /** Gzip members completed (trailers checked); 0 for other framings. */
  readonly members: number;
  /** The engine's text for the last format error, or "". */
  readonly message: string;
  /** Decoding calls also stop where a block ends (and where a header has been read or a dictionary given). */
  stopAtBlocks: boolean;
  /** True at a block boundary, where checkpoint() captures the stream. */
  readonly atBlockBoundary: boolean;
  /** Holds more compressed bytes (copied at once). */
  push(chunk: Bytes): void;
  /** Decodes into target from its first byte; returns the bytes written. */
  inflateInto(target: Bytes): number;
  /** Decodes at most maxBytes (default: all that the held input gives) into a new array. */
  read(maxBytes?: number): Uint8Array;
  /**
   * Decodes at most maxBytes into module memory and returns a view of it. The view is valid until
   * the next call into the package, on any stream: any call may grow memory, and it then reads as empty.
   */
  readView(maxBytes: number): Uint8Array;
  setDictionary(dictionary: Bytes): void;
  /** Skips held input through the next full-flush marker; true when it was found. */
  sync(): boolean;
  /**
   * The stream at a block boundary as a serialised checkpoint (ORVZCKPT version 1, the C++
   * library's Checkpoint::serialise() bytes, at most 32816), or null elsewhere.
   */
  checkpoint(): Uint8Array | null;
  /**
   * Places this inflater, just made or reset, at a serialised checkpoint; push the input from
   * the returned inputOffset on. Throws OrvzlibError: DATA_ERROR for damaged or foreign bytes,
   * STREAM_ERROR for another framing or an inflater that has begun.
   */
  restore(checkpoint: Bytes): RestoredCheckpoint;
  /** A new stream on the same memory; drops held input and zeroes the totals. */
  reset(): void;
  /** Releases the module memory; later calls throw OrvzlibError (STREAM_ERROR). */
  free(): void;
}

/** The inflater interface of browser VNC viewers (zlib streams). */
export declare class VncInflator {
  constructor();
  /** Adds the compressed bytes of the next rectangles after any input still held. */
  setInput(data: Bytes | null | undefined): void;
  /**
   * Exactly `expected` bytes of output, in the inflator's own array: valid until its next call.
   * After running out of input it keeps what it decoded and goes on with it on the next call.
   */
  inflate(expected: number): Uint8Array;
  reset(): void;
  free(): void;
}

export interface DecompressOptions {
  /** Default 'auto'. */
  framing?: Framing;
  dictionary?: Bytes;
}

/**
 * One whole stream (for gzip: every member); throws OrvzlibError if it is damaged, incomplete,
 * followed by other bytes or longer than maxOutput.
 */
export declare function decompress(stream: Bytes, maxOutput: number, options?: DecompressOptions): Uint8Array;

/** The platform's decompression format names, and `auto` (gzip or zlib, by the first bytes). */
export type InflateFormat = 'deflate' | 'gzip' | 'deflate-raw' | 'auto';

export interface InflateStreamOptions {
  /** For a zlib stream that asks for a preset dictionary, or the start of a raw stream. */
  dictionary?: Bytes;
  /** Most bytes per output chunk (default 64 KiB). */
  chunkSize?: number;
}

/**
 * A transform stream of bytes shaped like the platform's DecompressionStream:
 * `response.body.pipeThrough(new InflateStream('gzip'))`. Output is decoded as the reader
 * asks for it; a fault errors both sides after every byte decoded before it has been read.
 */
export declare class InflateStream {
  constructor(format?: InflateFormat, options?: InflateStreamOptions);
  readonly readable: ReadableStream<Uint8Array>;
  readonly writable: WritableStream<Bytes>;
}
