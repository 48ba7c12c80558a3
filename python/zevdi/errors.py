"""Exceptions for the statuses of the libraries.

Every failing call raises a ZevdiError whose ``status`` is the library's
Status value and whose ``text`` is the library's own text for it.  The
subclasses below also derive from the built-in exception a Python caller
would expect (ValueError for arguments refused, ZeroDivisionError for a zero
divisor, MemoryError), so that ordinary handlers catch them.
"""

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
}

# Set by the native layer once the codec library is loaded.
_status_text = None


class ZevdiError(Exception):
    """A call refused or failed with a library status.

    ``status`` is the Status value, ``name`` its name in the C headers
    (e.g. "StatusDecodeFailure"), ``text`` the library's text for it and
    ``operation`` what was being done."""

    def __init__(self, status, operation):
        self.status = status
        self.name = STATUS_NAMES.get(status, "Status(%d)" % status)
        self.text = _status_text(status) if _status_text else self.name
        self.operation = operation
        super().__init__("%s: %s (%s)" % (operation, self.text, self.name))

    def __reduce__(self):
        return type(self), (self.status, self.operation)


class NoMemory(ZevdiError, MemoryError):
    """StatusNoMemory: the library could not obtain scratch memory."""


class BadArgument(ZevdiError, ValueError):
    """StatusBadArgument: an argument has a value the operation refuses."""


class OutOfRange(ZevdiError, ValueError):
    """StatusOutOfRange: a number or a symbol lies outside its range."""


class DivideByZero(ZevdiError, ZeroDivisionError):
    """StatusDivideByZero: division by the zero element."""


class DecodeFailure(ZevdiError):
    """StatusDecodeFailure: no codeword lies within the decoding radius.

    The word was left exactly as it was received."""


class StripeDamaged(DecodeFailure):
    """StatusStripeDamaged: some codewords of a stripe could not be corrected.

    ``report`` is the StripeReport: the failed codewords were left as
    received, all the others corrected, and the buffers it names hold that
    state."""

    def __init__(self, status, operation, report=None):
        super().__init__(status, operation)
        self.report = report

    def __reduce__(self):
        return type(self), (self.status, self.operation, self.report)


_CLASSES = {
    STATUS_NO_MEMORY: NoMemory,
    STATUS_BAD_ARGUMENT: BadArgument,
    STATUS_DECODE_FAILURE: DecodeFailure,
    STATUS_OUT_OF_RANGE: OutOfRange,
    STATUS_DIVIDE_BY_ZERO: DivideByZero,
    STATUS_STRIPE_DAMAGED: StripeDamaged,
}


def from_status(status, operation):
    """The exception for a failing status."""
    return _CLASSES.get(status, ZevdiError)(status, operation)
