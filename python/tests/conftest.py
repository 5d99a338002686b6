"""Streams for the tests, all from the project's own writer (the orvz_test_writer module, built
with the tests), and the files they are written to."""

from __future__ import annotations

import pathlib

import pytest

import orvz_test_writer as writer


def lines_text(count: int, seed: int = 1) -> bytes:
    """Numbered lines of English-like words, for readline and text-mode tests."""
    words = writer.make_text(count * 40, seed).split(b" ")
    return b"".join(b"line %d: %s\n" % (n, b" ".join(words[n * 5:n * 5 + 5])) for n in range(count))


@pytest.fixture(scope="session")
def text() -> bytes:
    return writer.make_text(3 << 20, 7)


@pytest.fixture(scope="session")
def zlib_text(text: bytes) -> bytes:
    return writer.compress(text, "zlib", "dynamic", 65536)


@pytest.fixture(scope="session")
def gzip_text(text: bytes) -> bytes:
    # Two members, as concatenated gzip files are.
    half = len(text) // 2
    return writer.compress(text[:half], "gzip", "mixed", 40000) + writer.compress(text[half:], "gzip", "dynamic", 50000)


@pytest.fixture()
def write(tmp_path: pathlib.Path):  # type: ignore[no-untyped-def]
    def put(name: str, data: bytes) -> pathlib.Path:
        path = tmp_path / name
        path.write_bytes(data)
        return path
    return put
