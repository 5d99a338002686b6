"""orvzlib.open(threads=N) without an index: the same bytes and the same errors, at the same
point, as one thread, with bounded memory, and a clean stop however the reading ends."""

from __future__ import annotations

import gc
import io
import os
import pathlib
import threading
import time
import weakref
from typing import Any, Callable, Iterator, Optional

import pytest

import orvzlib
import orvz_test_writer as writer
from orvzlib._file import OrvzFile
from conftest import lines_text

THREADS = 8
SPACING = 1 << 18


@pytest.fixture(autouse=True)
def small_chunks(monkeypatch: pytest.MonkeyPatch) -> None:
    # Chunks of 16 KiB: a stream of a few hundred KiB is cut into many, and faults fall in
    # chunks the workers decoded, not only in the first.
    monkeypatch.setattr(OrvzFile, "_chunk_size", 16 << 10)


LINES = lines_text(40000)
TEXT = writer.make_text(1 << 20, 11)
DICTIONARY = TEXT[:30000]


def with_dictionary() -> bytes:
    stream_writer = writer.StreamWriter("zlib").preset_dictionary(DICTIONARY)
    stream_writer.dynamic([(200, 30000)] + list(TEXT[:200000]), True)
    return stream_writer.finish()


def raw_with_dictionary() -> bytes:
    stream_writer = writer.StreamWriter("raw").preset_dictionary(DICTIONARY)
    stream_writer.dynamic([(200, 30000)] + list(TEXT[:100000]), True)
    return stream_writer.finish()


def two_members() -> bytes:
    return writer.compress(LINES[:500000], "gzip", "mixed", 20000) + writer.compress(LINES[500000:], "gzip", "dynamic", 9000)


def flipped(stream: bytes, at: int, bits: int = 0x10) -> bytes:
    damaged = bytearray(stream)
    damaged[at] ^= bits
    return bytes(damaged)


ZLIB = writer.compress(LINES, "zlib", "dynamic", 8000)
GZIP = two_members()
STORED = writer.compress(writer.make_random(300000, 4), "zlib", "stored", 20000)
RAW = writer.compress(TEXT, "raw", "fixed", 30000)

# (stream, format, dictionary): good streams, read whole
GOOD = {
    "zlib": (ZLIB, "auto", None),
    "gzip, two members": (GZIP, "auto", None),
    "stored": (STORED, "zlib", None),
    "raw": (RAW, "raw", None),
    "preset dictionary": (with_dictionary(), "zlib", DICTIONARY),
    "raw, dictionary": (raw_with_dictionary(), "raw", DICTIONARY),
    "zero padding": (GZIP + bytes(300000), "auto", None),  # more than one piece of input
    "empty": (writer.compress(b"", "gzip"), "auto", None),
}

# Damaged streams: each fails somewhere, and every way of reading must fail there alike.
DAMAGED = {
    "flipped bit, early": (flipped(ZLIB, 3000), "auto", None),
    "flipped bit, middle": (flipped(ZLIB, len(ZLIB) // 2), "auto", None),
    "flipped bit, stored length": (flipped(STORED, 20005 * 7, 0x01), "zlib", None),
    "second member's header": (flipped(GZIP, GZIP.index(b"\x1f\x8b", 10) + 2, 0x01), "auto", None),
    "adler-32": (flipped(ZLIB, len(ZLIB) - 2), "auto", None),
    "crc-32": (flipped(GZIP, len(GZIP) - 6), "auto", None),
    "gzip length": (flipped(GZIP, len(GZIP) - 2), "auto", None),
    "cut": (ZLIB[:len(ZLIB) * 2 // 3], "auto", None),
    "cut in the trailer": (GZIP[:-3], "auto", None),
    "bytes after the end": (ZLIB + bytes(50) + b"\x01" + bytes(50), "auto", None),
    "a byte after long padding": (ZLIB + bytes(300000) + b"\x01", "auto", None),
    "a lone 1F after a member": (GZIP + b"\x1f", "auto", None),
    "1F and padding after a member": (GZIP + b"\x1f" + bytes(9), "auto", None),
    "no dictionary": (with_dictionary(), "zlib", None),
    "the wrong dictionary": (with_dictionary(), "zlib", b"not the one"),
    "raw, no dictionary": (raw_with_dictionary(), "raw", None),
    "empty input": (b"", "auto", None),
}


def read_whole(file: OrvzFile, into: list[bytes]) -> None:
    into.append(file.read())


def read_sizes(file: OrvzFile, into: list[bytes]) -> None:
    size = 1
    while part := file.read(size):
        into.append(part)
        size = size * 3 % 100003 + 1


def read1s(file: OrvzFile, into: list[bytes]) -> None:
    while part := file.read1(50000):
        into.append(part)


def readintos(file: OrvzFile, into: list[bytes]) -> None:
    buffer = bytearray(77777)
    while count := file.readinto(buffer):
        into.append(bytes(buffer[:count]))


def lines(file: OrvzFile, into: list[bytes]) -> None:
    into.extend(file)


def some_then_the_rest(file: OrvzFile, into: list[bytes]) -> None:
    into.append(file.read(12345))
    into.append(file.readline())
    into.append(file.read())


READS: dict[str, Callable[[OrvzFile, list[bytes]], None]] = {
    "read()": read_whole, "read(n)": read_sizes, "read1": read1s, "readinto": readintos, "lines": lines,
    "read(n), readline, read()": some_then_the_rest,
}

Outcome = tuple[bytes, Optional[tuple[type, str, Optional[int]]]]


def outcome(stream: bytes, format: str, dictionary: Optional[bytes], threads: int,
            read: Callable[[OrvzFile, list[bytes]], None]) -> Outcome:
    """The bytes a way of reading got, and the fault it met (raised again by the next read)."""
    got: list[bytes] = []
    with orvzlib.open(io.BytesIO(stream), threads=threads, format=format, dictionary=dictionary) as file:
        try:
            read(file, got)
        except orvzlib.Error as error:
            with pytest.raises(type(error)) as again:
                file.read(1)
            assert (again.value.message, again.value.offset) == (error.message, error.offset)
            return b"".join(got), (type(error), error.message, error.offset)
    return b"".join(got), None


@pytest.mark.parametrize("read", sorted(READS))
@pytest.mark.parametrize("name", sorted(GOOD))
def test_many_threads_read_what_one_thread_reads(name: str, read: str) -> None:
    stream, format, dictionary = GOOD[name]
    expected = orvzlib.decompress(GZIP if name == "zero padding" else stream, format, dictionary)
    assert outcome(stream, format, dictionary, 1, READS[read]) == (expected, None)
    assert outcome(stream, format, dictionary, THREADS, READS[read]) == (expected, None)


@pytest.mark.parametrize("read", sorted(READS))
@pytest.mark.parametrize("name", sorted(DAMAGED))
def test_many_threads_fail_where_one_thread_fails(name: str, read: str) -> None:
    stream, format, dictionary = DAMAGED[name]
    one = outcome(stream, format, dictionary, 1, READS[read])
    assert one[1] is not None
    assert outcome(stream, format, dictionary, THREADS, READS[read]) == one


@pytest.mark.parametrize("name", sorted(DAMAGED))
def test_the_file_fails_as_decompress_does(name: str) -> None:
    stream, format, dictionary = DAMAGED[name]
    with pytest.raises(orvzlib.Error) as straight:
        orvzlib.decompress(stream, format, dictionary)
    for threads in (1, THREADS):
        _, fault = outcome(stream, format, dictionary, threads, read_whole)
        assert fault == (type(straight.value), straight.value.message, straight.value.offset)


def test_decompress_parallel_without_an_index() -> None:
    for name, (stream, format, dictionary) in GOOD.items():
        if name == "zero padding":
            continue
        assert orvzlib.decompress_parallel(stream, threads=THREADS, format=format, dictionary=dictionary) == \
            orvzlib.decompress(stream, format, dictionary)
    assert orvzlib.decompress_parallel(GZIP) == LINES  # one thread per core
    assert orvzlib.decompress_parallel(GZIP, threads=0) == LINES  # so too, as in the library
    stream, format, dictionary = DAMAGED["crc-32"]
    with pytest.raises(orvzlib.DataError) as raised:
        orvzlib.decompress_parallel(stream, threads=THREADS, format=format, dictionary=dictionary)
    assert (raised.value.message, raised.value.offset) == ("incorrect data check", len(GZIP) - 8)


def test_seeks_during_and_after_a_run(tmp_path: pathlib.Path) -> None:
    with orvzlib.open(io.BytesIO(GZIP), threads=THREADS, spacing=SPACING) as file:
        assert file.read(300000) == LINES[:300000]
        file.seek(700000)  # forwards: the run goes on
        assert file.read(10) == LINES[700000:700010]
        file.seek(1000)  # backwards, with no point recorded yet: a new run from the start
        assert file.read(10) == LINES[1000:1010]
        assert file.seek(-10, io.SEEK_END) == len(LINES) - 10  # to the end: the run makes an index
        assert file.read() == LINES[-10:]
        # From then on, every seek starts from one of its points, as with an index given.
        index = file.export_index(tmp_path / "index")
        assert index == orvzlib.Index.from_bytes((tmp_path / "index").read_bytes())
        assert index.uncompressed_size == len(LINES) and len(index) >= len(LINES) // SPACING - 2
        for target in (len(LINES) // 2, 5, len(LINES) - 70000):
            file.seek(target)
            assert file.read(70000) == LINES[target:target + 70000]
    # The index is a sound one of the file.
    assert orvzlib.read_range(GZIP, 1_000_000, 1000, index=index) == LINES[1_000_000:1_001_000]
    with orvzlib.open(io.BytesIO(GZIP), threads=THREADS, index=index) as file:
        assert file.read() == LINES
    # A run that ends in padding makes one too: the stream's points, identifying the padded file.
    with orvzlib.open(io.BytesIO(GZIP + bytes(100)), threads=THREADS, spacing=SPACING) as file:
        assert file.read() == LINES
        padded = file.export_index(tmp_path / "padded")
    assert (padded.compressed_size, padded.uncompressed_size) == (len(GZIP) + 100, len(LINES))
    assert len(padded) >= len(LINES) // SPACING - 2
    with orvzlib.open(io.BytesIO(GZIP + bytes(100)), spacing=SPACING) as file:
        assert file.read() == LINES
        one = file.export_index(tmp_path / "one")
    assert (one.compressed_size, one.uncompressed_size) == (padded.compressed_size, padded.uncompressed_size)
    for made in (padded, one):
        with orvzlib.open(io.BytesIO(GZIP + bytes(100)), threads=THREADS, index=made) as file:
            assert file.read() == LINES
            assert file.seek(-5, io.SEEK_END) == len(LINES) - 5 and file.read() == LINES[-5:]


class Unseekable(io.RawIOBase):
    """A pipe's reading end, as far as the file object can tell."""

    def __init__(self, data: bytes) -> None:
        self._data = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        return self._data.readinto(buffer)


def test_sources_that_are_not_mapped() -> None:
    with orvzlib.open(Unseekable(GZIP), threads=THREADS) as file:
        assert file.read(1000) == LINES[:1000]
        assert file.read() == LINES[1000:]
    # A file object read from where it stands.
    source = io.BytesIO(b"something else first" + ZLIB)
    source.seek(20)
    with orvzlib.open(source, threads=THREADS) as file:
        assert list(file) == LINES.splitlines(keepends=True)


def threads_of_the_process() -> int:
    return len(os.listdir("/proc/self/task"))


def big_stream() -> bytes:
    """About 400 MiB of output from about 3 MB of input: runs of one byte, in many blocks."""
    stream_writer = writer.StreamWriter("zlib")
    block: list[Any] = [ord("a")] + [(258, 1)] * 20000
    for _ in range(80):
        stream_writer.fixed(block)
    stream_writer.fixed([ord("b")], True)
    return stream_writer.finish_without_trailer()


BIG_OUTPUT = 80 * (1 + 258 * 20000) + 1


def resident_bytes() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def stopping_ways() -> Iterator[tuple[str, Callable[[bytes], None]]]:
    def close_early(stream: bytes) -> None:
        file = orvzlib.open(io.BytesIO(stream), threads=THREADS)
        before = resident_bytes()
        assert file.read(100) == b"a" * 100
        time.sleep(0.3)  # time enough to decode it all, were the queue not bounded
        # The queue and the decoder hold a few pieces per thread, never the whole output.
        assert resident_bytes() - before < BIG_OUTPUT // 4
        file.close()

    def collected(stream: bytes) -> None:
        file = orvzlib.open(io.BytesIO(stream), threads=THREADS)
        assert file.read(100) == b"a" * 100
        reader = weakref.ref(file._parallel)  # type: ignore[arg-type]
        del file
        gc.collect()
        assert reader() is None

    def consumer_raises(stream: bytes) -> None:
        with pytest.raises(KeyError):
            with orvzlib.open(io.BytesIO(stream), threads=THREADS) as file:
                for n, _ in enumerate(iter(lambda: file.read(1 << 16), b"")):
                    if n == 3:
                        raise KeyError("the consumer's own fault")

    def started_again(stream: bytes) -> None:
        with orvzlib.open(io.BytesIO(stream), threads=THREADS) as file:
            file.read(1 << 20)
            file.seek(0)  # a new run; the first one stops
            assert file.read(3) == b"aaa"

    yield from [("close() before the end", close_early), ("garbage collection", collected),
                ("an exception in the consumer", consumer_raises), ("a seek back", started_again)]


@pytest.mark.parametrize("way", [name for name, _ in stopping_ways()])
def test_a_run_stops_cleanly(way: str) -> None:
    stop = dict(stopping_ways())[way]
    stream = big_stream()
    before = threads_of_the_process()
    finished = threading.Event()

    def run() -> None:
        for _ in range(3):
            stop(stream)
        finished.set()

    # On a thread of its own, so that a hang fails the test rather than the whole run.
    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(60)
    assert finished.is_set(), "the file did not stop its decoding"
    # The worker's own thread may take a moment to leave once it has signalled; the decoder's
    # threads are joined before the file lets go.
    deadline = time.monotonic() + 10
    while threads_of_the_process() != before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert threads_of_the_process() == before
