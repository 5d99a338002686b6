#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for SECONDS (default 60), all at once, on corpora seeded by the test stream writer.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
# FUZZ_JOBS=N runs N fuzzing processes per target (libFuzzer -fork=N; default 1). Corpora grow in
# build-fuzz/corpus/<target>, logs and any crashing input go to build-fuzz/logs/. Exits non-zero
# on any finding: crash, broken invariant, sanitizer report, leak, timeout or out-of-memory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-1}
build=build-fuzz
# Optimised, but with the assertions kept: the decoders assert their margins and invariants.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DORVZLIB_WERROR=ON \
  -DORVZLIB_BUILD_FUZZERS=ON -DORVZLIB_SANITIZE=address,undefined -DORVZLIB_BUILD_TOOLS=OFF \
  -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j 8
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(stream_fuzzer fast_vs_slow_fuzzer round_trip_fuzzer dictionary_sync_fuzzer \
  binding_fuzzer table_builder_fuzzer gzip_member_fuzzer raw_stream_fuzzer observer_fuzzer \
  checkpoint_reader_fuzzer resume_vs_straight_fuzzer parallel_vs_straight_fuzzer \
  parallel_noindex_vs_straight_fuzzer)
mkdir -p "$build/logs"
fork=()
# Fork mode ignores timeouts and out-of-memory unless told otherwise.
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_timeouts=0 -ignore_ooms=0)
pids=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  cp -n "$build/fuzz/seeds/$t/"* "$corpus/" 2>/dev/null || true
  rm -f "$build/logs/$t-"*
  # A finding stops the run at once; leaks are checked as inputs run.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/$t" ${fork[@]+"${fork[@]}"} -max_total_time="$seconds" -dict=fuzz/zlib.dict -max_len=8192 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/logs/$t-" "$corpus" \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  ok=1
  wait "${pids[$i]}" || ok=0
  # Belt and braces: whatever the exit code, an artifact is a finding.
  compgen -G "$build/logs/$t-*" >/dev/null && ok=0
  if [ "$jobs" -gt 1 ]; then
    runs=$(grep -E '^#[0-9]+: cov:' "$build/logs/$t.log" | tail -n 1 | sed -E 's/^#([0-9]+):.*/\1/')
  else
    runs=$(grep -E '^stat::number_of_executed_units' "$build/logs/$t.log" | awk '{print $2}')
  fi
  if [ $ok -eq 1 ]; then
    echo "$t: ${runs:-0} runs, $(ls "$build/corpus/$t" | wc -l) inputs in the corpus, clean"
  else
    echo "$t: FAILED (see $build/logs/$t.log)"
    ls "$build/logs/$t-"* 2>/dev/null || true
    tail -n 40 "$build/logs/$t.log"
    status=1
  fi
done
exit $status
