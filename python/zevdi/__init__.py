# SPDX-License-Identifier: MIT
"""zevDI from Python: fields GF(2^m), Reed-Solomon codes and interleaved
protection of byte buffers, over the shared libraries libzevdi and
libzevdi_codec (by ctypes; the standard library is all it needs, and numpy
arrays are taken when numpy is there).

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
           CCSDS dual basis; encoding, decoding with erasures and a report,
           data shorter than k, batches of words (encode_many, decode_many)
Interleaver  stripes of codewords over byte buffers, against bursts
Shards     k data shards and m parity shards, separate buffers as storage
           systems keep them: encode, reconstruct any lost ones, verify,
           update; split and join cut data into shards and back

Failures raise ZevdiError (with ``status``, ``name`` and ``text``) or one of
its subclasses: DecodeFailure, StripeDamaged, BadArgument and OutOfRange
(also ValueError), BadType (also TypeError), DivideByZero, NoMemory.
"""

from __future__ import annotations

from typing import Tuple

from . import _native
from ._native import status_text
from .code import BatchReport, Code, DecodeReport
from .errors import (BadArgument, BadType, DecodeFailure, DivideByZero, NoMemory, NotRecoverable, OutOfRange,
                     StripeDamaged, TooFewShards, ZevdiError)
from .field import Element, Field
from .interleave import Interleaver, StripeReport
from .shards import ShardPlan, Shards, join, split


def library_version() -> Tuple[int, int, int, str]:
    """The version record of the loaded libzevdi: (major, minor, patch, version string)."""
    record = _native.GetLibVersion().contents
    return (record.major, record.minor, record.patch, record.version.decode("ascii", "replace"))


# The package is the libraries' own: its version is theirs.
__version__ = "%d.%d.%d" % library_version()[:3]

__all__ = ["BadArgument", "BadType", "BatchReport", "Code", "DecodeFailure", "DecodeReport", "DivideByZero",
           "Element", "Field", "Interleaver", "NoMemory", "NotRecoverable", "OutOfRange", "ShardPlan", "Shards",
           "StripeDamaged", "StripeReport", "TooFewShards", "ZevdiError", "__version__", "join", "library_version",
           "split", "status_text"]
