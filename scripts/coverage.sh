#!/usr/bin/env bash
# Line and branch coverage of the library (common/, checksum/, engine/, huffman/, binding/, access/) from the unit tests
# and the fuzz corpora
# (clang source-based coverage). Run scripts/fuzz.sh first to include the corpora it grew in
# build-fuzz/corpus/; the seed corpora are always included.
# Report: build-cov/coverage.txt (per file, then per directory), HTML in build-cov/html/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build-cov
# Assertions off (NDEBUG): their failure paths are not decoder branches, and they would show as
# uncovered lines (the fuzz build keeps them on and checks them).
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVZLIB_COVERAGE=ON \
  -DORVZLIB_BUILD_FUZZERS=ON -DORVZLIB_FUZZ_REPLAY=ON -DORVZLIB_BUILD_TOOLS=OFF -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j 8
rm -rf "$build/profiles" && mkdir -p "$build/profiles"
export LLVM_PROFILE_FILE="$PWD/$build/profiles/%p-%m.profraw"
ctest --test-dir "$build" -j 8 --output-on-failure >"$build/ctest.log" || { tail -n 40 "$build/ctest.log"; exit 1; }
# Every target's corpus, the checkpoint, resume and parallel ones included.
for target in "$build"/fuzz/*_fuzzer; do
  t=$(basename "$target")
  for dir in build-fuzz/corpus/$t "$build/fuzz/seeds/$t"; do
    if [ -d "$dir" ]; then "$build/fuzz/$t" "$dir" >/dev/null; fi
  done
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"
objects=("$build/tests/orvzlib_tests")
for t in "$build"/fuzz/*_fuzzer; do objects+=(-object "$t"); done
# Every fuzz target defines LLVMFuzzerTestOneInput (and the replay main), so those functions
# differ between the binaries; llvm-cov warns about them, and they are not in the report.
quiet() { "$@" 2> >(grep -v -E 'functions have mismatched data|^.\[0m$' >&2); }
quiet llvm-cov report -use-color=false "${objects[@]}" -instr-profile="$build/coverage.profdata" \
  "$PWD/common" "$PWD/checksum" "$PWD/engine" "$PWD/huffman" "$PWD/binding" "$PWD/access" >"$build/coverage.txt"
# Per directory: lines and branches summed over its files.
awk '
  $1 ~ /^(common|checksum|engine|huffman|binding|access)\// && NF >= 13 {
    dir = $1; sub(/\/.*/, "", dir)
    lines[dir] += $8; lmiss[dir] += $9; br[dir] += $11; bmiss[dir] += $12
  }
  END {
    printf "\n%-10s %8s %8s %8s %9s %8s %8s\n", "Directory", "Lines", "Missed", "Cover", "Branches", "Missed", "Cover"
    for (d in lines)
      printf "%-10s %8d %8d %7.2f%% %9d %8d %7.2f%%\n", d "/", lines[d], lmiss[d], 100 * (lines[d] - lmiss[d]) / lines[d],
             br[d], bmiss[d], br[d] ? 100 * (br[d] - bmiss[d]) / br[d] : 100
  }' "$build/coverage.txt" | sort >>"$build/coverage.txt"
cat "$build/coverage.txt"
quiet llvm-cov show "${objects[@]}" -instr-profile="$build/coverage.profdata" -format=html -show-branches=count \
  -output-dir="$build/html" "$PWD/common" "$PWD/checksum" "$PWD/engine" "$PWD/huffman" "$PWD/binding" "$PWD/access" >/dev/null
echo "HTML report: $build/html/index.html"
