// A static file server on 127.0.0.1 for the browser tests and benchmarks: each URL prefix maps
// to one folder, nothing outside them is served.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.css': 'text/css',
};

/** Serves `roots` ({ '/pkg/': folder, ... }) on a free port; resolves to { url, close }. */
export function serve(roots) {
  const server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
      const prefix = Object.keys(roots).find((p) => path.startsWith(p));
      if (prefix === undefined || request.method !== 'GET') throw Object.assign(new Error(), { status: 404 });
      const root = normalize(roots[prefix]);
      const file = normalize(join(root, path.slice(prefix.length)));
      if (file !== root && !file.startsWith(root + sep)) throw Object.assign(new Error(), { status: 403 });
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store' });
      response.end(body);
    } catch (error) {
      response.writeHead(error.status ?? 404).end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}
