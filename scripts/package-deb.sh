#!/usr/bin/env bash
# Builds the Debian package (library, headers, CMake package, pkg-config file, orvz) with CPack.
#
#   bash scripts/package-deb.sh [BUILD_DIR]     (default: build-deb; the .deb lands in it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
bash scripts/install-deps.sh
# dpkg-shlibdeps works out the tool's run-time dependencies.
bash scripts/install-deps.sh dpkg-dev
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DORVZLIB_BUILD_TESTS=OFF -DORVZLIB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/orvzlib_*.deb
