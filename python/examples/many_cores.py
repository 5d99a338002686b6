"""The README's many-core example: a gzip file decoded on several threads, through its index or without one."""

from __future__ import annotations

import sys

# README example begins
import orvzlib


def decompress_on_cores(path: str, threads: int = 8) -> bytes:
    """The whole file, decoded on `threads` threads from the access points of its index (made
    here in one pass; a saved index file serves as well), every check value verified."""
    index = orvzlib.build_index(path)
    with orvzlib.open(path, threads=threads, index=index) as file:
        return file.read()


def lines_on_cores(path: str, threads: int = 8) -> int:
    """The lines of a file nobody indexed, counted as it is decoded on `threads` threads."""
    with orvzlib.open(path, threads=threads) as file:
        return sum(1 for _ in file)
# README example ends


if __name__ == "__main__":
    sys.stdout.buffer.write(decompress_on_cores(sys.argv[1]))
