# SPDX-License-Identifier: MIT
"""Exceptions for refused calls and failed decodings.

Every failure raises a ZevdiError.  Its message says what was wrong in the
terms of the Python call (which parameter, what was given, what is
expected); ``status`` is the library's Status value for it and ``text`` the
library's own text for that status.  The subclasses also derive from the
built-in exception a Python caller would expect: ValueError for a value
refused (a wrong length among them), TypeError for an argument of the wrong
type, ZeroDivisionError for a zero divisor and MemoryError, so that ordinary
handlers catch them.
"""

from __future__ import annotations

from typing import Any, Callable, Optional

STATUS_OK = 0
STATUS_NO_MEMORY = -4
STATUS_BAD_ARGUMENT = -5
STATUS_DECODE_FAILURE = -6
STATUS_OUT_OF_RANGE = -7
STATUS_NULL_POINTER = -8
STATUS_DIVIDE_BY_ZERO = -10
STATUS_CAPACITY = -11
STATUS_CONTEXT_MISMATCH = -17
STATUS_NEGATIVE_SHIFT = -32
STATUS_STRIPE_DAMAGED = -40
STATUS_NOT_RECOVERABLE = -41
STATUS_TOO_FEW_SHARDS = -42
STATUS_PLAN_MISMATCH = -43

STATUS_NAMES = {
    STATUS_OK: "StatusOk",
    STATUS_NO_MEMORY: "StatusNoMemory",
    STATUS_BAD_ARGUMENT: "StatusBadArgument",
    STATUS_DECODE_FAILURE: "StatusDecodeFailure",
    STATUS_OUT_OF_RANGE: "StatusOutOfRange",
    STATUS_NULL_POINTER: "StatusNullPointer",
    STATUS_DIVIDE_BY_ZERO: "StatusDivideByZero",
    STATUS_CAPACITY: "StatusCapacity",
    STATUS_CONTEXT_MISMATCH: "StatusContextMismatch",
    STATUS_NEGATIVE_SHIFT: "StatusNegativeShift",
    STATUS_STRIPE_DAMAGED: "StatusStripeDamaged",
    STATUS_NOT_RECOVERABLE: "StatusNotRecoverable",
    STATUS_TOO_FEW_SHARDS: "StatusTooFewShards",
    STATUS_PLAN_MISMATCH: "StatusPlanMismatch",
}

# Set by the native layer once the codec library is loaded.
_status_text: Optional[Callable[[int], str]] = None


class ZevdiError(Exception):
    """A call refused, or a decoding that failed.

    ``status`` is the Status value, ``name`` its name in the C headers
    (e.g. "StatusDecodeFailure"), ``text`` the library's text for it, and
    ``str(error)`` what was wrong."""

    def __init__(self, status: int, message: str) -> None:
        self.status = status
        self.name = STATUS_NAMES.get(status, "Status(%d)" % status)
        self.text = _status_text(status) if _status_text else self.name
        self.message = message
        super().__init__(message)

    def __reduce__(self) -> Any:
        return type(self), (self.status, self.message)


class NoMemory(ZevdiError, MemoryError):
    """StatusNoMemory: the library could not obtain scratch memory."""


class BadArgument(ZevdiError, ValueError):
    """An argument has a value the operation refuses, a wrong length among them."""


class OutOfRange(ZevdiError, ValueError):
    """A number or a symbol lies outside its range."""


class BadType(ZevdiError, TypeError):
    """An argument of a type the operation does not take (status StatusBadArgument)."""


class DivideByZero(ZevdiError, ZeroDivisionError):
    """StatusDivideByZero: division by the zero element."""


class DecodeFailure(ZevdiError):
    """StatusDecodeFailure: no codeword lies within the decoding radius.

    The word was left exactly as it was received."""


class StripeDamaged(DecodeFailure):
    """StatusStripeDamaged: some codewords of a stripe could not be corrected.

    ``report`` is the StripeReport: the failed codewords were left as
    received, all the others corrected, and its ``damaged_stripes`` name the
    stripes with failed codewords."""

    def __init__(self, status: int, message: str, report: Any = None) -> None:
        super().__init__(status, message)
        self.report = report

    def __reduce__(self) -> Any:
        return type(self), (self.status, self.message, self.report)


class NotRecoverable(ZevdiError):
    """StatusNotRecoverable: the present shards do not determine the wanted
    ones (a matrix with dependent sets of k shards); nothing was written."""


class TooFewShards(ZevdiError, ValueError):
    """StatusTooFewShards: more shards are missing than the code has parity shards."""


_CLASSES = {
    STATUS_NO_MEMORY: NoMemory,
    STATUS_BAD_ARGUMENT: BadArgument,
    STATUS_DECODE_FAILURE: DecodeFailure,
    STATUS_OUT_OF_RANGE: OutOfRange,
    STATUS_DIVIDE_BY_ZERO: DivideByZero,
    STATUS_STRIPE_DAMAGED: StripeDamaged,
    STATUS_NOT_RECOVERABLE: NotRecoverable,
    STATUS_TOO_FEW_SHARDS: TooFewShards,
    STATUS_PLAN_MISMATCH: BadArgument,
}


def from_status(status: int, message: str) -> ZevdiError:
    """The exception for a failing status."""
    return _CLASSES.get(status, ZevdiError)(status, message)


def bad_value(message: str) -> BadArgument:
    return BadArgument(STATUS_BAD_ARGUMENT, message)


def out_of_range(message: str) -> OutOfRange:
    return OutOfRange(STATUS_OUT_OF_RANGE, message)


def bad_type(message: str) -> BadType:
    return BadType(STATUS_BAD_ARGUMENT, message)
