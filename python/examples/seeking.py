"""The README's seeking example: the line at an offset of a large compressed file."""

from __future__ import annotations

import sys

# README example begins
import os

import orvzlib


def line_after(path: str, offset: int, index_path: str) -> bytes:
    """The first whole line after `offset` in the decompressed file. The first call reads the
    file once and saves its access points; every later one seeks straight there."""
    index = index_path if os.path.exists(index_path) else None
    with orvzlib.open(path, index=index) as file:
        if index is None:
            file.export_index(index_path)
        file.seek(offset)
        file.readline()  # the rest of the line that `offset` falls in
        return file.readline()
# README example ends


if __name__ == "__main__":
    sys.stdout.buffer.write(line_after(sys.argv[1], int(sys.argv[2]), sys.argv[3]))
