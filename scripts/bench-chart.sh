#!/usr/bin/env bash
# Draws the benchmark chart (SVG, with gnuplot) from the JSON report of one orvzlib_bench run:
#   top:    MB/s of every whole stream, fast loop and resumable decoder, beside memcpy of the
#           same output size (log scale: memcpy is one to two orders faster);
#   bottom: the viewer pattern, MB/s against the bytes offered per call (input chunk and output
#           area alike), one line per stream, fast loop solid, resumable decoder dashed.
#
#   bash scripts/bench-chart.sh BENCH_JSON OUT_SVG
#
# scripts/bench.sh runs it after every run. Streams whose figures are missing or in error are
# left out of the chart, and so is a panel without figures (a run narrowed by a filter).
set -euo pipefail
json=$1 svg=$2
bash "$(dirname "$0")/install-deps.sh" gnuplot-nox
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

PYTHONPATH="$(dirname "$0")" python3 - "$json" "$data" <<'PY'
import sys

import bench_report

report, runs = bench_report.load(sys.argv[1])
out = sys.argv[2]

def mbs(name):
    b = runs.get(name)
    if b is None or b.get("error_occurred") or "bytes_per_second" not in b:
        return None
    return b["bytes_per_second"] / 1e6

def names(prefix, parts):
    seen = []
    for name in runs:
        p = name.split("/")
        if p[0] == prefix and len(p) == parts and p[1] not in seen:
            seen.append(p[1])
    return seen

with open(f"{out}/streams.dat", "w") as f:
    f.write("# stream fast resumable memcpy (MB/s)\n")
    for n in names("BM_Decode", 3):
        row = [mbs(f"BM_Decode/{n}/fast"), mbs(f"BM_Decode/{n}/resumable"), mbs(f"BM_Memcpy/{n}")]
        if None not in row:
            f.write(f'"{n}" ' + " ".join(f"{v:.1f}" for v in row) + "\n")

streams = names("BM_ViewerDecode", 4)
chunks = []
for name in runs:
    p = name.split("/")
    if p[0] == "BM_ViewerDecode" and len(p) == 4 and p[2] not in chunks:
        chunks.append(p[2])
chunks.sort(key=lambda c: float("inf") if c == "whole" else int(c))

def size_label(c):
    if c == "whole":
        return "whole stream"
    n = int(c)
    return f"{n >> 10} KiB" if n >= 1024 and n % 1024 == 0 else f"{n} B"

with open(f"{out}/viewer.dat", "w") as f:
    f.write("chunk " + " ".join(f'"{s} fast" "{s} resumable"' for s in streams) + "\n")
    for c in chunks:
        cells = []
        for s in streams:
            for mode in ("fast", "resumable"):
                v = mbs(f"BM_ViewerDecode/{s}/{c}/{mode}")
                cells.append("NaN" if v is None else f"{v:.1f}")
        f.write(f'"{size_label(c)}" ' + " ".join(cells) + "\n")

ctx = report.get("context", {})
size = int(ctx.get("orvz_data_size", 0)) / 2**20
with open(f"{out}/title.txt", "w") as f:
    f.write(f"orvzlib decoding speed, {ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, "
            f"{size:g} MiB per synthetic stream")
with open(f"{out}/viewer_streams.txt", "w") as f:
    f.write(str(len(streams)))
PY

nstreams=$(( $(wc -l < "$data/streams.dat") - 1 ))
nviewer=$(cat "$data/viewer_streams.txt")
if [ "$nstreams" -eq 0 ] && [ "$nviewer" -eq 0 ]; then
  echo "no chart: $json has neither whole-stream nor viewer figures (a --benchmark_filter run?)" >&2
  exit 0
fi
gnuplot -e "data='$data'; out='$svg.tmp'; title='$(cat "$data/title.txt")'; nstreams=$nstreams; nviewer=$nviewer" \
  /dev/stdin <<'GNUPLOT'
set terminal svg size 1000,900 dynamic font "sans,12" background rgb "white"
set output out
set multiplot layout 2,1 title title font "sans,14"

set title "Whole streams, one call each: MB/s of decompressed output (million bytes per second)" noenhanced
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 10
set yrange [10:*]
set ylabel "MB/s (log scale)"
set grid ytics
set xtics rotate by 30 right noenhanced
set key outside top center horizontal noenhanced
if (nstreams > 0) {
  plot data.'/streams.dat' using 2:xtic(1) title "fast loop" lc rgb "#1f77b4", \
       '' using 3 title "resumable decoder" lc rgb "#9ecae1", \
       '' using 4 title "memcpy, same size" lc rgb "#bbbbbb"
}

unset logscale y
set yrange [0:*]
set ylabel "MB/s"
set style data linespoints
set title "Viewer pattern (a sync flush after every 4 KiB rectangle): MB/s against the bytes offered per call" noenhanced
set xlabel "input chunk and output area per call"
set xtics norotate
set key outside right top vertical noenhanced
if (nviewer > 0) {
  plot for [i=0:nviewer-1] data.'/viewer.dat' using 2*i+2:xtic(1) title columnheader(2*i+2) \
         lw 2 pt 7 lc i+1 dt 1, \
       for [i=0:nviewer-1] '' using 2*i+3 title columnheader(2*i+3) lw 1 pt 6 lc i+1 dt 2
}
unset multiplot
GNUPLOT
mv "$svg.tmp" "$svg"
echo "chart: $svg"
