// Compiled by scripts/test-wasm.sh with `tsc --strict --noEmit --lib es2022` (no DOM library, no
// Node types): the declarations must stand alone, and each call here must type-check as a user
// would write it.
import {
  type EngineInfo, type Framing, InflateStream, Inflater, OrvzlibError, type RestoredCheckpoint, Result, VncInflator,
  decompress, engineInfo, init, simdSupported,
} from 'orvzlib';

const loaded: EngineInfo = await init({ simd: simdSupported() });
const version: string = loaded.version;
const simd: boolean = engineInfo().simd;

const framings: Framing[] = ['auto', 'zlib', 'gzip', 'raw'];
const inflater = new Inflater({ framing: framings[0], dictionary: new Uint8Array(4), inputChunk: 4096 });
inflater.push(new ArrayBuffer(8));
inflater.push(new DataView(new ArrayBuffer(8)));
const bytes: Uint8Array = inflater.read();
const written: number = inflater.inflateInto(new Uint8Array(16));
const view: Uint8Array = inflater.readView(16);
const ended: boolean = inflater.ended && inflater.needsDictionary;
inflater.free();

// Seeking: a checkpoint where a block ends, restored into a fresh inflater.
const recorder = new Inflater({ framing: 'zlib', stopAtBlocks: true });
recorder.stopAtBlocks = recorder.atBlockBoundary;
const saved: Uint8Array | null = recorder.checkpoint();
const seeker = new Inflater({ framing: 'zlib' });
const at: RestoredCheckpoint | undefined = saved === null ? undefined : seeker.restore(saved);
const offset: number = (at?.inputOffset ?? 0) + (at?.bitPosition ?? 0) + seeker.members;
// @ts-expect-error: the checkpoint of a stream without framing says 'raw', never 'auto'
const auto: RestoredCheckpoint = { framing: 'auto', inputOffset: 0, bitPosition: 0, totalOut: 0, members: 0 };

const inflator = new VncInflator();
inflator.setInput(null);
const pixels: Uint8Array = inflator.inflate(12800);
inflator.free();

const whole: Uint8Array = decompress(bytes, 1 << 20, { framing: 'gzip' });

const stream = new InflateStream('deflate-raw', { chunkSize: 1024 });
const pair: { readable: ReadableStream<Uint8Array>; writable: WritableStream<ArrayBufferView | ArrayBuffer> } = stream;

try {
  decompress(new Uint8Array(0), 0);
} catch (error) {
  if (error instanceof OrvzlibError && error.code === Result.BUF_ERROR) throw new Error(error.codeName);
}

// @ts-expect-error: not a framing
new Inflater({ framing: 'deflate' });
// @ts-expect-error: not a format
new InflateStream('zlib');

export { version, simd, written, view, ended, pixels, whole, pair, offset, auto };
