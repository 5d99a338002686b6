// Compiled by scripts/test-wasm.sh with `tsc --strict --noEmit --lib es2022,dom`: with the DOM
// library the declarations merge with the platform's types, and InflateStream is the pair that
// pipeThrough() takes.
import { InflateStream, init } from 'orvzlib';

await init({ wasm: new URL('./orvzlib-simd.wasm', 'https://example.com/'), simd: true });
await init({ wasm: await fetch('/orvzlib.wasm'), simd: false });

const response = await fetch('/data.gz');
const body: ReadableStream<Uint8Array> = response.body!.pipeThrough(new InflateStream('gzip'));
const text: string = await new Response(body).text();
const pair: ReadableWritablePair<Uint8Array, Uint8Array> = new InflateStream();
const chunks: Uint8Array[] = [];
for await (const chunk of new InflateStream('auto').readable) chunks.push(chunk);

export { text, pair, chunks };
