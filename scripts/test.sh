#!/usr/bin/env bash
# Builds everything and runs all tests: bash scripts/test.sh [build-dir] [extra cmake args...]
# ORVZ_JOBS=N limits the compilers and tests run at once (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVZ_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "ORVZ_JOBS must be a whole number of jobs, 1 or more, not '$jobs'" >&2
  exit 2
fi
bash scripts/install-deps.sh
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
