"""The exceptions orvzlib raises for damaged, incomplete or unexpected data."""

from __future__ import annotations

from typing import Optional


class Error(Exception):
    """A stream that orvzlib cannot decode.

    ``message`` is the decoder's own text ("incorrect data check"), ``offset`` the byte of the
    compressed input where the fault lies (counted from the input's first byte), or None where
    no byte is to blame (an output limit, say).
    """

    def __init__(self, message: str, offset: Optional[int] = None) -> None:
        super().__init__(message, offset)
        self.message = message
        self.offset = offset

    def __str__(self) -> str:
        if self.offset is None:
            return self.message
        return f"{self.message} (at input byte {self.offset})"


class DataError(Error):
    """Damaged data: a header, a block or a check value that is wrong."""


class NeedDictionaryError(Error):
    """The stream needs a preset dictionary that was not given, or another one."""


class TruncatedError(Error):
    """The data ends before the stream does."""
