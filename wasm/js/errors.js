// The engine's result codes and the error every failing call throws.

/** The engine's result codes: 0 and positive values are not errors. */
export const Result = Object.freeze({
  NEED_DICT: 2,
  STREAM_END: 1,
  OK: 0,
  ERRNO: -1,
  STREAM_ERROR: -2,
  DATA_ERROR: -3,
  MEM_ERROR: -4,
  BUF_ERROR: -5,
  VERSION_ERROR: -6,
});

const NAMES = new Map(Object.entries(Result).map(([name, code]) => [code, name]));

/** Thrown for damaged data, a memory shortage and misuse; `code` is the engine's result code. */
export class OrvzlibError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'OrvzlibError';
    this.code = code;
  }

  /** The code's name, e.g. "DATA_ERROR". */
  get codeName() {
    return NAMES.get(this.code) ?? String(this.code);
  }
}
