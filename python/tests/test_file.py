"""orvzlib.open(): a seeking binary file object, under TextIOWrapper, tarfile and csv; indexes,
ranges and many cores."""

from __future__ import annotations

import csv
import io
import pathlib
import random
import tarfile

import pytest

import orvzlib
import orvz_test_writer as writer
from conftest import lines_text

SPACING = 1 << 18  # small, so that a few MiB have many access points


def test_random_seeks_match_slices_of_the_output(text: bytes, gzip_text: bytes, write) -> None:  # type: ignore[no-untyped-def]
    path = write("text.gz", gzip_text)
    chooser = random.Random(3)
    with orvzlib.open(path, spacing=SPACING) as file:
        assert isinstance(file, io.BufferedIOBase) and file.seekable() and file.readable()
        for _ in range(60):
            start = chooser.randrange(len(text) + 10)
            size = chooser.randrange(70000)
            assert file.seek(start) == start
            assert file.read(size) == text[start:start + size]
            assert file.tell() == min(start + size, max(start, len(text))) or start > len(text)
        assert file.seek(-100, io.SEEK_END) == len(text) - 100
        assert file.read() == text[-100:]
        file.seek(1000)
        assert file.seek(500, io.SEEK_CUR) == 1500
        with pytest.raises(ValueError):
            file.seek(-1)


def test_seeking_back_starts_from_an_access_point_recorded_while_reading(text: bytes, zlib_text: bytes, write) -> None:  # type: ignore[no-untyped-def]
    path = write("text.zz", zlib_text)
    with orvzlib.open(path, spacing=SPACING) as file:
        assert file.read() == text
        index_path = path.with_suffix(".orvzidx")
        index = file.export_index(index_path)
        assert len(index) >= len(text) // SPACING - 2 and index.uncompressed_size == len(text)
        # From the point just before the target, not from the start.
        point = index.point_before(len(text) - 5000)
        assert point is not None and point.total_out > len(text) // 2
        file.seek(len(text) - 5000)
        assert file.read(100) == text[-5000:-4900]
    # The exported index is the one build_index() makes, and open() takes it.
    assert orvzlib.Index.from_bytes(index_path.read_bytes()) == orvzlib.build_index(path, spacing=SPACING)
    with orvzlib.open(path, index=index_path) as file:
        file.seek(2_000_000)
        assert file.read(10) == text[2_000_000:2_000_010]


def test_export_index_reads_to_the_end_when_it_must(text: bytes, zlib_text: bytes, write, tmp_path: pathlib.Path) -> None:  # type: ignore[no-untyped-def]
    path = write("text.zz", zlib_text)
    with orvzlib.open(path, spacing=SPACING) as file:
        assert file.read(10) == text[:10]
        file.export_index(tmp_path / "index")
        assert file.tell() == 10 and file.read(10) == text[10:20]
    assert orvzlib.Index.from_bytes((tmp_path / "index").read_bytes()).uncompressed_size == len(text)


def test_readline_iteration_and_readinto() -> None:
    lines = lines_text(20000)
    stream = writer.compress(lines, "gzip", "dynamic", 5000)
    with orvzlib.open(io.BytesIO(stream)) as file:
        assert list(file) == lines.splitlines(keepends=True)
    with orvzlib.open(io.BytesIO(stream)) as file:
        assert file.readline() == b"line 0: " + lines.split(b"\n")[0][8:] + b"\n"
        assert file.readline(4) == b"line"
        buffer = bytearray(1000)
        start = file.tell()
        assert file.readinto(buffer) == 1000 and bytes(buffer) == lines[start:start + 1000]
        assert file.read1(10) == lines[start + 1000:start + 1010]
    with orvzlib.open(io.BytesIO(writer.compress(b"no newline at the end", "zlib"))) as file:
        assert file.readlines() == [b"no newline at the end"]


def test_text_mode_and_csv() -> None:
    rows = [[str(n), f"name {n}", f"{n * 1.5}"] for n in range(3000)]
    table = io.StringIO()
    csv.writer(table).writerows(rows)
    stream = writer.compress(table.getvalue().encode(), "gzip")
    with orvzlib.open(io.BytesIO(stream), "rt", encoding="utf-8", newline="") as text_file:
        assert list(csv.reader(text_file)) == rows
    with io.TextIOWrapper(orvzlib.open(io.BytesIO(stream)), encoding="ascii") as wrapped:
        assert wrapped.readline() == "0,name 0,0.0\n"


def test_a_tar_archive_read_through_tarfile(tmp_path: pathlib.Path) -> None:
    members = {f"dir/file{n}.txt": writer.make_text(10000 * n + 7, n) for n in range(6)}
    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w:") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    path = tmp_path / "archive.tar.gz"
    path.write_bytes(writer.compress(archive.getvalue(), "gzip", "dynamic", 20000))
    with orvzlib.open(path, spacing=1 << 16) as file, tarfile.open(fileobj=file, mode="r:") as tar:
        assert tar.getnames() == list(members)
        # Out of order: each extraction seeks.
        for name in reversed(list(members)):
            extracted = tar.extractfile(name)
            assert extracted is not None and extracted.read() == members[name]


def test_zero_padding_after_the_stream_is_no_damage_other_bytes_are() -> None:
    stream = writer.compress(b"padded\n", "gzip")
    with orvzlib.open(io.BytesIO(stream + bytes(1000))) as file:
        assert file.read() == b"padded\n"
    with pytest.raises(orvzlib.DataError, match="bytes after the end of the stream") as raised:
        with orvzlib.open(io.BytesIO(stream + b"junk")) as file:
            file.read()
    assert raised.value.offset == len(stream)


def test_a_file_object_is_read_from_where_it_stands(text: bytes, zlib_text: bytes) -> None:
    source = io.BytesIO(b"prefix" + zlib_text)
    source.seek(6)
    with orvzlib.open(source) as file:
        file.seek(100000)
        assert file.read(100) == text[100000:100100]
        file.seek(10)
        assert file.read(5) == text[10:15]


def test_many_threads_with_an_index(text: bytes, gzip_text: bytes, write) -> None:  # type: ignore[no-untyped-def]
    path = write("text.gz", gzip_text)
    index = orvzlib.build_index(path, spacing=SPACING)
    with orvzlib.open(path, threads=4, index=index) as file:
        assert file.read() == text
        assert file.tell() == len(text)
        file.seek(12345)
        assert file.read(10) == text[12345:12355]
    assert orvzlib.decompress_parallel(gzip_text, index, 4) == text
    other = orvzlib.build_index(writer.compress(b"another file", "gzip"))
    with pytest.raises(orvzlib.DataError) as mismatch:
        orvzlib.open(path, threads=4, index=other)
    assert mismatch.value.offset is None  # no byte of the stream is at fault


def test_read_range_with_and_without_an_index(text: bytes, zlib_text: bytes, write) -> None:  # type: ignore[no-untyped-def]
    path = write("text.zz", zlib_text)
    index = orvzlib.build_index(zlib_text, spacing=SPACING)
    for start, length in [(0, 10), (1_000_000, 70000), (len(text) - 10, 100), (len(text) + 5, 10)]:
        expected = text[start:start + length]
        assert orvzlib.read_range(path, start, length) == expected
        assert orvzlib.read_range(zlib_text, start, length, index=index) == expected
        assert orvzlib.read_range(path, start, length, index=bytes(index)) == expected


class Recording(io.BytesIO):
    """A file object that notes where each read starts."""

    def __init__(self, data: bytes) -> None:
        super().__init__(data)
        self.starts: list[int] = []

    def read(self, size: "int | None" = -1) -> bytes:
        self.starts.append(self.tell())
        return super().read(size)


def test_a_seek_back_reads_from_the_nearest_recorded_point(text: bytes, zlib_text: bytes) -> None:
    source = Recording(zlib_text)
    with orvzlib.open(source, spacing=SPACING) as file:
        file.seek(len(text) // 2)  # decodes up to there, recording points on the way
        file.read(10)
        for target in (len(text) // 2 - 3 * SPACING, len(text) // 4, 10):
            source.starts.clear()
            file.seek(target)
            assert file.read(100) == text[target:target + 100]
            # The compressed bytes are read from the point before the target, not from the start.
            expected = orvzlib.build_index(zlib_text, spacing=SPACING).point_before(target)
            assert source.starts[0] == (expected.input_offset if expected else 0)


def test_many_threads_piece_by_piece(write) -> None:  # type: ignore[no-untyped-def]
    lines = lines_text(200000)
    stream = writer.compress(lines, "gzip", "dynamic", 30000)
    path = write("lines.gz", stream)
    index = orvzlib.build_index(path, spacing=SPACING)
    with orvzlib.open(path, threads=4, index=index) as file:
        assert list(file) == lines.splitlines(keepends=True)
    with orvzlib.open(path, threads=4, index=index) as file:
        assert file.read(100) == lines[:100]
        assert file.read(3 * SPACING) == lines[100:100 + 3 * SPACING]
        file.seek(10)  # back: one thread from here
        assert file.read() == lines[10:]
    # Damage in the middle (the index's sample check covers only the ends): the pieces before
    # it arrive, then the error.
    damaged = bytearray(stream)
    damaged[len(damaged) // 2] ^= 0x40
    path = write("damaged.gz", bytes(damaged))
    got = b""
    with pytest.raises(orvzlib.DataError) as raised:
        with orvzlib.open(path, threads=4, index=index) as file:
            while piece := file.read(65536):
                got += piece
    assert 0 < len(got) < len(lines) and lines.startswith(got[:SPACING])
    with pytest.raises(orvzlib.DataError) as straight:
        orvzlib.decompress(bytes(damaged))
    assert (raised.value.message, raised.value.offset) == (straight.value.message, straight.value.offset)
