#!/usr/bin/env bash
# Whole-process times of `orvz --range` of this tree against an earlier revision, side by side.
#
#   bash scripts/bench-range.sh REV
#
# Builds orvz from REV and from this work tree (release mode, in a temporary folder and in
# build-bench-range), and the benchmark program of this tree, which writes its big zlib stream
# (ORVZ_BENCH_BIG_SIZE, default 256M of output, made by the project's own writer) to a file.
# Indexes at the default spacing and at 256 KiB are made once by this tree's orvz (the format
# is the same in both). Then, for ORVZ_COMPARE_ROUNDS rounds (default 5), each build in turn
# (which goes first swaps every round) reads a 1 MiB range from the middle three ways: with
# each index, and without one (decoding up to it). Each figure is the best wall time of a whole
# process, output to /dev/null; the speed-up is the time without an index over the time with.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: bash scripts/bench-range.sh REV" >&2; exit 2; }
rev=$1
rounds=${ORVZ_COMPARE_ROUNDS:-5}
size=${ORVZ_BENCH_BIG_SIZE:-256M}

bash scripts/install-deps.sh
command -v python3 >/dev/null || { echo "the timing needs python3" >&2; exit 1; }
source scripts/bench-revision.sh
revision_workspace "$rev"
echo "building orvz of $rev ($commit) and of this tree..." >&2
release_build "$tmp/src" "$tmp/build" orvz -DORVZLIB_BUILD_TOOLS=ON
release_build . build-bench-range orvz -DORVZLIB_BUILD_TOOLS=ON
release_build . build-bench-range orvzlib_bench -DORVZLIB_BUILD_TOOLS=ON -DORVZLIB_BUILD_BENCHMARKS=ON

echo "writing a stream of $size of output and its indexes..." >&2
ORVZ_BENCH_BIG_SIZE=$size ORVZ_BENCH_SAVE_BIG="$tmp/big.zz" ORVZ_BENCH_DIR=${ORVZ_BENCH_DIR:-} \
  build-bench-range/bench/orvzlib_bench --benchmark_filter='BM_Checkpoint' >/dev/null
build-bench-range/tools/orvz --index "$tmp/big.zz" -o "$tmp/default.idx"
build-bench-range/tools/orvz --index "$tmp/big.zz" --spacing 256K -o "$tmp/dense.idx"

python3 - "$tmp/build/tools/orvz" build-bench-range/tools/orvz "$tmp" "$rounds" "$rev" <<'EOF_PY'
import os, subprocess, sys, time

old_tool, new_tool, folder, rounds, rev = sys.argv[1:6]
rounds = int(rounds)
big = os.path.join(folder, "big.zz")

def output_size():
    """The stream's output size, from the index's header (bytes 24..31, little-endian)."""
    with open(os.path.join(folder, "default.idx"), "rb") as f:
        return int.from_bytes(f.read(32)[24:32], "little")

start = output_size() // 2 + 12345
ways = {
    "default spacing": ["--index", os.path.join(folder, "default.idx")],
    "256 KiB spacing": ["--index", os.path.join(folder, "dense.idx")],
    "no index": [],
}

def run(tool, extra):
    """Wall time of one whole orvz process reading the range; fails on a non-zero exit."""
    args = [tool, "--range", f"{start}:{1 << 20}", *extra, big]
    began = time.perf_counter()
    status = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit(f"{' '.join(args)} exited with {status}")
    return time.perf_counter() - began

best = {}
for r in range(1, rounds + 1):
    print(f"round {r}/{rounds}", file=sys.stderr)
    order = (("old", old_tool), ("new", new_tool))
    for side, tool in order if r % 2 else order[::-1]:
        for way, extra in ways.items():
            t = run(tool, extra)
            key = (side, way)
            best[key] = min(best.get(key, t), t)

print(f"| 1 MiB range from the middle | {rev} ms | speed-up | this tree ms | speed-up |")
print("|---|---|---|---|---|")
for way in ways:
    cells = []
    for side in ("old", "new"):
        t = best[(side, way)]
        cells.append(f"{t * 1e3:.1f}")
        cells.append("" if way == "no index" else f"{best[(side, 'no index')] / t:.0f}x")
    print(f"| {way} | " + " | ".join(cells) + " |")
print(f"\nbest of {rounds} alternating rounds; wall time of whole `orvz --range` processes, output to "
      "/dev/null; speed-up: time without an index / time with it")
EOF_PY
