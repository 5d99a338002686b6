"""python3 -m orvzlib FILE...: output, tests, messages and exit status."""

from __future__ import annotations

import pathlib
import subprocess
import sys

import orvz_test_writer as writer


def run(*args: str, input: bytes = b"") -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([sys.executable, "-m", "orvzlib", *args], input=input, capture_output=True, check=False)


def test_decodes_files_and_standard_input(tmp_path: pathlib.Path) -> None:
    one, two = writer.make_text(100000, 1), writer.make_source(50000, 2)
    (tmp_path / "one.gz").write_bytes(writer.compress(one, "gzip"))
    (tmp_path / "two.zz").write_bytes(writer.compress(two))
    done = run(str(tmp_path / "one.gz"), str(tmp_path / "two.zz"))
    assert (done.returncode, done.stdout, done.stderr) == (0, one + two, b"")
    assert run("-", input=writer.compress(two)).stdout == two
    assert run("-t", str(tmp_path / "one.gz")).stdout == b""


def test_damage_and_missing_files_are_reported_with_their_status(tmp_path: pathlib.Path) -> None:
    stream = writer.compress(writer.make_text(10000, 3))
    (tmp_path / "cut.zz").write_bytes(stream[:-5])
    done = run("-t", str(tmp_path / "cut.zz"))
    assert done.returncode == 1
    assert done.stderr.decode() == f"orvzlib: {tmp_path / 'cut.zz'}: unexpected end of input (at input byte {len(stream) - 5})\n"
    bad = bytearray(stream)
    bad[-1] ^= 1
    (tmp_path / "bad.zz").write_bytes(bad)
    assert f"data error: incorrect data check (at input byte {len(stream) - 4})" in run("-t", str(tmp_path / "bad.zz")).stderr.decode()
    assert run("-t", str(tmp_path / "missing.zz")).returncode == 2


def test_many_threads_without_an_index_give_the_same_output_and_messages(tmp_path: pathlib.Path) -> None:
    data = writer.make_text(3 << 20, 5)
    stream = writer.compress(data, "gzip", "dynamic", 20000)
    (tmp_path / "big.gz").write_bytes(stream)
    bad = bytearray(stream)
    bad[len(bad) * 2 // 3] ^= 0x08
    (tmp_path / "bad.gz").write_bytes(bad)
    one = run(str(tmp_path / "big.gz"), str(tmp_path / "bad.gz"))
    assert one.returncode == 1 and one.stdout.startswith(data) and b"data error" in one.stderr
    many = run("--threads", "4", str(tmp_path / "big.gz"), str(tmp_path / "bad.gz"))
    assert (many.returncode, many.stdout, many.stderr) == (one.returncode, one.stdout, one.stderr)


def test_the_output_before_a_fault_is_written_on_one_thread_and_many(tmp_path: pathlib.Path) -> None:
    data = writer.make_text((1 << 21) + 12345, 9)  # the fault comes within a 1 MiB read
    stream_writer = writer.StreamWriter("zlib")
    stream_writer.dynamic(list(data[:1 << 20]))
    stream_writer.fixed(list(data[1 << 20:]))
    stream_writer.raw_bits(1 | 3 << 1, 3)  # a block of the reserved type
    damaged = stream_writer.finish_without_trailer()
    (tmp_path / "damaged.zz").write_bytes(damaged)
    stream = writer.compress(data)
    (tmp_path / "junk.zz").write_bytes(stream + b"junk")
    for name, message in (("damaged.zz", f"invalid block type (at input byte {len(damaged)})"),
                          ("junk.zz", f"bytes after the end of the stream (at input byte {len(stream)})")):
        for threads in ("1", "4"):
            done = run("--threads", threads, str(tmp_path / name))
            assert done.returncode == 1, (name, threads)
            assert done.stdout == data, (name, threads)
            assert done.stderr.decode() == f"orvzlib: {tmp_path / name}: data error: {message}\n"


def test_names_that_could_move_a_terminal_are_quoted_as_orvz_quotes_them(tmp_path: pathlib.Path) -> None:
    stream = writer.compress(writer.make_text(1000, 4))
    # (name, how the message shows it after the folder, None where it shows it as it is)
    for name, shown in (("plain.zz", None), ("caf\u00e9.zz", None),
                        ("odd\nname\x1b[1m.zz", "odd\\x0aname\\x1b[1m.zz"),
                        ("c1\u0085.zz", "c1\\xc2\\x85.zz")):
        path = tmp_path / name
        path.write_bytes(stream[:-3])
        done = run("-t", str(path))
        expected = str(path) if shown is None else f'"{tmp_path}/{shown}"'
        assert done.returncode == 1
        assert done.stderr.decode() == f"orvzlib: {expected}: unexpected end of input (at input byte {len(stream) - 3})\n"


def test_a_reader_that_goes_away_ends_the_run_quietly(tmp_path: pathlib.Path) -> None:
    (tmp_path / "big.zz").write_bytes(writer.compress(writer.make_text(8 << 20, 6)))
    for threads in ("1", "4"):
        reader = subprocess.Popen([sys.executable, "-m", "orvzlib", "--threads", threads, str(tmp_path / "big.zz")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert reader.stdout is not None and reader.stderr is not None
        assert len(reader.stdout.read(10)) == 10
        reader.stdout.close()  # as `| head -c 10` does
        stderr = reader.stderr.read()
        assert reader.wait() == -13, threads  # SIGPIPE, as orvz ends
        assert stderr == b"", threads
