"""orvzlib.decompress(): every framing and block kind, dictionaries, limits, any buffer."""

from __future__ import annotations

import array
import mmap
import pathlib

import pytest

import orvzlib
import orvz_test_writer as writer

DATA_KINDS = {
    "text": writer.make_text(300000, 3),
    "source": writer.make_source(200000, 4),
    "binary": writer.make_binary(200000, 5),
    "random": writer.make_random(100000, 6),
    "empty": b"",
}


@pytest.mark.parametrize("kind", ["stored", "fixed", "dynamic", "mixed"])
@pytest.mark.parametrize("format", ["zlib", "gzip", "raw"])
@pytest.mark.parametrize("data_name", sorted(DATA_KINDS))
def test_round_trips_every_framing_and_block_kind(format: str, kind: str, data_name: str) -> None:
    data = DATA_KINDS[data_name]
    stream = writer.compress(data, format, kind, 30000, 0, 2)
    assert orvzlib.decompress(stream, format=format) == data
    if format != "raw":
        assert orvzlib.decompress(stream) == data  # "auto" tells gzip from zlib


def test_gzip_members_follow_one_another() -> None:
    parts = [writer.make_text(5000 * n + 1, n) for n in range(4)]
    stream = b"".join(writer.compress(part, "gzip") for part in parts)
    assert orvzlib.decompress(stream, format="gzip") == b"".join(parts)


def test_buffers_of_every_kind_are_read(tmp_path: pathlib.Path) -> None:
    data = DATA_KINDS["text"]
    stream = writer.compress(data)
    path = tmp_path / "stream.zz"
    path.write_bytes(stream)
    with path.open("rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert orvzlib.decompress(mapped) == data
    for buffer in (bytearray(stream), memoryview(stream), array.array("B", stream), memoryview(b"xx" + stream)[2:]):
        assert orvzlib.decompress(buffer) == data


def test_preset_dictionary() -> None:
    dictionary = b"a preset dictionary that the stream refers back into"
    stream_writer = writer.StreamWriter("zlib").preset_dictionary(dictionary)
    stream_writer.fixed([(20, len(dictionary))] + list(b" and then some text"), True)
    stream = stream_writer.finish()
    expected = dictionary[:20] + b" and then some text"
    assert orvzlib.decompress(stream, dictionary=dictionary) == expected
    with pytest.raises(orvzlib.NeedDictionaryError) as missing:
        orvzlib.decompress(stream)
    assert missing.value.message == "the stream needs a preset dictionary"
    assert missing.value.offset == 6  # the header and the dictionary's identifier
    with pytest.raises(orvzlib.NeedDictionaryError, match="not the one the stream needs"):
        orvzlib.decompress(stream, dictionary=b"another one")


def test_raw_stream_takes_its_dictionary_beforehand() -> None:
    dictionary = b"0123456789abcdef"
    stream_writer = writer.StreamWriter("raw").preset_dictionary(dictionary)
    stream_writer.fixed([(10, 16)], True)
    assert orvzlib.decompress(stream_writer.finish(), format="raw", dictionary=dictionary) == b"0123456789"


def test_max_output_bounds_the_output() -> None:
    data = DATA_KINDS["text"]
    stream = writer.compress(data)
    assert orvzlib.decompress(stream, max_output=len(data)) == data
    with pytest.raises(orvzlib.Error, match="output exceeds the limit of 1000 bytes") as over:
        orvzlib.decompress(stream, max_output=1000)
    assert type(over.value) is orvzlib.Error


@pytest.mark.parametrize("call, error", [
    (lambda: orvzlib.decompress(b"x", format="deflate"), ValueError),
    (lambda: orvzlib.decompress("text"), TypeError),
    (lambda: orvzlib.decompress(b"x", max_output=-1), ValueError),
    (lambda: orvzlib.Decompressor(format="zip"), ValueError),
    (lambda: orvzlib.Decompressor().decompress([1, 2]), TypeError),
    (lambda: orvzlib.open(__file__, "wb"), ValueError),
    (lambda: orvzlib.open(__file__, threads=0), ValueError),
    (lambda: orvzlib.open(12.5), TypeError),
    (lambda: orvzlib.build_index(b"x", spacing=0), ValueError),
])
def test_bad_arguments_raise_as_the_standard_library_does(call, error) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(error):
        call()
