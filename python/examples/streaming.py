"""The README's streaming example: a gzip stream decoded as it arrives, in bounded pieces."""

from __future__ import annotations

import sys

# README example begins
from typing import BinaryIO, Iterable

import orvzlib


def decompress_pieces(pieces: Iterable[bytes], out: BinaryIO) -> None:
    """Decodes a gzip stream that arrives in pieces (from a socket, say), 1 MiB of output at a time."""
    decoder = orvzlib.Decompressor("gzip")
    for piece in pieces:
        out.write(decoder.decompress(piece, max_length=1 << 20))
        while not decoder.needs_input and not decoder.eof:
            out.write(decoder.decompress(b"", max_length=1 << 20))
    if not decoder.eof:
        raise orvzlib.TruncatedError("unexpected end of input", decoder.total_in)
# README example ends


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as compressed:
        decompress_pieces(iter(lambda: compressed.read(65536), b""), sys.stdout.buffer)
