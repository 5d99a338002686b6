"""orvzlib.Decompressor: the conventions of bz2.BZ2Decompressor and lzma.LZMADecompressor, as
their documentation states them, and checkpoints."""

from __future__ import annotations

import pytest

import orvzlib
import orvz_test_writer as writer

DATA = writer.make_text(400000, 11)
STREAMS = {
    "zlib": writer.compress(DATA, "zlib", "mixed", 20000),
    "gzip": writer.compress(DATA, "gzip", "mixed", 20000),
    "raw": writer.compress(DATA, "raw", "mixed", 20000),
}


@pytest.mark.parametrize("format", sorted(STREAMS))
def test_max_length_bounds_each_call_and_empty_calls_go_on(format: str) -> None:
    decoder = orvzlib.Decompressor(format)
    output = decoder.decompress(STREAMS[format], max_length=1000)
    assert len(output) == 1000
    # Output held back: no input is needed to go on.
    assert not decoder.needs_input and not decoder.eof
    while not decoder.eof:
        assert not decoder.needs_input
        piece = decoder.decompress(b"", max_length=4096)
        assert len(piece) <= 4096
        output += piece
    assert output == DATA
    assert decoder.unused_data == b""
    assert not decoder.needs_input


def test_max_length_zero_returns_nothing_and_keeps_the_input() -> None:
    decoder = orvzlib.Decompressor()
    assert decoder.decompress(STREAMS["zlib"], max_length=0) == b""
    assert not decoder.needs_input
    assert decoder.decompress(b"") == DATA and decoder.eof


@pytest.mark.parametrize("format", sorted(STREAMS))
def test_fed_one_byte_at_a_time(format: str) -> None:
    stream = writer.compress(DATA[:20000], format, "mixed", 3000)
    decoder = orvzlib.Decompressor(format)
    output = bytearray()
    for n in range(len(stream)):
        assert decoder.needs_input
        output += decoder.decompress(stream[n:n + 1])
    assert decoder.eof and output == DATA[:20000]


def test_needs_input_once_the_input_is_used_up() -> None:
    decoder = orvzlib.Decompressor()
    stream = STREAMS["zlib"]
    first = decoder.decompress(stream[:1000])
    assert decoder.needs_input and not decoder.eof
    assert DATA.startswith(first)


@pytest.mark.parametrize("format", ["zlib", "gzip", "raw"])
def test_unused_data_after_the_end_and_eof_error_after_that(format: str) -> None:
    stream = STREAMS[format]
    decoder = orvzlib.Decompressor(format)
    assert decoder.decompress(stream + b"trailing bytes") == DATA
    assert decoder.eof and decoder.unused_data == b"trailing bytes"
    with pytest.raises(EOFError):
        decoder.decompress(b"more")
    with pytest.raises(EOFError):
        decoder.decompress(b"")
    # Bytes after the end given in pieces collect as the standard library's do.
    decoder = orvzlib.Decompressor(format)
    decoder.decompress(stream[:-3])
    decoder.decompress(stream[-3:] + b"ab")
    assert decoder.eof and decoder.unused_data == b"ab"


def test_unused_data_after_the_last_gzip_member() -> None:
    members = writer.compress(b"first member\n", "gzip") + writer.compress(b"second member\n", "gzip")
    decoder = orvzlib.Decompressor("gzip")
    assert decoder.decompress(members + b"\x00\x01tail") == b"first member\nsecond member\n"
    assert decoder.eof and decoder.members == 2
    assert decoder.unused_data == b"\x00\x01tail"


def test_a_gzip_member_may_follow_in_a_later_call() -> None:
    first, second = writer.compress(b"one\n", "gzip"), writer.compress(b"two\n", "gzip")
    decoder = orvzlib.Decompressor("gzip")
    assert decoder.decompress(first) == b"one\n"
    # Complete so far...
    assert decoder.eof and decoder.members == 1
    # ...and the next member goes on, even split after its first byte.
    assert decoder.decompress(second[:1]) == b""
    assert decoder.decompress(second[1:]) == b"two\n"
    assert decoder.eof and decoder.members == 2 and decoder.unused_data == b""
    with pytest.raises(EOFError):
        decoder.decompress(b"not a member")


def test_auto_tells_the_framing_from_the_first_bytes() -> None:
    for format in ("zlib", "gzip"):
        decoder = orvzlib.Decompressor("auto")
        assert decoder.decompress(STREAMS[format]) == DATA and decoder.eof


def test_checkpoints_resume_exactly() -> None:
    stream = STREAMS["gzip"]
    decoder = orvzlib.Decompressor("gzip")
    decoder.stop_at_blocks = True
    output = b""
    checkpoints = []
    piece = decoder.decompress(stream)
    while True:
        output += piece
        if decoder.at_block_boundary:
            point = decoder.checkpoint()
            assert point is not None and point.total_out == len(output)
            checkpoints.append(point)
        if decoder.eof:
            break
        piece = decoder.decompress(b"")
    assert output == DATA and len(checkpoints) > 10
    for point in checkpoints[::5]:
        for restored in (orvzlib.Decompressor.restore(point), orvzlib.Decompressor.restore(bytes(point))):
            assert restored.decompress(stream[point.input_offset:]) == DATA[point.total_out:]
            assert restored.eof
    assert orvzlib.Checkpoint.from_bytes(bytes(checkpoints[3])) == checkpoints[3]
    away = orvzlib.Decompressor()
    away.decompress(STREAMS["zlib"][:5000])
    assert not away.at_block_boundary or away.checkpoint() is not None


def test_damaged_checkpoint_bytes_are_refused() -> None:
    decoder = orvzlib.Decompressor()
    decoder.stop_at_blocks = True
    decoder.decompress(STREAMS["zlib"], max_length=100000)
    while not decoder.at_block_boundary:
        decoder.decompress(b"")
    point = bytearray(bytes(decoder.checkpoint()))
    point[30] ^= 0xff
    with pytest.raises(orvzlib.DataError):
        orvzlib.Decompressor.restore(bytes(point))
