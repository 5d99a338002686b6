"""Speed of the Python package against the C++ API, side by side in one run (interleaved rounds,
medians), as ratios. Run under the benchmark lock:

    flock /tmp/orvz-bench.lock /usr/bin/python3 python/bench/bench_python.py BUILD_DIR [CORPUS_DIR] [ROUNDS]

BUILD_DIR is a build with the Python package and its tests (build/python/orvzlib,
orvz_test_writer and orvz_bench_baseline); CORPUS_DIR holds zlib streams (*.zlib), by default
/work/shared/corpus when present.
"""

from __future__ import annotations

import os
import pathlib
import statistics
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Callable

build = pathlib.Path(sys.argv[1]).resolve()
sys.path[:0] = [str(build / "python"), str(build / "python" / "tests"), str(build / "python" / "bench")]

import orvzlib  # noqa: E402
import orvz_bench_baseline  # noqa: E402
import orvz_test_writer as writer  # noqa: E402

corpus = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "/work/shared/corpus")
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
BIG = 512 << 20
PIECE = 64 << 10


def seconds(call: Callable[[], object]) -> float:
    """The time `call` takes to return; its result is freed after, as the C++ side's is."""
    start = time.perf_counter()
    result = call()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def in_pieces(data: bytes) -> int:
    decoder = orvzlib.Decompressor("auto")
    view = memoryview(data)
    size = 0
    for at in range(0, len(data), PIECE):
        size += len(decoder.decompress(view[at:at + PIECE]))
    assert decoder.eof
    return size


def interleaved(candidates: dict[str, Callable[[], float]]) -> dict[str, float]:
    """Median seconds of each candidate over the rounds, the candidates taking turns in each."""
    times: dict[str, list[float]] = {name: [] for name in candidates}
    for _ in range(rounds):
        for name, run in candidates.items():
            times[name].append(run())
    return {name: statistics.median(values) for name, values in times.items()}


rows: list[tuple[str, str, float, str]] = []

# 1. The corpus: one-shot and 64 KiB pieces against the C++ one-shot decompress().
files = sorted(corpus.glob("*.zlib")) if corpus.is_dir() else []
if files:
    streams = [path.read_bytes() for path in files]
    output = sum(len(orvzlib.decompress(stream)) for stream in streams)
    medians = interleaved({
        "cpp": lambda: sum(orvz_bench_baseline.one_shot_seconds(s)[0] for s in streams),
        "decompress": lambda: sum(seconds(lambda s=s: orvzlib.decompress(s)) for s in streams),
        "pieces": lambda: sum(seconds(lambda s=s: in_pieces(s)) for s in streams),
    })
    mb = output / 1e6
    rows.append(("orvzlib.decompress over the corpus / C++ decompress", "≥ 0.95", medians["cpp"] / medians["decompress"],
                 f"{mb / medians['decompress']:.0f} vs {mb / medians['cpp']:.0f} MB/s"))
    rows.append(("Decompressor.decompress, 64 KiB pieces / C++ decompress", "≥ 0.90", medians["cpp"] / medians["pieces"],
                 f"{mb / medians['pieces']:.0f} MB/s"))

# 2. A gzip file of 512 MiB of output, made by the project's writer (kept between runs).
big_path = build / "python" / "bench" / "big-512m.gz"
if not big_path.exists():
    big_path.write_bytes(writer.compress(writer.make_text(BIG, 17), "gzip", "dynamic", 65536))
index = orvzlib.build_index(str(big_path))


def read_whole(threads: int, file_index: "orvzlib.Index | None") -> float:
    with orvzlib.open(big_path, threads=threads, index=file_index) as file:
        start = time.perf_counter()
        output = file.read()
        elapsed = time.perf_counter() - start  # until read() returns: not the freeing of its output
        assert len(output) == BIG
        return elapsed


reused = bytearray(BIG)


def read_into_reused(threads: int, file_index: "orvzlib.Index | None") -> float:
    with orvzlib.open(big_path, threads=threads, index=file_index) as file:
        start = time.perf_counter()
        assert file.readinto(reused) == BIG
        return time.perf_counter() - start


medians = interleaved({
    "one": lambda: read_whole(1, None), "eight": lambda: read_whole(8, index),
    "eight, no index": lambda: read_whole(8, None),
    "one, into": lambda: read_into_reused(1, None), "eight, into": lambda: read_into_reused(8, index),
})
rows.append(("open(threads=8, index).read() / threads=1, 512 MiB gzip", "≥ 5", medians["one"] / medians["eight"],
             f"{BIG / 1e6 / medians['eight']:.0f} vs {BIG / 1e6 / medians['one']:.0f} MB/s"))
rows.append(("open(threads=8).read() without an index / threads=1", "", medians["one"] / medians["eight, no index"],
             f"{BIG / 1e6 / medians['eight, no index']:.0f} vs {BIG / 1e6 / medians['one']:.0f} MB/s"))
rows.append(("open(threads=8, index).readinto(a reused buffer) / threads=1 read()", "", medians["one"] / medians["eight, into"],
             f"{BIG / 1e6 / medians['eight, into']:.0f} MB/s"))
rows.append(("the same / threads=1 readinto(a reused buffer)", "", medians["one, into"] / medians["eight, into"],
             f"{BIG / 1e6 / medians['one, into']:.0f} MB/s on one thread"))


fine_index = orvzlib.build_index(str(big_path), spacing=1 << 20)


def seek_middle(seek_index: "orvzlib.Index | None") -> float:
    with orvzlib.open(big_path, index=seek_index) as file:
        start = time.perf_counter()
        file.seek(BIG // 2)
        assert len(file.read(1 << 20)) == 1 << 20
        return time.perf_counter() - start


medians = interleaved({"index": lambda: seek_middle(index), "fine": lambda: seek_middle(fine_index),
                       "read": lambda: seek_middle(None)})
rows.append(("seek to the middle + 1 MiB read: with the index (default spacing, 4 MiB) / reading up to it", "≥ 100",
             medians["read"] / medians["index"], f"{medians['index'] * 1e3:.1f} ms vs {medians['read'] * 1e3:.0f} ms"))
rows.append(("the same with an index of 1 MiB spacing", "≥ 100",
             medians["read"] / medians["fine"], f"{medians['fine'] * 1e3:.1f} ms vs {medians['read'] * 1e3:.0f} ms"))

# 3. Eight different streams: eight threads at once against one thread decoding them in turn.
eight = [writer.compress(writer.make_text(32 << 20, n + 30), "zlib", "dynamic", 65536) for n in range(8)]
pool = ThreadPoolExecutor(8)
medians = interleaved({
    "turn": lambda: seconds(lambda: [orvzlib.decompress(s) for s in eight]),
    "threads": lambda: seconds(lambda: list(pool.map(orvzlib.decompress, eight))),
})
pool.shutdown()
rows.append(("8 threads decoding 8 streams / one thread in turn", "≥ 5", medians["turn"] / medians["threads"],
             f"{8 * 32 * 1.048576 / medians['threads']:.0f} vs {8 * 32 * 1.048576 / medians['turn']:.0f} MB/s"))

print(f"{rounds} interleaved rounds, medians, {os.cpu_count()} cores")
print("| measurement | goal | ratio | figures |")
print("|---|---|---|---|")
for name, goal, ratio, figures in rows:
    print(f"| {name} | {goal} | {ratio:.2f} | {figures} |")
