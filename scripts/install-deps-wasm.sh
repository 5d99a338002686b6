#!/usr/bin/env bash
# Installs the Debian packages the WebAssembly build and its tests need, only those missing.
#   bash scripts/install-deps-wasm.sh [--browser]     (--browser: also Chromium for the page tests)
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(clang lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32)
# Node.js and npm run the tests and pack the package; any Node.js 18 or newer will do.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
[ "${1:-}" = "--browser" ] && ! command -v chromium >/dev/null && packages+=(chromium)
exec bash scripts/install-deps.sh "${packages[@]}"
