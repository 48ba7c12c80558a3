"""zevDI from Python: fields GF(2^m), Reed-Solomon codes and interleaved
protection of byte buffers, over the shared libraries libzevdi and
libzevdi_codec (by ctypes; nothing but the standard library is needed).

    >>> import zevdi
    >>> code = zevdi.Code(204, 188)               # DVB-T: RS(255, 239) over 0x11D, shortened by 51
    >>> word = bytearray(code.encode(bytes(188)))
    >>> word[0] = word[100] = word[203] = 0xFF
    >>> code.decode(word).errors
    (0, 100, 203)
    >>> word == bytes(204)
    True

Field      a field GF(2^m) with element arithmetic; Element, its elements
Code       an (n, k) code: shortened, with any first root and root spacing,
           CCSDS dual basis; encoding, decoding with erasures and a report
Interleaver  stripes of codewords over byte buffers, against bursts

Failures raise ZevdiError (with ``status``, ``name`` and ``text``) or one of
its subclasses: DecodeFailure, StripeDamaged, BadArgument, OutOfRange,
DivideByZero, NoMemory.
"""

from ._native import status_text
from .code import Code, DecodeReport
from .errors import (BadArgument, DecodeFailure, DivideByZero, NoMemory, OutOfRange, StripeDamaged,
                     ZevdiError)
from .field import Element, Field
from .interleave import Interleaver, StripeReport
from . import _native


def library_version():
    """The version record of the loaded libzevdi: (major, minor, patch, version string)."""
    record = _native.GetLibVersion().contents
    return (record.major, record.minor, record.patch, record.version.decode("ascii", "replace"))


__all__ = ["BadArgument", "Code", "DecodeFailure", "DecodeReport", "DivideByZero", "Element", "Field",
           "Interleaver", "NoMemory", "OutOfRange", "StripeDamaged", "StripeReport", "ZevdiError",
           "library_version", "status_text"]
