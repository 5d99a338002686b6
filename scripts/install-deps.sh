#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those that are missing.
#   bash scripts/install-deps.sh [PACKAGE...]    (names given: those instead of the build's own)
set -euo pipefail
# Everything this says is progress, never data: standard error, so that a caller's standard output
# (scripts/demo.sh: the decoded text) stays its own.
exec >&2
packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev pkg-config llvm
  help2man python3-dev pybind11-dev python3-pybind11 python3-pytest mypy time)
[ $# -gt 0 ] && packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then sudo=sudo; else
    echo "missing packages: ${missing[*]}; install them with: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
