"""Threads: the GIL is released while decoding, objects are independent, and one object used
from two threads at once refuses the second rather than corrupting its stream."""

from __future__ import annotations

import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import orvzlib
import orvz_test_writer as writer


def test_eight_threads_decode_eight_streams() -> None:
    datas = [writer.make_text(500000 + n * 1000, n + 1) for n in range(8)]
    streams = [writer.compress(data, "gzip" if n % 2 else "zlib") for n, data in enumerate(datas)]

    def one_shot(n: int) -> bytes:
        return orvzlib.decompress(streams[n])

    def in_pieces(n: int) -> bytes:
        decoder = orvzlib.Decompressor("auto")
        stream = streams[n]
        return b"".join(decoder.decompress(stream[at:at + 65536]) for at in range(0, len(stream), 65536))

    for decode in (one_shot, in_pieces):
        with ThreadPoolExecutor(8) as pool:
            assert list(pool.map(decode, range(8))) == datas


def test_one_object_from_two_threads_refuses_the_second() -> None:
    data = writer.make_text(16 << 20, 9)
    stream = writer.compress(data, "zlib", "dynamic", 65536)
    decoder = orvzlib.Decompressor()
    started = threading.Event()
    results: list[bytes] = []

    def decode_all() -> None:
        started.set()
        results.append(decoder.decompress(stream))

    worker = threading.Thread(target=decode_all)
    worker.start()
    started.wait()
    refusals = 0
    # While the long call runs without the GIL, every other call on the object is refused.
    while worker.is_alive():
        try:
            decoder.decompress(b"")
        except RuntimeError as refused:
            assert "in use by another thread" in str(refused)
            refusals += 1
        except EOFError:
            break
    worker.join()
    assert results == [data]
    assert refusals > 0
    assert decoder.eof


def test_one_file_object_from_two_threads_refuses_the_second() -> None:
    import io

    stream = writer.compress(writer.make_text(100000, 3))
    reading, release = threading.Event(), threading.Event()

    class Slow(io.BytesIO):
        def read(self, size: "int | None" = -1) -> bytes:
            reading.set()
            release.wait(10)
            return super().read(size)

    file = orvzlib.open(Slow(stream))
    worker = threading.Thread(target=file.read)
    worker.start()
    reading.wait(10)
    with pytest.raises(RuntimeError, match="in use by another thread"):
        file.seek(0)
    release.set()
    worker.join()
    file.seek(5)
    assert file.read(5) == writer.make_text(100000, 3)[5:10]
    file.close()
