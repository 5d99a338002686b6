"""Bytes after the stream in a file, in every way of reading it: as orvzlib.open() reads it on one
thread, zeros are padding and anything else raises DataError at the stream's end; build_index(),
read_range(), many threads, an index and the command line agree with it."""

from __future__ import annotations

import io
import pathlib
import subprocess
import sys
from typing import Callable, Optional

import pytest

import orvzlib
import orvz_test_writer as writer

DATA = writer.make_text(300000, 13)
HALF = len(DATA) // 2

# (stream, format)
STREAMS = {
    "zlib": (writer.compress(DATA, "zlib", "dynamic", 9000), "zlib"),
    "gzip, two members": (writer.compress(DATA[:HALF], "gzip", "mixed", 8000) +
                          writer.compress(DATA[HALF:], "gzip", "dynamic", 7000), "gzip"),
    "raw": (writer.compress(DATA, "raw", "mixed", 6000), "raw"),
}

PADDING = bytes(100)
# Not padding: a lone 1F is no gzip member either (every member starts with 1F 8B).
NOT_PADDING = {"junk": b"junk", "300 zeros then x": bytes(300) + b"x", "1F": b"\x1f"}

Read = Callable[[bytes, str, Optional[orvzlib.Index]], bytes]


def read_range_of(input: bytes, format: str, index: Optional[orvzlib.Index]) -> bytes:
    return orvzlib.read_range(input, 0, len(DATA) + 1, index=index, format=format)


def build_index_of(input: bytes, format: str, index: Optional[orvzlib.Index]) -> bytes:
    made = orvzlib.build_index(input, format=format, spacing=50000)
    assert (made.compressed_size, made.uncompressed_size) == (len(input), len(DATA))
    # The index is of the file: what is read with it is the stream's output.
    return orvzlib.read_range(input, 0, len(DATA), index=made, format=format)


def opened(threads: int, by_pieces: bool = False) -> Read:
    def read(input: bytes, format: str, index: Optional[orvzlib.Index]) -> bytes:
        with orvzlib.open(io.BytesIO(input), format=format, threads=threads, index=index) as file:
            if not by_pieces:
                return file.read()
            parts = []
            while part := file.read(70000):
                parts.append(part)
            return b"".join(parts)
    return read


def parallel(input: bytes, format: str, index: Optional[orvzlib.Index]) -> bytes:
    return orvzlib.decompress_parallel(input, index=index, threads=4, format=format, padding=True)


# Each way of reading, with the index of the padded file or without one.
READS: dict[str, tuple[Read, bool]] = {
    "open(), one thread": (opened(1), False),
    "open(), many threads": (opened(4), False),
    "open(), many threads, by pieces": (opened(4, True), False),
    "open(), many threads, an index": (opened(4), True),
    "open(), many threads, an index, by pieces": (opened(4, True), True),
    "build_index()": (build_index_of, False),
    "read_range()": (read_range_of, False),
    "read_range(), an index": (read_range_of, True),
    "decompress_parallel(padding=True)": (parallel, False),
    "decompress_parallel(padding=True), an index": (parallel, True),
}


@pytest.mark.parametrize("read", sorted(READS))
@pytest.mark.parametrize("name", sorted(STREAMS))
def test_zero_padding_ends_the_data_in_every_way_of_reading(name: str, read: str) -> None:
    stream, format = STREAMS[name]
    function, indexed = READS[read]
    index = orvzlib.build_index(stream + PADDING, format=format, spacing=50000) if indexed else None
    assert function(stream + PADDING, format, index) == DATA


@pytest.mark.parametrize("read", sorted(name for name, (_, indexed) in READS.items() if not indexed))
@pytest.mark.parametrize("tail", sorted(NOT_PADDING))
@pytest.mark.parametrize("name", sorted(STREAMS))
def test_other_bytes_raise_at_the_streams_end_in_every_way_of_reading(name: str, tail: str, read: str) -> None:
    stream, format = STREAMS[name]
    with pytest.raises(orvzlib.DataError) as raised:
        READS[read][0](stream + NOT_PADDING[tail], format, None)
    assert (raised.value.message, raised.value.offset) == ("bytes after the end of the stream", len(stream))


def test_whole_buffer_calls_refuse_every_byte_after_the_stream_by_default() -> None:
    stream, format = STREAMS["zlib"]
    index = orvzlib.build_index(stream + PADDING, format=format)
    for call in (lambda: orvzlib.decompress(stream + PADDING, format),
                 lambda: orvzlib.decompress_parallel(stream + PADDING, threads=4, format=format),
                 lambda: orvzlib.decompress_parallel(stream + PADDING, index=index, threads=4)):
        with pytest.raises(orvzlib.DataError) as raised:
            call()
        assert (raised.value.message, raised.value.offset) == ("bytes after the end of the stream", len(stream))


def run(*args: str) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([sys.executable, "-m", "orvzlib", *args], capture_output=True, check=False)


@pytest.mark.parametrize("tail", ["padding"] + sorted(NOT_PADDING))
def test_the_command_line_reads_bytes_after_the_stream_alike_on_many_threads(tmp_path: pathlib.Path,
                                                                               tail: str) -> None:
    stream, format = STREAMS["gzip, two members"]
    file = tmp_path / "data.gz"
    file.write_bytes(stream + (PADDING if tail == "padding" else NOT_PADDING[tail]))
    (tmp_path / "data.idx").write_bytes(bytes(orvzlib.build_index(stream + PADDING, format=format)))
    index = ["--index", str(tmp_path / "data.idx")] if tail == "padding" else []
    one = run(str(file))
    if tail == "padding":
        assert (one.returncode, one.stdout, one.stderr) == (0, DATA, b"")
    else:
        message = f"orvzlib: {file}: data error: bytes after the end of the stream (at input byte {len(stream)})\n"
        assert (one.returncode, one.stderr.decode()) == (1, message)
    for args in (["--threads", "4"], ["--threads", "4", *index]):
        many = run(*args, str(file))
        assert (many.returncode, many.stdout, many.stderr) == (one.returncode, one.stdout, one.stderr)
    tested = run("-t", "--threads", "3", *index, str(file))
    assert (tested.returncode, tested.stdout, tested.stderr) == (one.returncode, b"", one.stderr)


def test_index_messages_name_the_python_call() -> None:
    stream, format = STREAMS["zlib"]
    other = orvzlib.build_index(writer.compress(b"another file"))
    damaged = bytearray(bytes(orvzlib.build_index(stream)))
    damaged[-1] ^= 1
    for call in (lambda: other.check_matches(stream), lambda: orvzlib.Index.from_bytes(bytes(damaged)),
                 lambda: orvzlib.read_range(stream, 0, 10, index=other)):
        with pytest.raises(orvzlib.DataError) as raised:
            call()
        assert "orvzlib.build_index()" in raised.value.message and "OrvZlib::" not in raised.value.message
