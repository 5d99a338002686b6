#!/usr/bin/env bash
# Whole-process decoding times of the orvz tool built from this tree against an earlier revision.
#
#   bash scripts/bench-orvz.sh REV [folder]
#
# Builds orvz from REV (any git revision) in a temporary folder and from this work tree in
# build-bench-orvz, both in release mode, then runs `orvz -t FILE` (decode and verify, write
# nothing) for every *.zlib / *.zz / *.gz stream of the folder (default ../shared/corpus), the
# two builds one after the other (which goes first swaps every round), for ORVZ_COMPARE_ROUNDS
# rounds (default 5). Each figure is the best wall time of a whole process over the rounds:
# start-up, reading the file, decoding and the check value, all that a user waits for. Only -t
# is used, the one option every orvz has had.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: bash scripts/bench-orvz.sh REV [folder]" >&2; exit 2; }
rev=$1
folder=${2:-../shared/corpus}
[ -d "$folder" ] || { echo "not a folder: $folder (give one with *.zlib, *.zz or *.gz streams)" >&2; exit 2; }
folder=$(cd "$folder" && pwd)
rounds=${ORVZ_COMPARE_ROUNDS:-5}

bash scripts/install-deps.sh
command -v python3 >/dev/null || { echo "the timing needs python3" >&2; exit 1; }
source scripts/bench-revision.sh
revision_workspace "$rev"
echo "building orvz of $rev ($commit) and of this tree..." >&2
release_build "$tmp/src" "$tmp/build" orvz -DORVZLIB_BUILD_TOOLS=ON
release_build . build-bench-orvz orvz -DORVZLIB_BUILD_TOOLS=ON

python3 - "$tmp/build/tools/orvz" build-bench-orvz/tools/orvz "$folder" "$rounds" "$rev" <<'EOF_PY'
import os, subprocess, sys, time

old_tool, new_tool, folder, rounds, rev = sys.argv[1:6]
rounds = int(rounds)
files = sorted(f for f in os.listdir(folder)
               if f.endswith((".zlib", ".zz", ".gz")) and os.path.isfile(os.path.join(folder, f)))
if not files:
    sys.exit(f"no *.zlib, *.zz or *.gz stream in {folder}")

def run(tool, path):
    """Wall time of one whole `tool -t path` process, and its exit status."""
    start = time.perf_counter()
    status = subprocess.run([tool, "-t", path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    return time.perf_counter() - start, status

best = {side: {} for side in ("old", "new")}
failed = {}  # file -> (side, exit status) of the first failing run
for r in range(1, rounds + 1):
    print(f"round {r}/{rounds}", file=sys.stderr)
    # Which build goes first swaps every round, so neither always meets a warmer cache.
    order = (("old", old_tool), ("new", new_tool))
    for f in files:
        for side, tool in order if r % 2 else order[::-1]:
            seconds, status = run(tool, os.path.join(folder, f))
            if status != 0:
                failed.setdefault(f, (side, status))
            elif f not in best[side] or seconds < best[side][f]:
                best[side][f] = seconds

print(f"| file | {rev} ms | this tree ms | speed ratio |")
print("|---|---|---|---|")
timed = []
for f in files:
    if f in failed:
        side, status = failed[f]
        who = rev if side == "old" else "this tree"
        print(f"| {f} | | | orvz of {who} failed (exit {status}) |")
        continue
    timed.append(f)
    to, tn = best["old"][f], best["new"][f]
    print(f"| {f} | {to * 1e3:.1f} | {tn * 1e3:.1f} | {to / tn:.2f} |")
if timed:
    t_old = sum(best["old"][f] for f in timed)
    t_new = sum(best["new"][f] for f in timed)
    print(f"| **total** | {t_old * 1e3:.1f} | {t_new * 1e3:.1f} | {t_old / t_new:.2f} |")
print(f"\nbest of {rounds} alternating rounds; wall time of whole `orvz -t FILE` processes; "
      "ratio: old time / new time (above 1: this tree is faster)")
if failed:
    sys.exit(1)
EOF_PY
