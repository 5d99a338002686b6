#!/usr/bin/env bash
# Builds and runs the consumer projects (tests/consumer) against an installed orvzlib, as its
# users would: the C++ and the C project with CMake's find_package, and the same two programs
# with nothing but pkg-config and the compiler (g++ -std=c++20, and gcc, which knows nothing of
# the C++ runtime the library needs).
#
#   bash scripts/check-consumers.sh PREFIX PKGCONFIG_DIR [WORK_DIR]
#
# PREFIX: the installed tree (CMAKE_PREFIX_PATH); PKGCONFIG_DIR: the folder holding orvzlib.pc,
# the only one pkg-config searches, so the file must name its own location correctly. Programs
# run with PREFIX's library folder on LD_LIBRARY_PATH, for a shared build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1 pcdir=$2
work=${3:-$(mktemp -d)}
mkdir -p "$work"
libdir=$(cd "$pcdir/.." && pwd)
run() { LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$@"; }

for project in consumer consumer/c; do
  name=$(basename "$project")-cmake
  cmake -S "tests/$project" -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  cmake --build "$work/$name" >/dev/null
done
run "$work/consumer-cmake/consumer"
run "$work/c-cmake/c_consumer"

export PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_PATH=""
version=$(pkg-config --modversion orvzlib)
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -Itests/consumer -DPACKAGE_VERSION="\"$version\"" tests/consumer/main.cpp \
  $(pkg-config --cflags --libs orvzlib) -o "$work/consumer-pc"
# shellcheck disable=SC2046
gcc -Itests/consumer -DPACKAGE_VERSION="\"$version\"" tests/consumer/c/main.c \
  $(pkg-config --cflags --libs orvzlib) -o "$work/c-consumer-pc"
run "$work/consumer-pc"
run "$work/c-consumer-pc"
echo "consumers built with CMake and with pkg-config (version $version) against $root"
