"""The compressed bytes behind a file object: a memory map of a regular file where there is one
(so that the decoder reads them without a copy), or reads from any binary file object."""

from __future__ import annotations

import io
import mmap
import os
import stat
from typing import IO, Optional, Union

Buffer = Union[bytes, bytearray, memoryview, mmap.mmap]
PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


class Source:
    def __init__(self, source: PathOrFile) -> None:
        self._owned: Optional[IO[bytes]] = None
        self._file: IO[bytes]
        if isinstance(source, (str, bytes, os.PathLike)):
            self._owned = self._file = io.open(source, "rb")
            self.name = os.fsdecode(source)
        elif hasattr(source, "read"):
            self._file = source
            name = getattr(source, "name", None)
            self.name = name if isinstance(name, str) else os.fsdecode(name) if isinstance(name, bytes) else ""
        else:
            raise TypeError(f"expected a path or a binary file object, not {type(source).__name__}")
        self._map: Optional[mmap.mmap] = None
        self._view: Optional[memoryview] = None
        # A file object is read from where it stands, as gzip.GzipFile reads it: positions here
        # count from there.
        self._seekable = self._file.seekable() if hasattr(self._file, "seekable") else False
        self._base = self._file.tell() if self._seekable else 0
        self._position = 0  # where the file stands, counted from the base
        if self._base == 0:
            self._mapped()

    def _mapped(self) -> None:
        try:
            descriptor = self._file.fileno()
            info = os.fstat(descriptor)
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            return
        if not stat.S_ISREG(info.st_mode) or info.st_size == 0:
            return
        try:
            self._map = mmap.mmap(descriptor, 0, access=mmap.ACCESS_READ)
        except (OSError, ValueError):
            return
        self._view = memoryview(self._map)

    @property
    def buffer(self) -> Optional[memoryview]:
        """All the compressed bytes, where they can be had without reading them."""
        return self._view

    def whole(self) -> memoryview:
        """All the compressed bytes: the map, or, for a stream, everything read into memory."""
        if self._view is None:
            if self._position != 0:
                self._file.seek(self._base)
            self._view = memoryview(self._file.read())
        return self._view

    def read_at(self, position: int, count: int) -> Buffer:
        """Up to `count` bytes from `position` on; b"" at the end (count < 0: all of them)."""
        if self._view is not None:
            return self._view[position:] if count < 0 else self._view[position:position + count]
        if self._position != position:
            if not self._seekable:
                raise io.UnsupportedOperation("the compressed data cannot be read again: its file object is not seekable")
            self._file.seek(self._base + position)
            self._position = position
        data = self._file.read(count if count >= 0 else -1)
        self._position += len(data)
        return data

    def close(self) -> None:
        # A slice still held elsewhere (a traceback's frame, say) keeps the map open until it
        # goes; the file itself closes now.
        try:
            if self._view is not None:
                self._view.release()
            if self._map is not None:
                self._map.close()
        except BufferError:
            pass
        self._view = None
        self._map = None
        if self._owned is not None:
            self._owned.close()
            self._owned = None
