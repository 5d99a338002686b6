#!/usr/bin/env bash
# Draws the chart of parallel decoding without an index (SVG, with gnuplot) from the JSON report
# of one orvzlib_bench run of its benchmarks: the speed-up against the plain decode of the same
# stream, against the thread count, one line per input; and prints the README's table of the
# same run (speed-up at 8 and 15 threads, efficiency per core at 8, the source form at 8, the
# peak resident memory of orvz -t --threads 8).
#
#   ORVZ_BENCH_DIR=/path/to/corpus build/bench/orvzlib_bench \
#     --benchmark_filter='BM_PlainDecode/(text|binary|corpus)|ParallelNoIndex|ParallelFromSource|ParallelPeakRss' \
#     --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
#     --benchmark_out=parallel.json --benchmark_out_format=json
#   bash scripts/bench-parallel-chart.sh parallel.json bench/parallel-chart.svg
#
# Each figure is the median of the repetitions; the speed-ups are ratios within the one run.
set -euo pipefail
json=$1 svg=$2
bash "$(dirname "$0")/install-deps.sh" gnuplot-nox
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

python3 - "$json" "$data" <<'PY'
import json
import statistics
import sys

with open(sys.argv[1]) as f:
    report = json.load(f)
out = sys.argv[2]

# Real times (ms) and counters by benchmark name, medians over the repetitions.
times, counters = {}, {}
for b in report["benchmarks"]:
    if b.get("run_type") == "aggregate" or b.get("error_occurred"):
        continue
    name = b.get("run_name", b["name"]).replace("/real_time", "").replace("/iterations:1", "")
    times.setdefault(name, []).append(b["real_time"])
    for key in ("peak_rss_MiB",):
        if key in b:
            counters.setdefault((name, key), []).append(b[key])
time = {k: statistics.median(v) for k, v in times.items()}
counter = {k: statistics.median(v) for k, v in counters.items()}

inputs = [("text", "text-like, 512 MiB"), ("binary", "mixed binary, 512 MiB"), ("corpus", "corpus as gzip members")]
threads = [1, 2, 4, 8, 15]

def speedup(name, n, kind="ParallelNoIndex"):
    plain = time.get(f"BM_PlainDecode/{name}")
    t = time.get(f"BM_{kind}/{name}/threads:{n}")
    return None if plain is None or t is None else plain / t

drawn = 0
with open(f"{out}/speedup.dat", "w") as f:
    f.write("threads " + " ".join(f'"{label}"' for _, label in inputs) + ' "one per thread"\n')
    for n in threads:
        cells = [speedup(name, n) for name, _ in inputs]
        drawn += sum(c is not None for c in cells)
        f.write(f"{n} " + " ".join("NaN" if c is None else f"{c:.2f}" for c in cells) + f" {n}\n")
with open(f"{out}/drawn.txt", "w") as f:
    f.write(str(drawn))

def cell(v, fmt):
    return "–" if v is None else fmt.format(v)

print("| input | 1 thread | 8 threads | 15 threads | per core at 8 | from a source, 8 | peak RSS, 8 threads (FILE / stdin) |")
print("|---|---|---|---|---|---|---|")
for name, label in inputs:
    s8 = speedup(name, 8)
    rss_file = counter.get((f"BM_ParallelPeakRss/{name}/file", "peak_rss_MiB"))
    rss_stdin = counter.get((f"BM_ParallelPeakRss/{name}/stdin", "peak_rss_MiB"))
    print(f"| {label} | {cell(speedup(name, 1), '{:.2f}×')} | {cell(s8, '{:.2f}×')} | "
          f"{cell(speedup(name, 15), '{:.2f}×')} | {cell(None if s8 is None else s8 / 8, '{:.2f}')} | "
          f"{cell(speedup(name, 8, 'ParallelFromSource'), '{:.2f}×')} | "
          f"{cell(rss_file, '{:.0f}')} / {cell(rss_stdin, '{:.0f}')} MiB |")

ctx = report.get("context", {})
with open(f"{out}/title.txt", "w") as f:
    f.write(f"Many cores without an index: speed-up over the plain decode, {ctx.get('num_cpus', '?')} CPUs")
PY

if [ "$(cat "$data/drawn.txt")" -eq 0 ]; then
  echo "no chart: $json has no figures of parallel decoding without an index" >&2
  exit 0
fi
gnuplot -e "data='$data'; out='$svg.tmp'; title='$(cat "$data/title.txt")'" /dev/stdin <<'GNUPLOT'
set terminal svg size 800,500 dynamic font "sans,12" background rgb "white"
set output out
set title title noenhanced font "sans,14"
set xlabel "threads"
set ylabel "speed-up over one thread of plain decoding"
set xrange [0:16]
set yrange [0:16]
set xtics (1, 2, 4, 8, 15)
set grid
set key left top noenhanced
set style data linespoints
plot for [i=2:4] data.'/speedup.dat' using 1:i title columnheader(i) lw 2 pt 7, \
     '' using 1:5 title columnheader(5) lw 1 dt 2 lc rgb "#999999" pt -1
GNUPLOT
mv "$svg.tmp" "$svg"
echo "chart: $svg" >&2
