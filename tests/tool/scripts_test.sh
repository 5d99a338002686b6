#!/usr/bin/env bash
# Runs scripts/demo.sh and scripts/test.sh in a copy of their part of the tree, with stand-ins for
# apt-get, dpkg-query, cmake, ctest and the built orvz, and checks what goes where.
#   bash tests/tool/scripts_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/examples" "$tree/build/tools" "$work/bin"
cp "$src/scripts/demo.sh" "$src/scripts/test.sh" "$src/scripts/install-deps.sh" "$tree/scripts/"
: >"$tree/examples/sample.zz"
: >"$tree/build/build.ninja"
stand_in() { # NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stand_in "$tree/build/tools/orvz" 'echo "the decoded text"'
# Every package is missing when FAKE_MISSING is set, so that install-deps.sh installs them.
stand_in "$work/bin/dpkg-query" '[ -n "${FAKE_MISSING:-}" ] && exit 1; printf "install ok installed"'
stand_in "$work/bin/id" 'echo 0'
stand_in "$work/bin/apt-get" 'echo "Reading package lists... Done (apt-get $*)"'
stand_in "$work/bin/cmake" "echo \"cmake \$*\" >>'$work/calls'; echo 'cmake talks'"
stand_in "$work/bin/ctest" "echo \"ctest \$*\" >>'$work/calls'; echo 'ctest talks'"
export PATH="$work/bin:$PATH"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# demo.sh: only the decoded text on standard output, even when packages are installed first.
out=$(FAKE_MISSING=1 bash "$tree/scripts/demo.sh" 2>"$work/demo.err")
[ "$out" = "the decoded text" ] || fail "demo.sh's standard output holds more than the decoded text: '$out'"
grep -q "Reading package lists" "$work/demo.err" || fail "apt-get's output is lost instead of going to standard error"

# test.sh: ORVZ_JOBS limits the build and the tests; without it every processor is used.
jobs_of() { # RUNNER: the -j value each call of the runner named got
  grep "^$1" "$work/calls" | grep -o -- '-j [0-9]*\|--parallel [0-9]*' | awk '{print $2}' | sort -u | tr '\n' ' '
}
: >"$work/calls"
ORVZ_JOBS=3 bash "$tree/scripts/test.sh" >/dev/null
[ "$(jobs_of ctest)" = "3 " ] || fail "ctest did not get -j 3 from ORVZ_JOBS=3: $(cat "$work/calls")"
[ "$(jobs_of 'cmake --build')" = "3 " ] || fail "the build did not get -j 3 from ORVZ_JOBS=3: $(cat "$work/calls")"
: >"$work/calls"
env -u ORVZ_JOBS bash "$tree/scripts/test.sh" >/dev/null
[ "$(jobs_of ctest)" = "$(nproc) " ] || fail "ctest did not get -j $(nproc) by default: $(cat "$work/calls")"
if ORVZ_JOBS=many bash "$tree/scripts/test.sh" >/dev/null 2>"$work/jobs.err"; then
  fail "test.sh took ORVZ_JOBS=many"
fi
grep -q "ORVZ_JOBS" "$work/jobs.err" || fail "test.sh's complaint about ORVZ_JOBS=many does not name it"

[ "$failures" -eq 0 ] && echo "scripts: all checks passed"
exit "$failures"
