"""The README's Python blocks are the example files' own lines, and the examples work."""

from __future__ import annotations

import io
import pathlib
import sys

import pytest

import orvz_test_writer as writer
from conftest import lines_text

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "python" / "examples"
sys.path.insert(0, str(EXAMPLES))

import many_cores  # noqa: E402
import seeking  # noqa: E402
import streaming  # noqa: E402

QUOTE = "<!-- quoted from "
BEGIN, END = "# README example begins", "# README example ends"


def quoted_region(path: pathlib.Path) -> list[str]:
    lines = path.read_text().splitlines()
    return lines[lines.index(BEGIN) + 1:lines.index(END)]


def test_every_python_block_quotes_an_example_file() -> None:
    lines = (SOURCE / "README.md").read_text().splitlines()
    quoted = set()
    for n, line in enumerate(lines):
        if line != "```python":
            continue
        before = lines[n - 1]
        assert before.startswith(QUOTE) and before.endswith(" -->"), f"README line {n + 1}: an unquoted Python block"
        name = before[len(QUOTE):-len(" -->")]
        end = lines.index("```", n + 1)
        assert lines[n + 1:end] == quoted_region(SOURCE / name), f"README line {n + 1} differs from {name}"
        quoted.add(name)
    examples = {f"python/examples/{path.name}" for path in EXAMPLES.glob("*.py") if BEGIN in path.read_text()}
    assert quoted == examples


def test_streaming_example() -> None:
    data = writer.make_text(3 << 20, 2)
    stream = writer.compress(data[:1 << 20], "gzip") + writer.compress(data[1 << 20:], "gzip")
    out = io.BytesIO()
    streaming.decompress_pieces((stream[n:n + 65536] for n in range(0, len(stream), 65536)), out)
    assert out.getvalue() == data
    with pytest.raises(streaming.orvzlib.TruncatedError):
        streaming.decompress_pieces([stream[:-1]], io.BytesIO())


def test_seeking_example(tmp_path: pathlib.Path) -> None:
    text = lines_text(100000)
    path = tmp_path / "lines.gz"
    path.write_bytes(writer.compress(text, "gzip"))
    index = tmp_path / "lines.gz.orvzidx"
    offset = len(text) * 2 // 3
    expected = text[text.index(b"\n", offset) + 1:].split(b"\n")[0] + b"\n"
    assert seeking.line_after(str(path), offset, str(index)) == expected
    assert index.exists()
    assert seeking.line_after(str(path), offset, str(index)) == expected


def test_many_cores_example(tmp_path: pathlib.Path) -> None:
    data = writer.make_source(10 << 20, 4)
    path = tmp_path / "source.gz"
    path.write_bytes(writer.compress(data, "gzip"))
    assert many_cores.decompress_on_cores(str(path), threads=4) == data
    lines = lines_text(300000)
    path.write_bytes(writer.compress(lines, "gzip"))
    assert many_cores.lines_on_cores(str(path), threads=4) == lines.count(b"\n")


def test_the_package_carries_the_project_version() -> None:
    import re

    import orvzlib

    project = re.search(r"project\(orvzlib VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())
    pyproject = re.search(r'^version = "([0-9.]+)"', (SOURCE / "python" / "pyproject.toml").read_text(), re.M)
    assert project and pyproject
    assert orvzlib.__version__ == project.group(1) == pyproject.group(1)
