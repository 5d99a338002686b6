#!/usr/bin/env bash
# Builds the npm package and runs its tests: Node's test runner over both modules (scalar and
# SIMD), the type declarations through TypeScript, and the headless Chromium page tests.
#
#   bash scripts/test-wasm.sh [--no-browser]
#
# The test streams come from the project's own writer: a native helper (wasm/test/
# make_test_streams.cpp) built with CMake writes them into build-wasm/streams.
set -euo pipefail
cd "$(dirname "$0")/.."
browser=1
[ "${1:-}" = "--no-browser" ] && browser=0

bash scripts/install-deps.sh
if [ "$browser" = 1 ]; then bash scripts/install-deps-wasm.sh --browser; else bash scripts/install-deps-wasm.sh; fi
bash scripts/build-wasm.sh build-wasm/package

cmake -S . -B build-wasm/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVZLIB_BUILD_TOOLS=OFF \
  -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-wasm/native --target wasm_test_streams -j 4 >/dev/null
rm -rf build-wasm/streams
build-wasm/native/wasm/wasm_test_streams build-wasm/streams

export ORVZ_WASM_PACKAGE=$PWD/build-wasm/package ORVZ_WASM_STREAMS=$PWD/build-wasm/streams
for simd in 0 1; do
  echo "== node --test, $([ $simd = 1 ] && echo SIMD || echo scalar) module"
  ORVZ_WASM_SIMD=$simd node --test wasm/test/*.test.mjs
done

# The type declarations compile under `strict` with the ES2022 library alone (no DOM library, no
# Node types), and again with the DOM library, where they must merge with the platform's types.
# TypeScript comes from the npm registry, pinned, into build-wasm/tools (kept between runs).
typescript=5.9.3
tools=build-wasm/tools
if [ "$(node -p "try { require('./$tools/node_modules/typescript/package.json').version } catch { '' }")" != "$typescript" ]; then
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-save --no-audit --no-fund --silent "typescript@$typescript"
fi
types=build-wasm/typecheck
rm -rf "$types"
mkdir -p "$types/node_modules"
ln -s "$PWD/build-wasm/package" "$types/node_modules/orvzlib"
cp wasm/test/types/*.ts "$types/"
echo '{ "type": "module" }' >"$types/package.json"
for check in strict:es2022 dom:es2022,dom,dom.iterable,dom.asynciterable; do
  file=${check%%:*}
  libs=$(printf '"%s",' $(echo "${check#*:}" | tr , ' '))
  printf '{ "compilerOptions": { "strict": true, "noEmit": true, "lib": [%s], "target": "es2022",\n' "${libs%,}" >"$types/tsconfig.$file.json"
  printf '    "module": "nodenext", "moduleResolution": "nodenext", "types": [] }, "files": ["%s.ts"] }\n' "$file" >>"$types/tsconfig.$file.json"
  echo "== tsc --strict --noEmit --lib ${check#*:}: $file.ts"
  node "$tools/node_modules/typescript/bin/tsc" -p "$types/tsconfig.$file.json"
done

# The package folder holds every file its package.json lists for publishing. (npm pack would
# gzip the tarball with Node's own deflate compressor, which this project never runs.)
node -e '
  const fs = require("fs"), path = require("path"), dir = process.argv[1];
  const files = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8")).files;
  const names = fs.readdirSync(dir);
  const missing = files.filter((f) => !names.some((n) => f.includes("*") ? n.endsWith(f.replace("*", "")) : n === f));
  if (missing.length) { console.error("the package lacks " + missing.join(", ")); process.exit(1); }
  console.log("== the package folder holds every file package.json lists: " + files.join(" "));
' build-wasm/package

if [ "$browser" = 1 ]; then
  echo "== headless Chromium: the framebuffer page and the InflateStream page"
  node wasm/browser/run_page_test.mjs --package build-wasm/package --streams build-wasm/streams \
    --screenshot build-wasm/framebuffer.png
fi
