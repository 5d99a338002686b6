"""orvzlib: zlib, gzip and raw deflate decompression, with checkpoints, indexes for seeking and
decoding on many cores.

The shapes are the standard library's: ``decompress()`` for a whole stream; ``Decompressor``,
fed in pieces as ``bz2.BZ2Decompressor`` and ``lzma.LZMADecompressor`` are; ``open()``, a binary
file object that seeks. Errors are ``orvzlib.Error`` and its subclasses, each with the decoder's
``message`` and the ``offset`` of the input byte at fault.
"""

from __future__ import annotations

import io
import os
from typing import Literal, Optional, Union, overload

from . import _orvzlib
from ._errors import DataError, Error, NeedDictionaryError, TruncatedError
from ._file import IndexSource, OrvzFile, load_index
from ._orvzlib import Checkpoint, Decompressor, Index, decompress, decompress_parallel
from ._source import PathOrFile, Source

__all__ = [
    "Checkpoint", "DataError", "Decompressor", "Error", "Index", "NeedDictionaryError", "OrvzFile",
    "TruncatedError", "build_index", "decompress", "decompress_parallel", "open", "read_range",
]

__version__ = "1.1.2"

DEFAULT_SPACING: int = _orvzlib.default_spacing


@overload
def open(file: PathOrFile, mode: Literal["r", "rb"] = "rb", *, threads: int = 1,
         index: Optional[IndexSource] = None, format: str = "auto", dictionary: Optional[bytes] = None,
         spacing: int = DEFAULT_SPACING, encoding: None = None, errors: None = None,
         newline: None = None) -> OrvzFile: ...


@overload
def open(file: PathOrFile, mode: Literal["rt"], *, threads: int = 1, index: Optional[IndexSource] = None,
         format: str = "auto", dictionary: Optional[bytes] = None, spacing: int = DEFAULT_SPACING,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> io.TextIOWrapper: ...


def open(file: PathOrFile, mode: str = "rb", *, threads: int = 1, index: Optional[IndexSource] = None,
         format: str = "auto", dictionary: Optional[bytes] = None, spacing: int = DEFAULT_SPACING,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[OrvzFile, io.TextIOWrapper]:
    """Opens a zlib, gzip or raw deflate file for reading, as gzip.open() does.

    `file` is a path or a binary file object (read from where it stands). Mode "rb" (or "r")
    gives an OrvzFile, an io.BufferedIOBase with read, readinto, readline, iteration, seek and
    tell; "rt" wraps it in an io.TextIOWrapper with `encoding`, `errors` and `newline`.

    Seeking goes backwards and forwards through access points: those of `index` (an Index, an
    index file's path or bytes, as export_index() and build_index() make), or, without one,
    those recorded while reading, one every `spacing` bytes of output.

    With threads > 1, reading from the start decodes on that many threads (as
    decompress_parallel does, with the index or without one; the compressed bytes are then held
    whole, a regular file mapped): read() of everything into one bytes object, smaller reads and
    lines from a short queue of pieces, so that memory stays bounded. The bytes and the errors
    are those of one thread. Without an index, a seek backwards before the end starts the
    decoding again from the start; once it has reached the end, seeks go through the index it
    made. A seek to an access point goes on on one thread. Closing the file stops the decoding.
    """
    if mode in ("r", "rb"):
        if encoding is not None or errors is not None or newline is not None:
            raise ValueError("encoding, errors and newline are for text mode (\"rt\")")
        return OrvzFile(file, threads=threads, index=index, format=format, dictionary=dictionary,
                        spacing=spacing)
    if mode == "rt":
        binary = OrvzFile(file, threads=threads, index=index, format=format, dictionary=dictionary,
                          spacing=spacing)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    raise ValueError(f"invalid mode: {mode!r} (orvzlib only reads: \"rb\" or \"rt\")")


def _compressed(data: Union[PathOrFile, bytes, bytearray, memoryview]) -> tuple[_orvzlib.Buffer, Optional[Source]]:
    """Compressed bytes from a buffer as it is, or from a file (mapped into memory where it can be)."""
    if isinstance(data, (bytes, bytearray, memoryview)):
        return data, None
    source = Source(data)
    return source.whole(), source


def build_index(file: Union[PathOrFile, bytes, bytearray, memoryview], *, spacing: int = DEFAULT_SPACING,
                format: str = "auto", dictionary: Optional[bytes] = None) -> Index:
    """Reads a whole compressed file (a path, a binary file object or the bytes themselves),
    checked as decompress() checks it, and returns its Index: an access point about every
    `spacing` bytes of output. bytes(index) is the index file's contents. Zero bytes after the
    stream are padding, as open() reads them (the index is of the file, padding and all); any
    other byte after it raises DataError("bytes after the end of the stream") at the stream's end."""
    data, source = _compressed(file)
    try:
        return _orvzlib.build_index(data, format, spacing, dictionary, padding=True)
    finally:
        if source is not None:
            source.close()


def read_range(file: Union[PathOrFile, bytes, bytearray, memoryview], start: int, length: int, *,
               index: Optional[IndexSource] = None, format: str = "auto",
               dictionary: Optional[bytes] = None) -> bytes:
    """Bytes [start, start + length) of a compressed file's output (fewer where it ends),
    decoded from the nearest access point of `index` before `start` (from the stream's start
    without one). Bytes after the stream, met by a range that reaches the end, are treated as
    open() treats them: zeros are padding, anything else raises DataError."""
    if start < 0 or length < 0:
        raise ValueError("start and length must not be negative")
    data, source = _compressed(file)
    try:
        loaded = load_index(index) if index is not None else None
        return _orvzlib.read_range(data, start, length, loaded, format, dictionary, padding=True)
    finally:
        if source is not None:
            source.close()
