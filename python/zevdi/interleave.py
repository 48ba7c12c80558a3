"""Interleaved protection of byte buffers against bursts, over libzevdi_codec."""

import ctypes

from . import _native as native
from . import errors
from .code import algorithm_code


class StripeReport:
    """What the correction of one stripe, or of a whole buffer, did.

    ``codewords`` counts the codewords looked at, ``corrected_codewords``
    those in which symbols were changed, ``failed_codewords`` those that
    could not be corrected and were left as received, ``corrected_symbols``
    the symbols changed in all.  ``data`` and ``parity`` are the buffers in
    their final state: the caller's own when they were writable, otherwise
    new bytes.  For a whole buffer, ``stripes`` is the number of stripes and
    ``damaged_stripes`` the indices of those with failed codewords."""

    __slots__ = ("codewords", "corrected_codewords", "failed_codewords", "corrected_symbols", "stripes",
                 "damaged_stripes", "data", "parity")

    def __init__(self):
        self.codewords = 0
        self.corrected_codewords = 0
        self.failed_codewords = 0
        self.corrected_symbols = 0
        self.stripes = 0
        self.damaged_stripes = ()
        self.data = None
        self.parity = None

    def _add(self, native_report):
        self.codewords += native_report.codewords
        self.corrected_codewords += native_report.correctedCodewords
        self.failed_codewords += native_report.failedCodewords
        self.corrected_symbols += native_report.correctedSymbols

    def __repr__(self):
        return ("StripeReport(codewords=%d, corrected_codewords=%d, failed_codewords=%d, corrected_symbols=%d)"
                % (self.codewords, self.corrected_codewords, self.failed_codewords, self.corrected_symbols))


def _ranges(bad, what):
    """(offset, length) pairs as checked ints; negative ones raise BadArgument."""
    pairs = []
    for item in bad:
        offset, length = item
        offset = native.int_argument(offset, what)
        length = native.int_argument(length, what)
        if offset < 0 or length < 0:
            raise errors.from_status(errors.STATUS_BAD_ARGUMENT,
                                     "%s: range (%d, %d) is negative" % (what, offset, length))
        pairs.append((offset, length))
    return pairs


def _clip(pairs, start, end, shift):
    """The parts of the ranges inside [start, end), moved by shift - start."""
    clipped = []
    for offset, length in pairs:
        low, high = max(offset, start), min(offset + length, end)
        if low < high:
            clipped.append((low - start + shift, high - low))
    return clipped


def _range_array(pairs):
    if not pairs:
        return None, 0
    array = (native.ByteRange * len(pairs))()
    for slot, (offset, length) in zip(array, pairs):
        slot.offset, slot.length = offset, length
    return array, len(pairs)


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
    parity byte j.  Ranges are (offset, length) pairs, clipped to the stripe.

    ``protect`` and ``repair`` drive whole buffers stripe by stripe::

        >>> guard = Interleaver(Code(255, 223), depth=16)
        >>> data = bytes(range(256)) * 20
        >>> parity = guard.protect(data)
        >>> damaged = bytearray(data); damaged[1000:1200] = bytes(200)
        >>> guard.repair(damaged, parity).corrected_codewords
        16
        >>> damaged == data
        True
    """

    __slots__ = ("code", "depth", "stripe_data", "stripe_parity", "_block", "_address")

    def __init__(self, code, depth):
        size = ctypes.c_int()
        depth = native.int_argument(depth, "Interleaver")
        native.check(native.InterleaverGetSize(depth, ctypes.byref(size)), "zevcInterleaverGetSize_8u")
        self._block = native.Block(size.value)
        native.check(native.InterleaverInit(code._address, depth, self._block.address), "zevcInterleaverInit_8u")
        self._address = self._block.address
        self.code = code  # the interleaver refers to the code's contexts
        self.depth = depth
        stripe_data, stripe_parity = ctypes.c_int(), ctypes.c_int()
        native.check(native.InterleaverGetGeometry(self._address, ctypes.byref(stripe_data),
                                                   ctypes.byref(stripe_parity)), "zevcInterleaverGetGeometry_8u")
        self.stripe_data = stripe_data.value
        self.stripe_parity = stripe_parity.value

    def __repr__(self):
        return "Interleaver(%r, depth=%d)" % (self.code, self.depth)

    def stripes(self, data_length):
        """The number of stripes of a buffer of data_length bytes."""
        return -(-data_length // self.stripe_data)

    def _check_stripe_length(self, length, what):
        if not 1 <= length <= self.stripe_data:
            raise errors.from_status(errors.STATUS_OUT_OF_RANGE,
                                     "%s: %d data bytes, 1..%d allowed" % (what, length, self.stripe_data))

    def encode(self, data, out=None):
        """The parity of one stripe of 1..stripe_data data bytes: new bytes, or
        written into ``out`` (writable, stripe_parity bytes), which is returned."""
        source = native.Input(data, "encode: data")
        self._check_stripe_length(source.length, "encode")
        if out is None:
            target = (ctypes.c_uint8 * self.stripe_parity)()
            self._encode(source.address, source.length, ctypes.addressof(target))
            return bytes(target)
        target = native.InOut(out, "encode: out")
        native.require_length(target.length, self.stripe_parity, "encode: out")
        if target.result() is not out:
            raise TypeError("encode: out must be writable")
        self._encode(source.address, source.length, target.address)
        return out

    def _encode(self, data_address, length, parity_address):
        native.check(native.StripeEncode(self._address, data_address, length, parity_address),
                     "zevcStripeEncode_8u")

    def _decode(self, algorithm, data_address, length, parity_address, pairs, report):
        ranges, count = _range_array(pairs)
        stripe = native.RSStripeReport(size=ctypes.sizeof(native.RSStripeReport))
        status = native.StripeDecode(self._address, algorithm, data_address, length, parity_address, ranges,
                                     count, ctypes.byref(stripe))
        if status not in (errors.STATUS_OK, errors.STATUS_STRIPE_DAMAGED):
            native.check(status, "zevcStripeDecode_8u")
        report._add(stripe)
        return status == errors.STATUS_OK

    def decode(self, data, parity, bad=(), algorithm="bm"):
        """Corrects one stripe: its data (1..stripe_data bytes) and parity.

        ``bad`` lists known-bad (offset, length) ranges in the stripe's
        data-then-parity addressing; they become erasures.  Writable buffers
        are corrected in place.  Returns a StripeReport; raises StripeDamaged,
        carrying the report, when some codewords could not be corrected (the
        others are corrected, the failed ones left as received)."""
        pairs = _ranges(bad, "decode: bad")
        algorithm = algorithm_code(algorithm)
        data_buffer = native.InOut(data, "decode: data")
        self._check_stripe_length(data_buffer.length, "decode")
        parity_buffer = native.InOut(parity, "decode: parity")
        native.require_length(parity_buffer.length, self.stripe_parity, "decode: parity")
        report = StripeReport()
        report.stripes = 1
        whole = self._decode(algorithm, data_buffer.address, data_buffer.length, parity_buffer.address, pairs,
                             report)
        report.data, report.parity = data_buffer.result(), parity_buffer.result()
        if not whole:
            report.damaged_stripes = (0,)
            raise errors.StripeDamaged(errors.STATUS_STRIPE_DAMAGED, "zevcStripeDecode_8u", report)
        return report

    def protect(self, data):
        """The parity of a whole buffer, stripe by stripe, as new bytes of
        stripes(len(data)) * stripe_parity bytes."""
        source = native.Input(data, "protect: data")
        stripes = self.stripes(source.length)
        parity = (ctypes.c_uint8 * (stripes * self.stripe_parity))()
        base = ctypes.addressof(parity)
        for stripe in range(stripes):
            start = stripe * self.stripe_data
            length = min(self.stripe_data, source.length - start)
            self._encode(source.at(start), length, base + stripe * self.stripe_parity)
        return bytes(parity)

    def repair(self, data, parity, bad=(), bad_parity=(), algorithm="bm"):
        """Corrects a whole buffer against the parity that protect gave.

        ``bad`` and ``bad_parity`` list known-bad (offset, length) ranges of
        the data and of the parity buffer.  Writable buffers are corrected in
        place.  Returns the StripeReport of all stripes; raises StripeDamaged,
        carrying it, when any codeword could not be corrected (every stripe is
        still worked on)."""
        data_pairs = _ranges(bad, "repair: bad")
        parity_pairs = _ranges(bad_parity, "repair: bad_parity")
        algorithm = algorithm_code(algorithm)
        data_buffer = native.InOut(data, "repair: data")
        parity_buffer = native.InOut(parity, "repair: parity")
        stripes = self.stripes(data_buffer.length)
        native.require_length(parity_buffer.length, stripes * self.stripe_parity, "repair: parity")
        report = StripeReport()
        report.stripes = stripes
        damaged = []
        for stripe in range(stripes):
            start = stripe * self.stripe_data
            length = min(self.stripe_data, data_buffer.length - start)
            parity_start = stripe * self.stripe_parity
            pairs = (_clip(data_pairs, start, start + length, 0)
                     + _clip(parity_pairs, parity_start, parity_start + self.stripe_parity, length))
            if not self._decode(algorithm, data_buffer.address + start, length, parity_buffer.address + parity_start,
                                pairs, report):
                damaged.append(stripe)
        report.damaged_stripes = tuple(damaged)
        report.data, report.parity = data_buffer.result(), parity_buffer.result()
        if damaged:
            raise errors.StripeDamaged(errors.STATUS_STRIPE_DAMAGED, "zevcStripeDecode_8u", report)
        return report
