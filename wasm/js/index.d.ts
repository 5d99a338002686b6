// Type declarations for orvzlib's JavaScript API.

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

export type Bytes = Uint8Array | ArrayBufferView | ArrayBuffer;

export interface InitOptions {
  /** Force the SIMD build (true) or the scalar build (false); default: detect. */
  simd?: boolean;
  /** The module to load instead of the file beside this script: it must be the build `simd` names. */
  wasm?: BufferSource | WebAssembly.Module | Response | URL | string;
}

/** Loads the engine once; later calls return the same promise. */
export declare function init(options?: InitOptions): Promise<unknown>;

/** True when this JavaScript engine can run the SIMD build. */
export declare function simdSupported(): boolean;

/** The loaded engine's version text and which build runs. */
export declare function engineInfo(): { version: string; simd: boolean };

export interface InflaterOptions {
  /** Supplied automatically when the stream asks for a preset dictionary. */
  dictionary?: Bytes;
  /** Bytes of module memory for staged compressed input (default 256 KiB). */
  inputChunk?: number;
  /** Bytes of module memory for output copied out by inflateInto() and read() (default 256 KiB). */
  outputChunk?: number;
}

/** One zlib stream, fed with chunks as they arrive. Call free() when done. */
export declare class Inflater {
  constructor(options?: InflaterOptions);
  /** Compressed bytes held and not yet consumed. */
  readonly pending: number;
  /** True once the trailer has been checked. */
  readonly ended: boolean;
  /** True while the stream waits for setDictionary(). */
  readonly needsDictionary: boolean;
  /** Adler-32 of the awaited dictionary, 0 while none is awaited. */
  readonly dictionaryId: number;
  readonly totalIn: number;
  readonly totalOut: number;
  /** The engine's text for the last format error, or "". */
  readonly message: string;
  /** Holds more compressed bytes (copied at once). */
  push(chunk: Bytes): void;
  /** Decodes into target from its first byte; returns the bytes written. */
  inflateInto(target: Bytes): number;
  /** Decodes at most maxBytes (default: all that the held input gives) into a new array. */
  read(maxBytes?: number): Uint8Array;
  /** Decodes at most maxBytes into module memory; the view is valid until the next call. */
  readView(maxBytes: number): Uint8Array;
  setDictionary(dictionary: Bytes): void;
  /** Skips held input through the next full-flush marker; true when it was found. */
  sync(): boolean;
  /** A new stream on the same memory; drops held input and zeroes the totals. */
  reset(): void;
  /** Releases the module memory; later calls throw OrvzlibError (STREAM_ERROR). */
  free(): void;
}

/** The inflater interface of browser VNC viewers. */
export declare class VncInflator {
  constructor();
  /** Adds the compressed bytes of the next rectangles after any input still held. */
  setInput(data: Bytes | null | undefined): void;
  /** Exactly `expected` bytes of output; a view valid until the next call. */
  inflate(expected: number): Uint8Array;
  reset(): void;
  free(): void;
}

export interface DecompressOptions {
  dictionary?: Bytes;
}

/** One whole stream; throws OrvzlibError if it is damaged, incomplete, followed by other bytes or longer than maxOutput. */
export declare function decompress(stream: Bytes, maxOutput: number, options?: DecompressOptions): Uint8Array;
