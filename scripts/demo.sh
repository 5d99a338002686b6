#!/usr/bin/env bash
# Main job: installs missing packages, builds the orvz tool if needed and decompresses the shipped
# sample stream to the terminal. Extra arguments go to orvz, e.g. bash scripts/demo.sh --stats
set -euo pipefail
cd "$(dirname "$0")/.."
# Standard output carries the decoded text alone: what installing and building say goes to
# standard error.
bash scripts/install-deps.sh >&2
build=build
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Quiet when nothing goes wrong; on a failure the build's own output says why.
if ! log=$(cmake --build "$build" --target orvz 2>&1); then
  printf '%s\n' "$log" >&2
  exit 2
fi
exec "$build/tools/orvz" "$@" examples/sample.zz
