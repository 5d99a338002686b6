"""orvzlib.open(): a compressed file read as a binary file object that can seek."""

from __future__ import annotations

import functools
import io
import os
import tempfile
import threading
from typing import TYPE_CHECKING, Any, BinaryIO, Callable, Optional, TypeVar, Union, cast

from . import _orvzlib
from ._errors import DataError, TruncatedError
from ._source import Buffer, PathOrFile, Source

IndexSource = Union[_orvzlib.Index, str, "os.PathLike[str]", bytes, bytearray, memoryview]

# Compressed bytes fed to the decoder at a time, and output bytes asked for at a time, when
# reading piece by piece: large enough that a call does real work, small enough to stay in cache.
_INPUT_PIECE = 1 << 18
_OUTPUT_PIECE = 1 << 18


def load_index(index: IndexSource) -> _orvzlib.Index:
    """An Index from an Index, the path of an index file or an index file's bytes."""
    if isinstance(index, _orvzlib.Index):
        return index
    if isinstance(index, (str, os.PathLike)):
        with io.open(index, "rb") as file:
            return _orvzlib.Index.from_bytes(file.read())
    if isinstance(index, (bytes, bytearray, memoryview)):
        return _orvzlib.Index.from_bytes(index)
    raise TypeError(f"index must be an orvzlib.Index, a path or bytes, not {type(index).__name__}")


def write_atomically(path: Union[str, "os.PathLike[str]"], data: bytes) -> None:
    """Writes `data` to `path` under a temporary name first, so that a reader never meets half a file."""
    directory = os.path.dirname(os.fspath(path)) or "."
    descriptor, temporary = tempfile.mkstemp(dir=directory, prefix=".orvzlib-")
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


Method = TypeVar("Method", bound=Callable[..., Any])


def exclusive(method: Method) -> Method:
    """One thread at a time: a second thread calling while a call runs is refused, as a
    Decompressor refuses it, rather than left to mix the two calls' positions."""
    @functools.wraps(method)
    def guarded(self: "OrvzFile", *args: Any, **kwargs: Any) -> Any:
        if not self._busy.acquire(blocking=False):
            raise RuntimeError("this file object is in use by another thread: give each thread its own")
        try:
            return method(self, *args, **kwargs)
        finally:
            self._busy.release()
    return cast(Method, guarded)


if TYPE_CHECKING:
    # For type checkers a binary file, as io.BufferedReader is in the standard library's stubs, so
    # that an OrvzFile goes wherever one is asked for (TextIOWrapper, tarfile.open(fileobj=...)).
    Self = TypeVar("Self", bound="_BinaryFile")

    class _BinaryFile(io.BufferedIOBase, BinaryIO):
        def __enter__(self: Self) -> Self: ...
else:
    _BinaryFile = io.BufferedIOBase


class OrvzFile(_BinaryFile):
    """A zlib, gzip or raw deflate file read as a binary file object; see orvzlib.open()."""

    # Compressed bytes per chunk of the parallel decoder without an index; 0: the library's. The
    # tests make it small, so that small streams are cut into many chunks.
    _chunk_size = 0

    def __init__(self, source: PathOrFile, *, threads: int = 1, index: Optional[IndexSource] = None,
                 format: str = "auto", dictionary: Optional[bytes] = None,
                 spacing: int = _orvzlib.default_spacing) -> None:
        super().__init__()
        # Re-entrant: seek() reads, export_index() seeks.
        self._busy = threading.RLock()
        if not isinstance(threads, int) or isinstance(threads, bool):
            raise TypeError(f"threads must be an int, not {type(threads).__name__}")
        if threads < 1:
            raise ValueError("threads must be at least 1")
        if not isinstance(spacing, int) or spacing < 1:
            raise ValueError("spacing must be a positive number of bytes")
        self._format = format
        self._dictionary = dictionary
        self._threads = threads
        self._spacing = spacing
        self._index = load_index(index) if index is not None else None
        if self._index is not None:
            self._spacing = self._index.spacing
        # Without an index given, one is recorded while reading: every `spacing` bytes of output
        # an access point that a later seek backwards starts from.
        self._recorder = _orvzlib._IndexRecorder(spacing) if self._index is None else None
        self._source = Source(source)
        try:
            if self._index is not None:
                self._index.check_matches(self._source.whole())
            self._parallel: Optional[_orvzlib._ParallelReader] = None
            self._start(None)
        except BaseException:
            self._source.close()
            raise

    # -- the decoder and where it stands --------------------------------------------------

    def _start(self, point: Optional[_orvzlib.Checkpoint]) -> None:
        """A new decoder at the stream's start, or at an access point. From the start, with
        threads to spare, the output comes from the parallel decoder
        instead: from the index's access points, or, without an index, from chunks of the input
        decoded side by side (a run that ends soundly leaves the index it made, as if given)."""
        self._parallel = None  # stops one that runs
        self._use_parallel = point is None and self._threads > 1
        if point is None:
            self._decoder = _orvzlib.Decompressor(self._format, self._dictionary)
            self._input_at = 0
            self._output_at = 0
        else:
            self._decoder = _orvzlib.Decompressor.restore(point, self._dictionary)
            self._input_at = point.input_offset
            self._output_at = point.total_out
        if self._recorder is not None:
            self._decoder._record_into(self._recorder)
        self._piece = b""  # decoded output, read up to _piece_at; it ends at _output_at
        self._piece_at = 0
        self._at_end = False
        self._end_decoder: Optional[_orvzlib.Decompressor] = None
        # Bytes after the end found with the stream's last output, refused once that is read.
        self._refused: Optional[DataError] = None

    def _decode(self, input_count: int, output_count: int) -> bytes:
        """The next output, or b"" at the end of the data; raises for damage and a cut stream."""
        if self._use_parallel:
            return self._decode_parallel()
        decoder = self._decoder
        if self._refused is not None:
            raise DataError(self._refused.message, self._refused.offset)
        while not self._at_end:
            data: Buffer = b""
            if decoder.needs_input or decoder.eof:
                data = self._source.read_at(self._input_at, input_count)
                self._input_at += len(data)
                if not data:
                    if decoder.eof:
                        self._trailing(data)
                        break
                    raise TruncatedError("unexpected end of input", decoder.total_in)
            try:
                output = decoder.decompress(data, output_count)
            except EOFError:
                # After the end: bytes that start no further member.
                self._trailing(data)
                break
            if decoder.eof and decoder.unused_data:
                try:
                    self._trailing(decoder.unused_data)
                except DataError as refused:
                    if not output:
                        raise
                    self._refused = refused
            if output:
                self._output_at += len(output)
                return output
        return b""

    def _reader(self) -> _orvzlib._ParallelReader:
        if self._parallel is None:
            if self._index is not None:
                self._parallel = _orvzlib._ParallelReader(self._source.whole(), self._index, self._threads,
                                                          self._dictionary, padding=True)
            else:
                self._parallel = _orvzlib._ParallelReader(self._source.whole(), self._format, self._threads,
                                                          self._dictionary, self._spacing, self._chunk_size,
                                                          padding=True)
        return self._parallel

    def _decode_parallel(self) -> bytes:
        if self._at_end:
            return b""
        reader = self._reader()
        # Zero padding after the stream ends the run as it ends one thread's (the reader allows it).
        piece = reader.next_piece()
        if piece is None:
            found = reader.found_index()
            self._parallel = None
            if found is not None and self._index is None:
                # From now on as if given: seeks start from its points, and nothing is recorded.
                self._index = found
                self._recorder = None
            self._finish()
            return b""
        self._output_at += len(piece)
        return piece

    def _trailing(self, first: Buffer) -> None:
        """Bytes after the stream's end (`first` those in hand, read up to _input_at): zeros
        (padding, as tape archives leave) end the data quietly; anything else is refused, as on
        many threads and in build_index() and read_range()."""
        offset = self._decoder.total_in
        # Bytes between the stream's end and `first` are the one the decoder held back in case a
        # gzip member began there: 1F, no padding.
        if self._input_at - len(first) > offset or not self._only_zeros(first, self._input_at):
            raise DataError("bytes after the end of the stream", offset)
        self._finish()

    def _only_zeros(self, first: Buffer, after: int) -> bool:
        """Whether `first`, and the source's bytes from `after` to its end, are all zeros."""
        data = first
        while data:
            if bytes(data).strip(b"\0"):
                return False
            data = self._source.read_at(after, _INPUT_PIECE)
            after += len(data)
        return True

    def _finish(self) -> None:
        self._at_end = True
        # The decoder whose recorder saw the whole stream; none after a parallel run.
        self._end_decoder = None if self._use_parallel else self._decoder

    def _next_piece(self) -> bool:
        """Makes the current piece hold unread output; False at the end of the data."""
        if self._piece_at < len(self._piece):
            return True
        self._piece = self._decode(_INPUT_PIECE, _OUTPUT_PIECE)
        self._piece_at = 0
        return len(self._piece) > 0

    def _take(self, count: int) -> bytes:
        piece = self._piece[self._piece_at:self._piece_at + count]
        self._piece_at += len(piece)
        return piece

    # -- io.BufferedIOBase ----------------------------------------------------------------

    @property
    def name(self) -> str:
        """The file's name, or the file object's, as gzip.GzipFile gives it."""
        return self._source.name

    def readable(self) -> bool:
        self._check_open()
        return True

    def seekable(self) -> bool:
        self._check_open()
        return True

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    @exclusive
    def read(self, size: Optional[int] = -1) -> bytes:
        self._check_open()
        if size is None or size < 0:
            return self._read_all()
        parts = []
        while size > 0 and self._next_piece():
            part = self._take(size)
            parts.append(part)
            size -= len(part)
        return b"".join(parts)

    def _read_all(self) -> bytes:
        if self._use_parallel and self._index is not None and self._parallel is None and self.tell() == 0:
            output = _orvzlib.decompress_parallel(self._source.whole(), self._index, self._threads,
                                                  self._dictionary, padding=True)
            self._seek_to_end(len(output))
            return output
        parts = [bytes(self._take(len(self._piece)))]
        if self._use_parallel and not self._at_end:
            # Without the queue's pieces one by one: what follows, up to the end or a fault (which
            # the next piece raises, below), in one bytes object.
            rest = self._reader().read_rest()
            self._output_at += len(rest)
            parts.append(rest)
        # Everything left in one call where the compressed bytes are at hand: no piece copied.
        whole = self._source.buffer is not None
        while True:
            output = self._decode(-1 if whole else _INPUT_PIECE, -1 if whole else _OUTPUT_PIECE)
            if not output:
                break
            parts.append(output)
        self._piece, self._piece_at = b"", 0
        parts = [part for part in parts if part]
        if len(parts) == 1:
            return parts[0]
        return b"".join(parts)

    def _seek_to_end(self, size: int) -> None:
        self._start(None)
        self._at_end = True
        self._output_at = size
        self._end_decoder = None

    @exclusive
    def read1(self, size: int = -1) -> bytes:
        self._check_open()
        if not self._next_piece():
            return b""
        return bytes(self._take(len(self._piece) if size is None or size < 0 else size))

    @exclusive
    def peek(self, size: int = 0) -> bytes:
        self._check_open()
        if not self._next_piece():
            return b""
        return bytes(self._piece[self._piece_at:])

    @exclusive
    def readinto(self, buffer: Any) -> int:
        self._check_open()
        view = memoryview(buffer).cast("B")
        done = 0
        while done < len(view) and self._next_piece():
            part = self._take(len(view) - done)
            view[done:done + len(part)] = part
            done += len(part)
        return done

    @exclusive
    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_open()
        limit = -1 if size is None else size
        parts = []
        while limit != 0 and self._next_piece():
            piece = bytes(self._piece)
            end = piece.find(b"\n", self._piece_at)
            count = (end + 1 if end >= 0 else len(piece)) - self._piece_at
            if limit > 0:
                count = min(count, limit)
                limit -= count
            parts.append(self._take(count))
            if end >= 0 and self._piece_at == end + 1:
                break
        return b"".join(parts)

    @exclusive
    def tell(self) -> int:
        self._check_open()
        return self._output_at - (len(self._piece) - self._piece_at)

    @exclusive
    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_open()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self.tell() + offset
        elif whence == io.SEEK_END:
            target = self._size() + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        piece_start = self._output_at - len(self._piece)
        if piece_start <= target <= self._output_at:
            self._piece_at = target - piece_start
            return target
        # From the nearest access point before the target, where that is nearer than here.
        if target < self.tell() or target - self._output_at > self._spacing:
            if self._index is not None:
                point = self._index.point_before(target)
            else:
                # None while a parallel run without an index goes on: it records no points, and
                # a seek backwards starts it again from the stream's start.
                point = self._decoder._recorded_point_before(target)
            if target < self.tell() or (point is not None and point.total_out > self._output_at):
                self._start(point)
        while self.tell() < target and self._next_piece():
            self._take(target - self.tell())
        return self.tell()

    def _size(self) -> int:
        if self._index is not None:
            return self._index.uncompressed_size
        here = self.tell()
        self._run_to_end()
        size = self._output_at
        self.seek(here)
        return size

    def _run_to_end(self) -> None:
        while self._next_piece():
            self._piece_at = len(self._piece)

    @exclusive
    def export_index(self, path: Union[str, "os.PathLike[str]"]) -> _orvzlib.Index:
        """Writes the index of access points (reading to the end first if need be) to `path`, for
        orvzlib.open(..., index=path), read_range() and the orvz tool; returns it."""
        self._check_open()
        if self._index is None and self._end_decoder is None:
            here = self.tell()
            self._run_to_end()  # on many threads, that makes the index (padding and all)
            end = self._end_decoder
            self.seek(here)
            self._end_decoder = end
        index = self._index
        if index is None:
            assert self._end_decoder is not None
            whole = self._source.whole()
            index = self._end_decoder._recorded_index(len(whole), _orvzlib.Index.sample_check_of(whole))
        write_atomically(path, bytes(index))
        return index

    def close(self) -> None:
        # Also when __init__ refused its arguments before there was a source.
        if not self.closed and hasattr(self, "_source"):
            self._piece = b""
            self._parallel = None
            self._source.close()
        super().close()
