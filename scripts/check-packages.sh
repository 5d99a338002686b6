#!/usr/bin/env bash
# Checks the native packages as a user meets them: the Debian package unpacked into a scratch
# root, and an install moved elsewhere with `cmake --install --prefix`; each time the consumer
# projects (tests/consumer, in C++ and in C) are built against it with CMake and with
# pkg-config, and run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-deb
deb=$(bash scripts/package-deb.sh "$build" | tail -1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# consume ROOT PKGCONFIG_DIR: the consumer projects built against ROOT and run.
consume() { bash scripts/check-consumers.sh "$1" "$2" "$scratch/consumers-$(basename "$1")"; }

echo "== Debian package $deb, unpacked into a scratch root"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\):/  \1:/p'
dpkg-deb -x "$deb" "$scratch/deb-root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
consume "$scratch/deb-root/usr" "$scratch/deb-root/usr/lib/$multiarch/pkgconfig"
"$scratch/deb-root/usr/bin/orvz" --version
"$scratch/deb-root/usr/bin/orvz" -t examples/sample.zz && echo "orvz from the package verified examples/sample.zz"

echo "== the same build installed with --prefix elsewhere than configured (/usr)"
cmake --install "$build" --prefix "$scratch/moved" >/dev/null
consume "$scratch/moved" "$scratch/moved/lib/$multiarch/pkgconfig"
