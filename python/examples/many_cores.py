"""The README's many-core example: a gzip file decoded on several threads through its index."""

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
# README example ends


if __name__ == "__main__":
    sys.stdout.buffer.write(decompress_on_cores(sys.argv[1]))
