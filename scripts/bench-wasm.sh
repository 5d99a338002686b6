#!/usr/bin/env bash
# WebAssembly decode throughput on a folder of real streams, next to the native build and next
# to a plain copy of the same size: native (Google Benchmark), Node and headless Chromium take
# turns, ROUNDS times, in one run; the table shows each side's median and the ratios.
#
#   bash scripts/bench-wasm.sh CORPUS_DIR [ROUNDS]     (default 3 rounds)
#
# CORPUS_DIR holds *.zlib streams and a manifest.json naming each with its decompressed size and
# Adler-32 (as the shared corpus does); every output is checked before it is timed.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=$(cd "${1:?usage: bench-wasm.sh CORPUS_DIR [ROUNDS]}" && pwd)
rounds=${2:-3}
min_ms=${ORVZ_BENCH_MIN_MS:-300}
out=build-wasm/bench
native=build-wasm/bench-native

bash scripts/install-deps.sh
bash scripts/install-deps-wasm.sh --browser
bash scripts/build-wasm.sh build-wasm/package >/dev/null
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVZLIB_BUILD_BENCHMARKS=ON \
  -DORVZLIB_BUILD_TESTS=OFF -DORVZLIB_BUILD_TOOLS=OFF -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$native" --target orvzlib_bench -j 4 >/dev/null

rm -rf "$out"
mkdir -p "$out"
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds: native" >&2
  ORVZ_BENCH_DIR=$corpus ORVZ_BENCH_SIZE=64K "$native/bench/orvzlib_bench" \
    --benchmark_filter='^BM_(Decode/[^/]*/fast|Memcpy/[^/]*)$' --benchmark_min_time="$(awk "BEGIN{print $min_ms/1000}")" \
    --benchmark_format=json >"$out/native-$round.json" 2>/dev/null
  echo "round $round of $rounds: node" >&2
  node wasm/bench/bench_node.mjs build-wasm/package "$corpus" "$min_ms" >"$out/node-$round.json"
  echo "round $round of $rounds: chromium" >&2
  node wasm/bench/bench_browser.mjs build-wasm/package "$corpus" "$min_ms" >"$out/chromium-$round.json"
done
node wasm/bench/summarize.mjs "$out" | tee "$out/summary.md"
