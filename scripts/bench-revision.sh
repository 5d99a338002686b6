# Shared by the scripts that time this tree against an earlier revision: sourced, not run.
#
# After `source scripts/bench-revision.sh`, from the top of the work tree:
#   revision_commit REV          prints REV's commit hash, or fails with "no such revision: REV"
#   revision_checkout REV DIR    writes REV's files into DIR/src (a plain export, no .git)
#   revision_workspace REV       sets `commit` to REV's hash and `tmp` to a new folder, removed
#                                when the script exits, holding REV's files in $tmp/src
#   release_build SRC BUILD TARGET [CMAKE_OPTION...]
#                                configures SRC in BUILD in release mode with none of the
#                                optional parts but those the options turn on, and builds TARGET
# Builds use at most 6 jobs, so they leave room on a machine shared with other work.

bench_jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

revision_commit() {
  git rev-parse --verify --quiet "$1^{commit}" || { echo "no such revision: $1" >&2; return 2; }
}

revision_checkout() {
  git archive "$1" | tar -x -C "$2" --one-top-level=src
}

release_build() {
  local src=$1 build=$2 target=$3
  shift 3
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVZLIB_BUILD_BENCHMARKS=OFF \
    -DORVZLIB_BUILD_TESTS=OFF -DORVZLIB_BUILD_TOOLS=OFF -DORVZLIB_BUILD_EXAMPLES=OFF "$@" >/dev/null
  cmake --build "$build" --target "$target" -j "$bench_jobs" >/dev/null
}

revision_workspace() {
  commit=$(revision_commit "$1") || exit 2
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  revision_checkout "$commit" "$tmp"
}
