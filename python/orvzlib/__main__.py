"""python3 -m orvzlib: decompress zlib, gzip and raw deflate files to standard output, or test them.

Exit status: 0 all went well, 1 damaged or incomplete data, 2 trouble (a file that cannot be read,
bad arguments).
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from typing import BinaryIO, Optional, Sequence

from . import Error, OrvzFile
from ._source import PathOrFile

_PIECE = 1 << 20


def _decode(name: str, args: argparse.Namespace, out: Optional[BinaryIO]) -> None:
    source: PathOrFile = sys.stdin.buffer if name == "-" else name
    with OrvzFile(source, format=args.format, threads=args.threads, index=args.index) as file:
        while True:
            # A piece at a time, never across a fault: every byte before it is written.
            piece = file.read1(_PIECE)
            if not piece:
                break
            if out is not None:
                out.write(piece)


def _message_name(name: str) -> str:
    """A file's name as a message shows it, as orvz shows it: unchanged when every character is
    safe on a terminal, else in double quotes with control characters, line separators and
    bytes that are not UTF-8 as \\xHH, so that a name cannot move the cursor or fake a line."""
    text = os.fsencode(name).decode("utf-8", errors="surrogateescape")
    parts = []
    for character in text:
        code = ord(character)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8
            parts.append(f"\\x{code - 0xDC00:02x}")
        elif code < 0x20 or 0x7F <= code <= 0x9F or code in (0x2028, 0x2029):
            parts.append("".join(f"\\x{byte:02x}" for byte in character.encode()))
        else:
            parts.append(character)
    quoted = "".join(parts)
    return name if quoted == text else f'"{quoted}"'


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m orvzlib",
        description="Decompress zlib, gzip and raw deflate files to standard output, or test them.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="a compressed file; - for standard input")
    parser.add_argument("-t", "--test", action="store_true", help="check the files, write nothing")
    parser.add_argument("--format", default="auto", choices=["auto", "zlib", "gzip", "raw"],
                        help="the files' framing (default: auto, gzip or zlib from the first bytes)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads to decode on: from the access points of --index, or without one")
    parser.add_argument("--index", metavar="INDEX", help="an index file of the (one) FILE, for --threads")
    args = parser.parse_args(argv)
    if args.index is not None and len(args.files) != 1:
        parser.error("--index is for one FILE")
    if args.threads < 1:
        parser.error("--threads must be at least 1")
    out = None if args.test else sys.stdout.buffer
    status = 0
    for name in args.files:
        shown = _message_name(name)
        try:
            _decode(name, args, out)
        except Error as error:
            kind = "unexpected end of input" if error.message == "unexpected end of input" else f"data error: {error.message}"
            where = f" (at input byte {error.offset})" if error.offset is not None else ""
            print(f"orvzlib: {shown}: {kind}{where}", file=sys.stderr)
            status = max(status, 1)
        except OSError as error:
            print(f"orvzlib: {shown}: {error.strerror or error}: check the name and that it can be read",
                  file=sys.stderr)
            status = 2
    if out is not None:
        out.flush()
    return status


if __name__ == "__main__":
    # A reader of standard output that goes away ends the run as it ends orvz and other tools,
    # by SIGPIPE, rather than as a fault of the file being read.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
