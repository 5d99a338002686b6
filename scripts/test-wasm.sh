#!/usr/bin/env bash
# Builds the npm package and runs its tests: Node's test runner over both modules (scalar and
# SIMD), and the headless Chromium page test.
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

# The package must pack offline, with exactly its own files.
(cd build-wasm && npm pack --offline --silent ./package >/dev/null && ls orvzlib-*.tgz)

if [ "$browser" = 1 ]; then
  echo "== headless Chromium: the framebuffer page"
  node wasm/browser/run_page_test.mjs --package build-wasm/package --streams build-wasm/streams \
    --screenshot build-wasm/framebuffer.png
fi
