// InflateStream, the web-streams class: every stream the native writer made piped through it in
// random pieces, in its own format and in "auto"; a Response body piped through it; faults after
// the bytes before them; the end checked at close; cancel and abort reaching the other side.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { concat, entry, manifest, orvz, sameBytes, split } from './support.mjs';

const { InflateStream, OrvzlibError, Result } = orvz;

const FORMAT = { zlib: 'deflate', gzip: 'gzip', raw: 'deflate-raw' };

// A readable stream of the pieces, each handed out when asked for.
function source(pieces) {
  let next = 0;
  return new ReadableStream({
    pull(controller) {
      if (next < pieces.length) controller.enqueue(pieces[next++]);
      else controller.close();
    },
  });
}

// Reads the stream to its end or fault: the chunks read, and the fault.
async function drain(readable) {
  const chunks = [];
  let error = null;
  try {
    for await (const chunk of readable) chunks.push(chunk);
  } catch (caught) {
    error = caught;
  }
  return { output: concat(chunks), chunks, error };
}

const decodable = manifest.streams.filter((s) => !s.error);
const damaged = manifest.streams.filter((s) => s.error && !s.resync);

describe('InflateStream', () => {
  for (const s of decodable) {
    const e = entry(s.name);
    const formats = e.framing === 'raw' ? ['deflate-raw'] : [FORMAT[e.framing], 'auto'];
    for (const format of formats) {
      test(`${s.name} piped through InflateStream("${format}") in random pieces`, async () => {
        const r = await drain(source(split(e.bytes, 'random', 8, 9000))
          .pipeThrough(new InflateStream(format, { dictionary: e.dict })));
        assert.equal(r.error, null, r.error?.message);
        sameBytes(r.output, e.expected);
      });
    }
  }

  for (const s of damaged) {
    const e = entry(s.name);
    test(`${s.name}: every byte before the fault is read, then ${s.error} "${s.message}"`, async () => {
      const format = FORMAT[e.framing];
      const r = await drain(source(split(e.bytes, 'random', 9, 3000)).pipeThrough(new InflateStream(format)));
      assert.ok(r.error instanceof OrvzlibError, String(r.error));
      assert.equal(r.error.code, Result[s.error]);
      assert.equal(r.error.message, s.message);
      sameBytes(r.output, e.expected);
    });
  }

  test('a Response body: response.body.pipeThrough(new InflateStream("gzip"))', async () => {
    const e = entry('gzip-members');
    const response = new Response(e.bytes);
    const text = new Response(response.body.pipeThrough(new InflateStream('gzip')));
    sameBytes(new Uint8Array(await text.arrayBuffer()), e.expected);
  });

  test('gzip data through "deflate": the header error says what the data is and what to use', async () => {
    const r = await drain(source([entry('gzip-text').bytes]).pipeThrough(new InflateStream('deflate')));
    assert.equal(r.error.code, Result.DATA_ERROR);
    assert.match(r.error.message, /^incorrent header check: the data starts with 1F 8B, a gzip header, but this decoder reads zlib streams only; use new InflateStream\("gzip"\)/);
  });

  test('output comes in chunks of at most chunkSize, decoded as the reader asks', async () => {
    const e = entry('runs-dynamic');
    const stream = new InflateStream('deflate', { chunkSize: 1000 });
    const writer = stream.writable.getWriter();
    const written = writer.write(e.bytes);
    let settled = false;
    written.then(() => { settled = true; });
    const reader = stream.readable.getReader();
    const first = await reader.read();
    assert.equal(first.value.length, 1000);
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.equal(settled, false, 'the write completed before its output was read');
    const chunks = [first.value];
    const closed = writer.close();
    for (let r; !(r = await reader.read()).done;) {
      assert.ok(r.value.length <= 1000);
      chunks.push(r.value);
    }
    await written;
    await closed;
    sameBytes(concat(chunks), e.expected);
  });

  test('a gzip member may begin in a later write, even one byte at a time', async () => {
    const e = entry('gzip-members');
    const r = await drain(source(split(e.bytes, 1)).pipeThrough(new InflateStream('gzip', { chunkSize: 777 })));
    assert.equal(r.error, null, r.error?.message);
    sameBytes(r.output, e.expected);
  });

  test('a missing dictionary, a wrong chunk and an unknown format are refused', async () => {
    const d = entry('dictionary');
    const missing = await drain(source([d.bytes]).pipeThrough(new InflateStream('deflate')));
    assert.equal(missing.error.code, Result.NEED_DICT);

    const stream = new InflateStream();
    const writer = stream.writable.getWriter();
    await assert.rejects(writer.write('x\u0001'), TypeError);
    await assert.rejects(stream.readable.getReader().read(), TypeError);

    for (const bad of ['Deflate', 'zlib', 'brotli', 7]) assert.throws(() => new InflateStream(bad), TypeError);
  });

  test('cancelling the reader fails the writer; aborting the writer fails the reader', async () => {
    const e = entry('text-dynamic');
    const a = new InflateStream('deflate');
    const writer = a.writable.getWriter();
    const reader = a.readable.getReader();
    const write = writer.write(e.bytes.subarray(0, 1000));
    await reader.read();
    await reader.cancel(new Error('viewer closed'));
    await assert.rejects(write, /viewer closed/);
    await assert.rejects(writer.write(e.bytes.subarray(1000)), /viewer closed/);

    const b = new InflateStream('deflate');
    const bWriter = b.writable.getWriter();
    const bReader = b.readable.getReader();
    await bWriter.abort(new Error('socket lost'));
    await assert.rejects(bReader.read(), /socket lost/);
  });
});
