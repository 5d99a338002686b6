#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them, prints one summary table and draws a chart.
#
#   bash scripts/bench.sh [--smoke] [folder] [benchmark flags...]
#
# folder: every *.zlib / *.zz (zlib) and *.gz (gzip) stream in it joins the throughput set
# (ORVZ_BENCH_DIR).
# --smoke: small data and minimal timing, to prove in seconds that everything builds and runs.
# Other arguments go to the benchmark program, e.g. --benchmark_filter=BM_Decode.
# Environment: ORVZ_BENCH_BUILD (build folder, default build-bench), ORVZ_BENCH_SIZE (bytes per
# synthetic data set, e.g. 16M), ORVZ_BENCH_MIN_TIME (seconds per benchmark, default 0.5),
# ORVZ_BENCH_REPETITIONS (runs of each benchmark, default 1; the table shows their median),
# ORVZ_BENCH_CHART (the chart that scripts/bench-chart.sh draws, default BUILD/bench.svg).
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
args=()
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1 ;;
    -*) args+=("$arg") ;;
    *)
      [ -d "$arg" ] || { echo "not a folder: $arg" >&2; exit 1; }
      export ORVZ_BENCH_DIR="$(cd "$arg" && pwd)" ;;
  esac
done

build=${ORVZ_BENCH_BUILD:-build-bench}
min_time=${ORVZ_BENCH_MIN_TIME:-0.5}
repetitions=${ORVZ_BENCH_REPETITIONS:-1}
if [ "$smoke" = 1 ]; then
  export ORVZ_BENCH_SIZE=${ORVZ_BENCH_SIZE:-64K}
  min_time=0.001
  repetitions=1
fi

bash scripts/install-deps.sh
command -v python3 >/dev/null || { echo "the summary needs python3" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVZLIB_BUILD_BENCHMARKS=ON \
  -DORVZLIB_BUILD_TESTS=OFF -DORVZLIB_BUILD_TOOLS=OFF -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target orvzlib_bench -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

json="$build/bench.json"
chart=${ORVZ_BENCH_CHART:-$build/bench.svg}
status=0
# The benchmark's own console report goes to stderr as it runs; the summary to stdout.
"$build/bench/orvzlib_bench" --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_out="$json" --benchmark_out_format=json ${args[@]+"${args[@]}"} >&2 || status=$?

PYTHONPATH=scripts python3 - "$json" <<'EOF'
import sys

import bench_report

report, runs = bench_report.load(sys.argv[1])
ctx = report["context"]
SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def ok(b):
    return b is not None and not b.get("error_occurred")

def value(b, key, scale=1.0):
    return b[key] * scale if ok(b) and key in b else None

def mbs(b, key="bytes_per_second"):
    return value(b, key, 1e-6)

def kib(b, key):
    return value(b, key, 1 / 1024)

def ratio(a, b):
    return a / b if a is not None and b else None

def fmt(v, width, digits=0):
    return "-".rjust(width) if v is None else f"{v:{width}.{digits}f}"

def label(*bs):
    for b in bs:
        if b is not None:
            text = b.get("label", "")
            return text + ("" if ok(b) else "  [error: " + b.get("error_message", "?") + "]")
    return ""

def keys(prefix, drop_last):
    """Distinct middle parts of the names prefix/<key>[/<last>], in run order."""
    seen = []
    for name in runs:
        parts = name.split("/")
        if parts[0] == prefix and len(parts) > 1:
            key = "/".join(parts[1:-1] if drop_last else parts[1:])
            if key not in seen:
                seen.append(key)
    return seen

print(f"orvzlib benchmarks on {ctx.get('host_name', '?')}: {ctx.get('num_cpus', '?')} CPUs at "
      f"{ctx.get('mhz_per_cpu', '?')} MHz; synthetic data sets of "
      f"{int(ctx.get('orvz_data_size', 0)) / 2**20:g} MiB")
if ctx.get("orvz_bench_dir"):
    print(f"streams from folder {ctx['orvz_bench_dir']}")
print("MB/s = 10^6 decompressed bytes per second. ratio = decode MB/s / memcpy MB/s of the same size.")
print("fast = fast loop enabled; resum = resumable decoder alone. Memory in KiB obtained through the hooks.")
print()

names = keys("BM_Decode", True)
if names:
    w = max(12, max(len(n) for n in names))
    print(f"{'stream':<{w}} {'out MB':>7} {'out/in':>6} {'fast MB/s':>9} {'ratio':>6} {'resum MB/s':>10} "
          f"{'ratio':>6} {'memcpy MB/s':>11} {'peak KiB':>8} {'state':>6} {'window':>6} {'tables':>6}  data")
    for n in names:
        fast, slow = runs.get(f"BM_Decode/{n}/fast"), runs.get(f"BM_Decode/{n}/resumable")
        ref, mem = runs.get(f"BM_Memcpy/{n}"), runs.get(f"BM_PeakMemory/{n}")
        any_run = fast if ok(fast) else slow
        out_b, in_b = value(any_run, "out_bytes"), value(any_run, "in_bytes")
        f, s, m = mbs(fast), mbs(slow), mbs(ref)
        print(f"{n:<{w}} {fmt(out_b and out_b / 1e6, 7, 2)} {fmt(ratio(out_b, in_b), 6, 2)} {fmt(f, 9)} "
              f"{fmt(ratio(f, m), 6, 3)} {fmt(s, 10)} {fmt(ratio(s, m), 6, 3)} {fmt(m, 11)} "
              f"{fmt(kib(mem, 'peak_bytes'), 8, 1)} {fmt(kib(mem, 'state_bytes'), 6, 1)} "
              f"{fmt(kib(mem, 'window_bytes'), 6, 1)} {fmt(kib(mem, 'table_bytes'), 6, 1)}  {label(fast, slow)}")
    print()

names = keys("BM_ViewerDecode", True)
if names:
    print("Viewer pattern (sync flush after every rectangle): input in chunks, output areas of the same size")
    print(f"{'stream':<12} {'chunk':>6} {'fast MB/s':>9} {'resum MB/s':>10} {'calls':>8} {'ns/call':>8}")
    for key in names:
        stream, chunk = key.rsplit("/", 1)
        fast = runs.get(f"BM_ViewerDecode/{key}/fast")
        slow = runs.get(f"BM_ViewerDecode/{key}/resumable")
        calls = value(fast, "calls")
        ns = fast["real_time"] * SCALE[fast.get("time_unit", "ns")] * 1e9 / calls if calls else None
        print(f"{stream:<12} {chunk:>6} {fmt(mbs(fast), 9)} {fmt(mbs(slow), 10)} {fmt(calls, 8)} {fmt(ns, 8)}"
              + ("" if ok(fast) and ok(slow) else "  " + label(fast, slow)))
    print()

sizes = [k for k in keys("BM_Adler32", False) if "/" not in k]
versions = [v for v in ("avx2", "ssse3", "portable")
            if any(f"BM_Adler32/{n}/{v}" in runs for n in sizes)]
if sizes:
    print("Adler-32 against memcpy: the library's choice, then each version this processor runs")
    print(f"{'bytes':>9} {'chosen MB/s':>11} " + " ".join(f"{v + ' MB/s':>13}" for v in versions)
          + f" {'memcpy MB/s':>11} {'ratio':>6}")
    for n in sizes:
        a, m = mbs(runs.get(f"BM_Adler32/{n}")), mbs(runs.get(f"BM_Memcpy/{n}"))
        each = " ".join(fmt(mbs(runs.get(f"BM_Adler32/{n}/{v}")), 13) for v in versions)
        print(f"{n:>9} {fmt(a, 11)} {each} {fmt(m, 11)} {fmt(ratio(a, m), 6, 3)}")
    print()

names = keys("BM_WorstCase", True)
if names:
    print("Worst cases: MB/s of compressed input")
    print(f"{'case':<14} {'in MB':>6} {'fast MB/s':>9} {'resum MB/s':>10} {'out MB/s':>8} {'peak KiB':>8}  data")
    for n in names:
        fast, slow = runs.get(f"BM_WorstCase/{n}/fast"), runs.get(f"BM_WorstCase/{n}/resumable")
        mem = runs.get(f"BM_PeakMemory/{n}")
        in_b = value(fast if ok(fast) else slow, "in_bytes")
        print(f"{n:<14} {fmt(in_b and in_b / 1e6, 6, 2)} {fmt(mbs(fast), 9)} {fmt(mbs(slow), 10)} "
              f"{fmt(mbs(fast, 'out_bytes_per_second'), 8)} {fmt(kib(mem, 'peak_bytes'), 8, 1)}  {label(fast, slow)}")
EOF
bash scripts/bench-chart.sh "$json" "$chart" >&2
# A benchmark that reported an error (a stream that no longer decodes) fails the run.
exit "$status"
