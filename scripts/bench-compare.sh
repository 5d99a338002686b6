#!/usr/bin/env bash
# Whole-stream decoding speed of this tree against an earlier revision, side by side in one run.
#
#   bash scripts/bench-compare.sh REV [folder]
#
# Builds REV (any git revision) in a temporary folder and this work tree in build-bench, both
# in release mode, then runs the two benchmark programs one after the other, alternating, for
# ORVZ_COMPARE_ROUNDS rounds (default 5). Each round times BM_Decode of every stream with the
# fast loop on; the table shows, per stream and in total, the best speed of each build (MB/s of
# output) and their ratio. folder: every *.zlib / *.zz stream in it joins the set (default
# ../shared/corpus when it exists). ORVZ_COMPARE_FILTER replaces the benchmark filter.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: bash scripts/bench-compare.sh REV [folder]" >&2; exit 2; }
rev=$1
folder=${2:-../shared/corpus}
if [ -d "$folder" ]; then
  export ORVZ_BENCH_DIR="$(cd "$folder" && pwd)"
elif [ $# -ge 2 ]; then
  echo "not a folder: $folder" >&2
  exit 2
fi
rounds=${ORVZ_COMPARE_ROUNDS:-5}
filter=${ORVZ_COMPARE_FILTER:-'BM_Decode/.*/fast$'}
min_time=${ORVZ_BENCH_MIN_TIME:-0.3}

bash scripts/install-deps.sh
command -v python3 >/dev/null || { echo "the summary needs python3" >&2; exit 1; }
source scripts/bench-revision.sh
revision_workspace "$rev"
echo "building $rev ($commit) and this tree..." >&2
release_build "$tmp/src" "$tmp/build" orvzlib_bench -DORVZLIB_BUILD_BENCHMARKS=ON
release_build . build-bench orvzlib_bench -DORVZLIB_BUILD_BENCHMARKS=ON

for round in $(seq 1 "$rounds"); do
  for side in old new; do
    if [ "$side" = old ]; then program="$tmp/build/bench/orvzlib_bench"; else program=build-bench/bench/orvzlib_bench; fi
    echo "round $round/$rounds: $side" >&2
    "$program" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
      --benchmark_out="$tmp/$side-$round.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done

python3 - "$tmp" "$rounds" "$rev" <<'EOF'
import json, sys

folder, rounds, rev = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def best_times(side):
    """Per stream: the shortest time per decode over the rounds, and the output size."""
    best = {}
    for r in range(1, rounds + 1):
        with open(f"{folder}/{side}-{r}.json") as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("error_occurred"):
                    continue
                name = b["name"]
                # BM_Decode/<stream>/fast is the default set; other filters keep their full names.
                if name.startswith("BM_Decode/") and name.endswith("/fast"):
                    name = name[len("BM_Decode/"):-len("/fast")]
                seconds = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                size = b.get("bytes_per_second", 0) * seconds
                if name not in best or seconds < best[name][0]:
                    best[name] = (seconds, size)
    return best

old, new = best_times("old"), best_times("new")
names = [n for n in new if n in old]
print(f"| stream | {rev} MB/s | this tree MB/s | ratio |")
print("|---|---|---|---|")
for n in names:
    (to, so), (tn, sn) = old[n], new[n]
    print(f"| {n} | {so / to / 1e6:.0f} | {sn / tn / 1e6:.0f} | {to / tn:.2f} |")
corpus = [n for n in names if n[:2].isdigit()] or names
for label, group in (("total, files", corpus), ("total, all", names)):
    if not group:
        continue
    size = sum(old[n][1] for n in group)
    t_old = sum(old[n][0] for n in group)
    t_new = sum(new[n][0] for n in group)
    print(f"| **{label}** | {size / t_old / 1e6:.0f} | {size / t_new / 1e6:.0f} | {t_old / t_new:.2f} |")
print(f"\nbest of {rounds} alternating rounds; MB/s of output, whole-stream decodes with the fast loop on")
EOF
