# SPDX-License-Identifier: MIT
"""Interleaved protection of byte buffers against bursts, over libzevdi_codec."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Any, Iterable, List, Optional, Sequence, Tuple

from . import _native as native
from . import errors
from .code import Code, algorithm_code

if TYPE_CHECKING:
    from .code import Buffer, WritableBuffer

Ranges = Iterable[Tuple[int, int]]


class StripeReport:
    """What the correction of one stripe, or of a whole buffer, did.

    ``codewords`` counts the codewords looked at, ``corrected_codewords``
    those in which symbols were changed, ``failed_codewords`` those that
    could not be corrected and were left as received, ``corrected_symbols``
    the symbols changed in all.  ``stripes`` is the number of stripes and
    ``damaged_stripes`` the indices of those with failed codewords.

    ``data`` and ``parity`` are the buffers in their final state: the
    caller's own when they were writable (corrected in place), otherwise
    new bytes holding the corrected copy, which the repr then shows."""

    __slots__ = ("codewords", "corrected_codewords", "failed_codewords", "corrected_symbols", "stripes",
                 "damaged_stripes", "data", "parity", "_copies")

    def __init__(self) -> None:
        self.codewords = 0
        self.corrected_codewords = 0
        self.failed_codewords = 0
        self.corrected_symbols = 0
        self.stripes = 0
        self.damaged_stripes: Tuple[int, ...] = ()
        self.data: Any = None
        self.parity: Any = None
        self._copies: Tuple[str, ...] = ()

    def _add(self, native_report: Any) -> None:
        self.codewords += native_report.codewords
        self.corrected_codewords += native_report.correctedCodewords
        self.failed_codewords += native_report.failedCodewords
        self.corrected_symbols += native_report.correctedSymbols

    def _finish(self, data: Any, parity: Any) -> None:
        self.data, self.parity = data.result(), parity.result()
        self._copies = tuple(name for name, buffer in (("data", data), ("parity", parity)) if buffer.copied)

    def __repr__(self) -> str:
        text = ("StripeReport(codewords=%d, corrected_codewords=%d, failed_codewords=%d, corrected_symbols=%d"
                % (self.codewords, self.corrected_codewords, self.failed_codewords, self.corrected_symbols))
        if self.damaged_stripes:
            text += ", damaged_stripes=%r" % (self.damaged_stripes,)
        for name in self._copies:
            text += ", %s=<corrected copy of %d bytes>" % (name, len(getattr(self, name)))
        return text + ")"


def _ranges(bad: Any, what: str) -> List[Tuple[int, int]]:
    """(offset, length) pairs as checked ints."""
    if isinstance(bad, (bytes, str)) or not hasattr(bad, "__iter__"):
        raise errors.bad_type("%s must be a list of (offset, length) pairs, not %s" % (what, type(bad).__name__))
    items = list(bad)
    if len(items) == 2 and all(isinstance(item, int) for item in items):
        raise errors.bad_type("%s must be a list of (offset, length) pairs, not one pair: write %s=[%r]"
                              % (what, what.split(": ")[-1], tuple(items)))
    pairs = []
    for index, item in enumerate(items):
        name = "%s[%d]" % (what, index)
        try:
            offset, length = item
        except (TypeError, ValueError):
            raise errors.bad_type("%s must be an (offset, length) pair, not %r" % (name, item)) from None
        offset = native.int_argument(offset, name + " offset")
        length = native.int_argument(length, name + " length")
        if offset < 0 or length < 0:
            raise errors.bad_value("%s = (%d, %d) is negative" % (name, offset, length))
        pairs.append((offset, length))
    return pairs


def _range_array(pairs: Sequence[Tuple[int, int]]) -> Tuple[Any, int]:
    if not pairs:
        return None, 0
    array = (native.ByteRange * len(pairs))()
    for slot, (offset, length) in zip(array, pairs):
        slot.offset, slot.length = offset, length
    return array, len(pairs)


def _damage_text(what: str, report: StripeReport) -> str:
    stripes = ", ".join(str(s) for s in report.damaged_stripes)
    failed = report.failed_codewords
    return ("%s: %d of %d codewords could not be corrected and %s left as received, in stripe%s %s (of %d)"
            % (what, failed, report.codewords, "is" if failed == 1 else "are",
               "" if len(report.damaged_stripes) == 1 else "s", stripes, report.stripes))


class Interleaver:
    """Stripes of ``depth`` codewords of a code over GF(2^8), against bursts.

    A stripe carries up to depth * k data bytes (``stripe_data``) and
    depth * (n - k) parity bytes (``stripe_parity``), kept apart.  Data byte
    i of a stripe is symbol i // depth of codeword i % depth; parity byte j
    is parity symbol j // depth of codeword j % depth.  A burst of b bytes
    touches each codeword in at most ceil(b / depth) symbols, so a burst of
    up to depth * ((n - k) // 2) bytes is corrected, and one of up to
    depth * (n - k) bytes when its place is given as a bad range.

    The last stripe of a buffer may be shorter: its codewords are then
    shortened, nothing pads the data, and its parity is still
    ``stripe_parity`` bytes.

    Bad ranges of a stripe address its data bytes followed by its parity
    bytes: offset o below the data length L is data byte o, offset L + j is
    parity byte j.  Ranges are lists of (offset, length) pairs, clipped to
    the stripe.

    ``protect`` and ``repair`` drive whole buffers, each in one call into
    the library that runs without the interpreter's lock, so that threads
    repairing their own buffers run in parallel::

        >>> guard = Interleaver(Code(255, 223), depth=16)
        >>> data = bytes(range(256)) * 20
        >>> parity = guard.protect(data)
        >>> damaged = bytearray(data); damaged[1000:1200] = bytes(200)
        >>> guard.repair(damaged, parity).corrected_codewords
        16
        >>> damaged == data
        True

    An interleaver pickles as its code and depth.
    """

    __slots__ = ("code", "depth", "stripe_data", "stripe_parity", "_block", "_address")

    def __init__(self, code: Code, depth: int) -> None:
        if not isinstance(code, Code):
            raise errors.bad_type("Interleaver: code must be a zevdi.Code, not %s" % type(code).__name__)
        depth = native.int_argument(depth, "Interleaver: depth")
        size = ctypes.c_int()
        status = native.InterleaverGetSize(depth, ctypes.byref(size))
        if status == 0:
            self._block = native.Block(size.value)
            status = native.InterleaverInit(code._address, depth, self._block.address)
        if status == errors.STATUS_OUT_OF_RANGE:
            raise errors.out_of_range("Interleaver: depth must be in 1..%d (got %d)" % (1 << 22, depth))
        if status == errors.STATUS_BAD_ARGUMENT:
            raise errors.bad_value("Interleaver: interleaving needs a code over GF(2^8), not GF(2^%d) (%r)"
                                   % (code.m, code))
        native.check(status, "Interleaver: refused")
        self._address = self._block.address
        self.code = code  # the interleaver refers to the code's contexts
        self.depth = depth
        stripe_data, stripe_parity = ctypes.c_int(), ctypes.c_int()
        native.check(native.InterleaverGetGeometry(self._address, ctypes.byref(stripe_data),
                                                   ctypes.byref(stripe_parity)), "Interleaver: refused")
        self.stripe_data = stripe_data.value
        self.stripe_parity = stripe_parity.value

    def __repr__(self) -> str:
        return "Interleaver(%r, depth=%d)" % (self.code, self.depth)

    def __reduce__(self) -> Any:
        return Interleaver, (self.code, self.depth)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Interleaver):
            return NotImplemented
        return (self.code, self.depth) == (other.code, other.depth)

    def __hash__(self) -> int:
        return hash(("zevdi.Interleaver", self.code, self.depth))

    def stripes(self, data_length: int) -> int:
        """The number of stripes of a buffer of data_length bytes."""
        return -(-native.integer(data_length, "stripes: data_length") // self.stripe_data)

    def _check_stripe_length(self, length: int, what: str) -> None:
        if not 1 <= length <= self.stripe_data:
            raise errors.out_of_range("%s has %d bytes, a stripe holds 1..%d" % (what, length, self.stripe_data))

    def encode(self, data: "Buffer", out: Optional["WritableBuffer"] = None) -> Any:
        """The parity of one stripe of 1..stripe_data data bytes: new bytes, or
        written into ``out`` (writable, stripe_parity bytes), which is returned."""
        source = native.Input(data, "encode: data")
        self._check_stripe_length(source.length, "encode: data")
        if out is None:
            target: Any = (ctypes.c_uint8 * self.stripe_parity)()
            self._encode(source.address, source.length, ctypes.addressof(target))
            return bytes(target)
        target = native.InOut(out, "encode: out")
        native.require_length(target.length, self.stripe_parity, "encode: out", "a stripe needs")
        if target.copied:
            raise errors.bad_type("encode: out must be writable (a bytearray, not %s)" % type(out).__name__)
        self._encode(source.address, source.length, target.address)
        return out

    def _encode(self, data_address: Any, length: int, parity_address: Any) -> None:
        native.check(native.StripeEncode(self._address, data_address, length, parity_address),
                     "encode: data and parity overlap")

    def decode(self, data: "Buffer", parity: "Buffer", bad: Ranges = (), algorithm: str = "bm") -> StripeReport:
        """Corrects one stripe: its data (1..stripe_data bytes) and parity.

        ``bad`` lists known-bad (offset, length) ranges in the stripe's
        data-then-parity addressing; they become erasures.  Writable buffers
        are corrected in place.  Returns a StripeReport; raises StripeDamaged,
        carrying the report, when some codewords could not be corrected (the
        others are corrected, the failed ones left as received)."""
        pairs = _ranges(bad, "decode: bad")
        algorithm_value = algorithm_code(algorithm, "decode")
        data_buffer = native.InOut(data, "decode: data")
        self._check_stripe_length(data_buffer.length, "decode: data")
        parity_buffer = native.InOut(parity, "decode: parity")
        native.require_length(parity_buffer.length, self.stripe_parity, "decode: parity", "a stripe needs")
        ranges, count = _range_array(pairs)
        stripe = native.RSStripeReport(size=ctypes.sizeof(native.RSStripeReport))
        status = native.StripeDecode(self._address, algorithm_value, data_buffer.address, data_buffer.length,
                                     parity_buffer.address, ranges, count, ctypes.byref(stripe))
        if status not in (errors.STATUS_OK, errors.STATUS_STRIPE_DAMAGED):
            native.check(status, "decode: data and parity overlap")
        report = StripeReport()
        report.stripes = 1
        report._add(stripe)
        report._finish(data_buffer, parity_buffer)
        if status == errors.STATUS_STRIPE_DAMAGED:
            report.damaged_stripes = (0,)
            raise errors.StripeDamaged(status, _damage_text("decode", report), report)
        return report

    def protect(self, data: "Buffer") -> bytes:
        """The parity of a whole buffer, stripe by stripe, as new bytes of
        stripes(len(data)) * stripe_parity bytes."""
        source = native.Input(data, "protect: data")
        if source.length == 0:
            raise errors.out_of_range("protect: data is empty")
        length = self.stripes(source.length) * self.stripe_parity
        parity = (ctypes.c_uint8 * length)()
        native.check(native.Protect(self._address, source.address, source.length, parity, length),
                     "protect: data and parity overlap")
        return bytes(parity)

    def repair(self, data: "Buffer", parity: "Buffer", bad: Ranges = (), bad_parity: Ranges = (),
               algorithm: str = "bm") -> StripeReport:
        """Corrects a whole buffer against the parity that protect gave.

        ``bad`` and ``bad_parity`` list known-bad (offset, length) ranges of
        the data and of the parity buffer, each in that buffer's own offsets
        (at most 256 separate ones may fall in one stripe).  Writable buffers
        are corrected in place, read-only ones in copies that the report
        holds.  Returns the StripeReport of all stripes; raises StripeDamaged,
        carrying it and naming the damaged stripes, when any codeword could
        not be corrected (every stripe is still worked on)."""
        data_pairs = _ranges(bad, "repair: bad")
        parity_pairs = _ranges(bad_parity, "repair: bad_parity")
        algorithm_value = algorithm_code(algorithm, "repair")
        data_buffer = native.InOut(data, "repair: data")
        if data_buffer.length == 0:
            raise errors.out_of_range("repair: data is empty")
        parity_buffer = native.InOut(parity, "repair: parity")
        stripes = self.stripes(data_buffer.length)
        native.require_length(parity_buffer.length, stripes * self.stripe_parity, "repair: parity",
                              "%d stripes need" % stripes)
        bad_array, bad_count = _range_array(data_pairs)
        parity_array, parity_count = _range_array(parity_pairs)
        damaged = (ctypes.c_uint8 * stripes)()
        total = native.RSStripeReport(size=ctypes.sizeof(native.RSStripeReport))
        status = native.Repair(self._address, algorithm_value, data_buffer.address, data_buffer.length,
                               parity_buffer.address, parity_buffer.length, bad_array, bad_count, parity_array,
                               parity_count, damaged, ctypes.byref(total))
        if status == errors.STATUS_BAD_ARGUMENT and len(data_pairs) + len(parity_pairs) > 256:
            raise errors.bad_value("repair: more than 256 separate bad ranges fall in one stripe")
        native.check(status, "repair: data and parity overlap")
        report = StripeReport()
        report.stripes = stripes
        report._add(total)
        report.damaged_stripes = tuple(i for i in range(stripes) if damaged[i])
        report._finish(data_buffer, parity_buffer)
        if report.damaged_stripes:
            raise errors.StripeDamaged(errors.STATUS_STRIPE_DAMAGED, _damage_text("repair", report), report)
        return report
