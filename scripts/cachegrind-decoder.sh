#!/usr/bin/env bash
# Instruction counts of the decoder, repeatable where wall-clock times are not.
#
#   bash scripts/cachegrind-decoder.sh [folder]          run and summarise
#   bash scripts/cachegrind-decoder.sh --summary FILE    summarise an earlier run's output file
#
# Builds `orvz` in release mode with debug information in build-cg, runs `orvz -t` over every
# *.zlib / *.zz / *.gz stream of the folder (default ../shared/corpus) in one process under
# cachegrind with its branch simulation, and prints per function the instructions (Ir) and the
# simulated mispredictions (conditional + indirect), grouped: the fast loop, the rest of the
# decoder (huffman/ and engine/), the library's copies and fills, the check values, the rest of
# the process. Per output byte figures use the sizes `orvz -t` decodes. ORVZ_CG_OUT names the
# output file (default build-cg/decoder.cg), so two builds can be compared. The C library copies
# and fills large blocks with `rep movsb` / `rep stosb`, which cachegrind counts as one
# instruction per byte: that row (mostly the window appends) overstates their time many times.
set -euo pipefail
cd "$(dirname "$0")/.."

summary_only=
if [ "${1:-}" = --summary ]; then
  summary_only=$2
  cg_out=$2
else
  folder=${1:-../shared/corpus}
  [ -d "$folder" ] || { echo "not a folder: $folder" >&2; exit 2; }
  command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install -y valgrind)" >&2; exit 2; }
  cmake -S . -B build-cg -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
    -DORVZLIB_BUILD_TESTS=OFF -DORVZLIB_BUILD_BENCHMARKS=OFF -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build build-cg --target orvz -j 6 >/dev/null
  cg_out=${ORVZ_CG_OUT:-build-cg/decoder.cg}
  shopt -s nullglob
  streams=("$folder"/*.zlib "$folder"/*.zz "$folder"/*.gz)
  [ ${#streams[@]} -gt 0 ] || { echo "no streams in $folder" >&2; exit 2; }
  valgrind --tool=cachegrind --branch-sim=yes --cache-sim=no --cachegrind-out-file="$cg_out" \
    build-cg/tools/orvz -t "${streams[@]}" >/dev/null 2>&1
  out_bytes=0
  for s in "${streams[@]}"; do
    n=$(build-cg/tools/orvz "$s" | wc -c)
    out_bytes=$((out_bytes + n))
  done
  echo "$out_bytes" > "$cg_out.bytes"
fi

python3 - "$cg_out" <<'PY'
import collections, os, re, sys

path = sys.argv[1]
out_bytes = 0
if os.path.exists(path + ".bytes"):
    with open(path + ".bytes") as f:
        out_bytes = int(f.read().split()[-1])

per_fn = collections.defaultdict(lambda: [0, 0, 0, 0, 0])
fn = None
events = []
with open(path) as f:
    for line in f:
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("fn="):
            fn = line[3:].strip()
        elif line[:1].isdigit():
            counts = [int(x) for x in line.split()[1:]]
            acc = per_fn[fn]
            for i, c in enumerate(counts):
                acc[i] += c

def group(name):
    if "fast_loop" in name or "decode_codes_fast" in name:
        return "fast loop"
    if "adler32" in name or "crc32" in name:
        return "check values"
    if re.search(r"mem(cpy|move|set)", name):
        return "copies and fills (libc)"
    if "orvz::" in name and "orvz::cli" not in name and "orvz::tool" not in name:
        return "rest of the decoder"
    return "rest of the process"

groups = collections.defaultdict(lambda: [0, 0, 0, 0, 0])
for name, acc in per_fn.items():
    g = groups[group(name)]
    for i, c in enumerate(acc):
        g[i] += c

def line(label, acc):
    ir, bc, bcm, bi, bim = acc
    per = f"{ir / out_bytes:6.2f}" if out_bytes else "   n/a"
    print(f"| {label} | {ir / 1e6:9.1f} | {per} | {(bcm + bim) / 1e6:6.2f} |")

print("| group | M instructions | per output byte | M mispredicts |")
print("|---|---|---|---|")
order = ["fast loop", "rest of the decoder", "copies and fills (libc)", "check values", "rest of the process"]
for g in order:
    if g in groups:
        line(g, groups[g])
decoder = [sum(groups[g][i] for g in order[:3]) for i in range(5)]
line("**decoder** (the first three rows)", decoder)
line("whole process", [sum(a[i] for a in per_fn.values()) for i in range(5)])
print()
print("| function | M instructions | per output byte | M mispredicts |")
print("|---|---|---|---|")
for name, acc in sorted(per_fn.items(), key=lambda kv: -kv[1][0])[:15]:
    short = name.replace("(anonymous namespace)::", "")
    short = re.sub(r"^[a-z ]+ (?=orvz::)", "", short)
    short = re.sub(r"\(.*", "", short)[-70:]
    line(short, acc)
PY
