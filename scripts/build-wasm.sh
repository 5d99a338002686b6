#!/usr/bin/env bash
# Builds the WebAssembly engine and its JavaScript API into a folder that is an npm package.
#
#   bash scripts/build-wasm.sh [OUT_DIR]        (default: build-wasm/package)
#
# Two modules are built from the engine's sources with clang, wasm-ld and the WASI C library:
# orvzlib.wasm for every WebAssembly engine, and orvzlib-simd.wasm with 128-bit SIMD and bulk
# memory, which the loader picks where the runtime supports them. Neither uses exceptions,
# threads or any import. `npm pack ./OUT_DIR` packs the result, offline (with the ./, or npm reads
# a GitHub repository name).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build-wasm/package}
work=build-wasm
bash scripts/install-deps-wasm.sh

version=$(sed -n 's/^project(orvzlib VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

cxx=${WASM_CXX:-clang++}
common=(--target=wasm32-wasi -std=c++20 -O3 -DNDEBUG -fno-exceptions -fno-rtti
  -Wall -Wextra -Wpedantic -Wimplicit-fallthrough -Wswitch -Werror -I"$root")
sources=(common/*.cpp checksum/*.cpp engine/*.cpp huffman/*.cpp wasm/src/*.cpp)

# build VARIANT OUTPUT FLAGS...: compiles every source (four at a time) and links one module.
build() {
  local variant=$1 output=$2
  shift 2
  local objects=$work/obj-$variant
  rm -rf "$objects"
  mkdir -p "$objects"
  printf '%s\n' "${sources[@]}" | xargs -P 4 -I{} sh -c \
    'src=$1; shift; obj=$(printf %s "$src" | tr / _); exec "$@" -c "$src" -o "'"$objects"'/${obj%.cpp}.o"' \
    sh {} "$cxx" "${common[@]}" "$@"
  # No start files: the module is a library whose exports JavaScript calls; libc supplies
  # malloc and memcpy, and nothing else may be imported. No -O here either: with one, clang
  # runs binaryen's wasm-opt where it is installed, without the module's features enabled.
  "$cxx" --target=wasm32-wasi "$@" -nostartfiles -nostdlib++ -Wl,--no-entry -Wl,--strip-all \
    -Wl,--gc-sections -Wl,-z,stack-size=65536 -o "$output" "$objects"/*.o
}

rm -rf "$out"
mkdir -p "$out"
build scalar "$out/orvzlib.wasm"
build simd "$out/orvzlib-simd.wasm" -msimd128 -mbulk-memory

cp wasm/js/*.js wasm/js/index.d.ts "$out/"
cp wasm/README.md "$out/README.md"
cp LICENSE "$out/LICENSE"
sed "s/@VERSION@/$version/" wasm/package.json.in > "$out/package.json"

# The modules must stand alone: any import would mean a libc routine pulled in something that
# needs a host (files, clocks, exit).
node --input-type=module -e '
import { readFileSync } from "node:fs";
for (const file of process.argv.slice(1)) {
  const module = new WebAssembly.Module(readFileSync(file));
  const imports = WebAssembly.Module.imports(module);
  if (imports.length !== 0) {
    console.error(`${file} imports ${imports.map((i) => i.module + "." + i.name).join(", ")}`);
    process.exit(1);
  }
}' "$out/orvzlib.wasm" "$out/orvzlib-simd.wasm"
for f in "$out"/*.wasm; do echo "$(basename "$f"): $(stat -c %s "$f") bytes"; done
echo "package: $out (orvzlib $version)"
