"""Damage: each error class at the input byte of the fault, the output before it handed over
first, and no crash on random or mangled input."""

from __future__ import annotations

import io
import random

import pytest

import orvzlib
import orvz_test_writer as writer

DATA = writer.make_text(200000, 21)


def bad_block_type() -> bytes:
    # Header (2 bytes), a stored block of "hello" (3 bits, padding, LEN and NLEN, 5 bytes: bytes
    # 2-11), then in byte 12 a final block of the reserved type 3.
    stream_writer = writer.StreamWriter("zlib")
    stream_writer.stored(b"hello")
    stream_writer.raw_bits(1 | 3 << 1, 3)
    return stream_writer.finish_without_trailer()


def wrong_check(format: str) -> bytes:
    stream_writer = writer.StreamWriter(format)
    stream_writer.fixed(list(DATA[:5000]), True)
    if format == "zlib":
        return stream_writer.finish_with_trailer(writer.adler32(DATA[:5000]) ^ 1)
    return stream_writer.finish_with_gzip_trailer(writer.crc32(DATA[:5000]) ^ 1, 5000)


def wrong_length() -> bytes:
    stream_writer = writer.StreamWriter("gzip")
    stream_writer.fixed(list(DATA[:5000]), True)
    return stream_writer.finish_with_gzip_trailer(writer.crc32(DATA[:5000]), 4999)


# (stream, error class, message, offset)
CASES = {
    "header check": (b"\x78\x9d" + bytes(10), orvzlib.DataError, "incorrent header check", 2),
    "block type": (bad_block_type(), orvzlib.DataError, "invalid block type", 13),
    "adler-32": (wrong_check("zlib"), orvzlib.DataError, "incorrect data check", len(wrong_check("zlib")) - 4),
    "crc-32": (wrong_check("gzip"), orvzlib.DataError, "incorrect data check", len(wrong_check("gzip")) - 8),
    "gzip length": (wrong_length(), orvzlib.DataError, "incorrect length check", len(wrong_length()) - 4),
    "cut": (writer.compress(DATA)[:-100], orvzlib.TruncatedError, "unexpected end of input",
            len(writer.compress(DATA)) - 100),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_each_error_class_names_its_input_byte(name: str) -> None:
    stream, error, message, offset = CASES[name]
    with pytest.raises(error) as raised:
        orvzlib.decompress(stream)
    assert (raised.value.message, raised.value.offset) == (message, offset)
    assert str(raised.value) == f"{message} (at input byte {offset})"
    assert isinstance(raised.value, orvzlib.Error) and isinstance(raised.value, Exception)
    with pytest.raises(error) as from_file:
        with orvzlib.open(io.BytesIO(stream)) as file:
            file.read()
    assert (from_file.value.message, from_file.value.offset) == (message, offset)


@pytest.mark.parametrize("name", ["block type", "adler-32", "crc-32", "gzip length"])
def test_the_decompressor_raises_with_the_same_offset(name: str) -> None:
    stream, error, message, offset = CASES[name]
    decoder = orvzlib.Decompressor("auto")
    with pytest.raises(error) as raised:
        for n in range(0, len(stream), 7):
            decoder.decompress(stream[n:n + 7])
        decoder.decompress(b"")  # the call after the output before the damage
    assert (raised.value.message, raised.value.offset) == (message, offset)


def damaged_after(good: int) -> bytes:
    """Good blocks of `good` bytes of DATA, then a block of the reserved type."""
    stream_writer = writer.StreamWriter("zlib")
    stream_writer.dynamic(list(DATA[:good // 2]))
    stream_writer.fixed(list(DATA[good // 2:good]))
    stream_writer.raw_bits(1 | 3 << 1, 3)
    return stream_writer.finish_without_trailer()


def test_output_before_the_damage_comes_first() -> None:
    stream = damaged_after(120000)
    decoder = orvzlib.Decompressor()
    output = decoder.decompress(stream)
    assert output == DATA[:120000]
    with pytest.raises(orvzlib.DataError, match="invalid block type") as raised:
        decoder.decompress(b"")
    assert raised.value.offset == len(stream)
    # Sticky, as the engine's errors are.
    with pytest.raises(orvzlib.DataError):
        decoder.decompress(b"")
    # A file hands over the same bytes before it raises.
    with orvzlib.open(io.BytesIO(stream)) as file:
        assert file.read(120000) == DATA[:120000]
        with pytest.raises(orvzlib.DataError):
            file.read(1)


def test_random_and_mangled_input_never_crashes() -> None:
    chooser = random.Random(5)
    valid = [writer.compress(DATA[:20000], format, kind, 4000) for format in ("zlib", "gzip")
             for kind in ("fixed", "dynamic", "stored")]
    for trial in range(3000):
        if trial % 2:
            data = bytes(chooser.getrandbits(8) for _ in range(chooser.randrange(1, 200)))
        else:
            mangled = bytearray(chooser.choice(valid))
            for _ in range(chooser.randrange(1, 4)):
                mangled[chooser.randrange(len(mangled))] = chooser.getrandbits(8)
            data = bytes(mangled[: chooser.randrange(1, len(mangled) + 1)])
        format = chooser.choice(["auto", "raw"])
        try:
            orvzlib.decompress(data, format=format, max_output=1 << 20)
        except orvzlib.Error:
            pass
        decoder = orvzlib.Decompressor(format)
        try:
            decoder.decompress(data, max_length=chooser.randrange(0, 5000))
            decoder.decompress(b"")
        except (orvzlib.Error, EOFError):
            pass


@pytest.mark.parametrize("name", sorted(CASES))
def test_indexes_and_ranges_raise_the_same_errors(name: str) -> None:
    stream, error, message, offset = CASES[name]
    with pytest.raises(error) as indexing:
        orvzlib.build_index(stream)
    with pytest.raises(error) as ranging:
        orvzlib.read_range(stream, 0, 1 << 30)
    for raised in (indexing, ranging):
        assert (raised.value.message, raised.value.offset) == (message, offset)


def test_a_range_from_an_access_point_names_the_input_byte_of_the_fault() -> None:
    # Damage in the middle of a stream whose index was made before it (the index's sample check
    # covers only the ends): the range decodes from a point well into the stream, and the fault
    # is named by its byte in the whole input, not counted from the point.
    text = writer.make_text(3 << 20, 8)
    stream = writer.compress(text, "zlib", "dynamic", 30000)
    index = orvzlib.build_index(stream, spacing=1 << 18)
    damaged = bytearray(stream)
    damaged[len(damaged) * 3 // 5] ^= 0x20
    with pytest.raises(orvzlib.Error) as straight:
        orvzlib.decompress(bytes(damaged))
    point = index.point_before(len(text) // 2)
    assert point is not None and 0 < point.input_offset < len(damaged) * 3 // 5
    with pytest.raises(type(straight.value)) as ranged:
        orvzlib.read_range(bytes(damaged), len(text) // 2, len(text), index=index)
    assert (ranged.value.message, ranged.value.offset) == (straight.value.message, straight.value.offset)
    assert straight.value.offset is not None and straight.value.offset > point.input_offset



# (stream, the output before the fault, message, offset)
FAULTS_AFTER_OUTPUT = {
    "damage": (damaged_after(120000), DATA[:120000], "invalid block type", len(damaged_after(120000))),
    "bytes after the stream": (writer.compress(DATA) + b"junk", DATA, "bytes after the end of the stream",
                               len(writer.compress(DATA))),
}


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("name", sorted(FAULTS_AFTER_OUTPUT))
def test_read1_hands_over_every_byte_before_a_fault(name: str, threads: int) -> None:
    # A piece at a time never spans a fault (a read that gathers more raises and keeps nothing
    # of that call): what the command line relies on to write it all.
    stream, before, message, offset = FAULTS_AFTER_OUTPUT[name]
    with orvzlib.open(io.BytesIO(stream), threads=threads) as file:
        kept = b""
        with pytest.raises(orvzlib.DataError) as raised:
            while part := file.read1(1 << 20):
                kept += part
        assert kept == before and file.tell() == len(before)
        assert (raised.value.message, raised.value.offset) == (message, offset)
