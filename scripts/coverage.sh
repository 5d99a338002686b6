#!/usr/bin/env bash
# Line and branch coverage of engine/ and huffman/ from the unit tests and the fuzz corpora
# (clang source-based coverage). Report: build-cov/coverage.txt, HTML in build-cov/html/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build-cov
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVZLIB_COVERAGE=ON \
  -DORVZLIB_BUILD_FUZZERS=ON -DORVZLIB_FUZZ_REPLAY=ON >/dev/null
cmake --build "$build"
rm -rf "$build/profiles" && mkdir -p "$build/profiles"
export LLVM_PROFILE_FILE="$PWD/$build/profiles/%p-%m.profraw"
ctest --test-dir "$build" -j "$(nproc)" >/dev/null || true
for t in stream_fuzzer fast_vs_slow_fuzzer round_trip_fuzzer dictionary_sync_fuzzer binding_fuzzer; do
  for dir in build-fuzz/corpus/$t "$build/fuzz/seeds/$t"; do
    [ -d "$dir" ] && "$build/fuzz/$t" "$dir" >/dev/null
  done
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"
objects=("$build/tests/orvzlib_tests")
for t in "$build"/fuzz/*_fuzzer; do objects+=(-object "$t"); done
llvm-cov report "${objects[@]}" -instr-profile="$build/coverage.profdata" \
  "$PWD/engine" "$PWD/huffman" | tee "$build/coverage.txt"
llvm-cov show "${objects[@]}" -instr-profile="$build/coverage.profdata" -format=html \
  -output-dir="$build/html" "$PWD/engine" "$PWD/huffman" >/dev/null
echo "HTML report: $build/html/index.html"
