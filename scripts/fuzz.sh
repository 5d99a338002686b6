#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for SECONDS (default 60), all at once, on corpora seeded by the test stream writer.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-60}
shift || true
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVZLIB_BUILD_FUZZERS=ON -DORVZLIB_SANITIZE=address,undefined -DORVZLIB_BUILD_TOOLS=OFF \
  -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(stream_fuzzer fast_vs_slow_fuzzer round_trip_fuzzer dictionary_sync_fuzzer binding_fuzzer)
mkdir -p "$build/logs"
pids=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  cp -n "$build/fuzz/seeds/$t/"* "$corpus/" 2>/dev/null || true
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/$t" -max_total_time="$seconds" -dict=fuzz/zlib.dict -max_len=8192 -timeout=20 \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$build/logs/$t-" "$corpus" \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$t: $(grep -E '^stat::number_of_executed_units' "$build/logs/$t.log" | awk '{print $2}') runs, clean"
  else
    echo "$t: FAILED (see $build/logs/$t.log)"; tail -n 40 "$build/logs/$t.log"; status=1
  fi
done
exit $status
