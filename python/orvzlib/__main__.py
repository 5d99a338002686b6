"""python3 -m orvzlib: decompress zlib, gzip and raw deflate files to standard output, or test them.

Exit status: 0 all went well, 1 damaged or incomplete data, 2 trouble (a file that cannot be read,
bad arguments).
"""

from __future__ import annotations

import argparse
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
        try:
            _decode(name, args, out)
        except Error as error:
            kind = "unexpected end of input" if error.message == "unexpected end of input" else f"data error: {error.message}"
            where = f" (at input byte {error.offset})" if error.offset is not None else ""
            print(f"orvzlib: {name}: {kind}{where}", file=sys.stderr)
            status = max(status, 1)
        except OSError as error:
            print(f"orvzlib: {name}: {error.strerror or error}: check the name and that it can be read",
                  file=sys.stderr)
            status = 2
    if out is not None:
        out.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
