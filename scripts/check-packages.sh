#!/usr/bin/env bash
# Checks the native packages as a user meets them: the Debian packages (liborvzlib-dev, orvz and
# python3-orvzlib, built and lint-checked by package-deb.sh) unpacked into a scratch root, and the
# same build installed elsewhere with `cmake --install --prefix`; each time the consumer projects
# (tests/consumer, in C++ and in C) are built against it with CMake and with pkg-config, and run;
# the Python package is imported from the unpacked root and decodes the sample stream.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-deb
mapfile -t debs < <(bash scripts/package-deb.sh "$out" | tail -3)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# consume ROOT PKGCONFIG_DIR: the consumer projects built against ROOT and run.
consume() { bash scripts/check-consumers.sh "$1" "$2" "$scratch/consumers-$(basename "$1")"; }

echo "== Debian packages ${debs[*]}, unpacked into a scratch root"
for deb in "${debs[@]}"; do
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\):/  \1:/p'
  dpkg-deb -x "$deb" "$scratch/deb-root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
consume "$scratch/deb-root/usr" "$scratch/deb-root/usr/lib/$multiarch/pkgconfig"
"$scratch/deb-root/usr/bin/orvz" --version
"$scratch/deb-root/usr/bin/orvz" -t examples/sample.zz && echo "orvz from the package verified examples/sample.zz"
# help2man writes each dash of an option as \-.
grep -q -- '\\-\\-explain' "$scratch/deb-root/usr/share/man/man1/orvz.1" ||
  { echo "the package's manual page does not describe --explain: is it made from orvz --help?" >&2; exit 1; }
echo "the package's manual page describes the tool's options"
# Debian's own interpreter, from a folder that is not the sources: the package alone must do.
sample=$PWD/examples/sample.zz
(cd "$scratch" && PYTHONPATH="$scratch/deb-root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import pathlib, sys, orvzlib
assert pathlib.Path(orvzlib.__file__).is_relative_to(sys.argv[1]), orvzlib.__file__
with orvzlib.open(sys.argv[2]) as file:
    data = file.read()
assert data == orvzlib.decompress(pathlib.Path(sys.argv[2]).read_bytes()) and data, "sample.zz"
print(f"orvzlib {orvzlib.__version__} from python3-orvzlib decoded examples/sample.zz: {len(data)} bytes")
' "$scratch/deb-root" "$sample")

echo "== the same build installed with --prefix elsewhere than configured (/usr)"
cmake --install "$(ls -d "$out"/src/obj-*)" --prefix "$scratch/moved" >/dev/null
consume "$scratch/moved" "$scratch/moved/lib/$multiarch/pkgconfig"
