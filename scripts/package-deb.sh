#!/usr/bin/env bash
# Builds the Debian packages the Debian way (debian/, debhelper, dpkg-buildpackage) and checks
# them with lintian: liborvzlib-dev (headers, static library, CMake and pkg-config files), orvz
# (the tool and its manual page) and python3-orvzlib (the Python package). Prints the paths of the
# three .deb files, one a line, last.
#
#   bash scripts/package-deb.sh [OUT_DIR]     (default: build-deb; the packages land in it)
#
# dpkg-buildpackage writes its results beside the source folder, so the build runs on a copy of
# the sources (the files git tracks or would track) in OUT_DIR/src.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}
bash scripts/install-deps.sh
bash scripts/install-deps.sh dpkg-dev debhelper help2man lintian dh-python python3-dev pybind11-dev

# One version everywhere: the Debian changelog's must be the project's.
version=$(sed -n 's/^project(orvzlib VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "debian/changelog is at version $changelog_version, the project at $version:" \
    "add a debian/changelog entry for $version (dch -v $version)" >&2
  exit 1
fi
# The copyright file quotes LICENSE; the two must not drift apart.
if ! diff -q <(sed -n '/^    MIT License$/,$p' debian/copyright | sed 's/^    //') LICENSE >/dev/null; then
  echo "debian/copyright no longer quotes LICENSE word for word: copy LICENSE's text into it" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out/src"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$out/src" 2>/dev/null || true
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
(cd "$out/src" && dpkg-buildpackage -b -us -uc -j"$jobs" >../build.log 2>&1) ||
  { tail -40 "$out/build.log" >&2; echo "the package build failed: $out/build.log has the whole log" >&2; exit 1; }

changes=$(ls "$out"/orvzlib_*.changes)
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --info "$changes" >&2 ||
  { echo "lintian found errors in the packages (above): mend debian/ or what it packages" >&2; exit 1; }
ls "$out"/liborvzlib-dev_*.deb "$out"/orvz_*.deb "$out"/python3-orvzlib_*.deb
