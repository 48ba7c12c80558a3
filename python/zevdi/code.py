# SPDX-License-Identifier: MIT
"""Reed-Solomon codes: shortened, spaced and CCSDS, over libzevdi_codec."""

from __future__ import annotations

import ctypes
import math
from typing import TYPE_CHECKING, Any, Iterable, Optional, Tuple, TypeVar, Union, overload

from . import _native as native
from . import errors
from .field import Field, _Hex, _polynomial, reducible_text

if TYPE_CHECKING:
    import array

    import numpy
    import numpy.typing

    Buffer = Union[bytes, bytearray, memoryview, array.array, numpy.typing.NDArray[numpy.uint8]]
    WritableBuffer = Union[bytearray, memoryview, array.array, numpy.typing.NDArray[numpy.uint8]]
    Words = Union[memoryview, numpy.typing.NDArray[numpy.uint8]]

Out = TypeVar("Out", bound="WritableBuffer")

_ALGORITHMS = {"bm": native.RS_ALGORITHM_BM, "euclid": native.RS_ALGORITHM_EUCLID}


def algorithm_code(algorithm: str, what: str) -> int:
    """The C value of a decoder name: "bm" (Berlekamp-Massey) or "euclid"."""
    try:
        return _ALGORITHMS[algorithm]
    except (KeyError, TypeError):
        raise errors.bad_value("%s: algorithm must be 'bm' or 'euclid' (got %r)" % (what, algorithm)) from None


def _numpy() -> Any:
    """numpy when it is installed, else None: the package needs it for nothing."""
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def _row(rows: memoryview, row: int, length: int) -> bytes:
    """Row ``row`` of a 2-D view of bytes, rows of ``length``."""
    return rows.cast("B")[row * length:(row + 1) * length].tobytes()


class DecodeReport:
    """What a decoding changed, and where the corrected word is.

    ``errors`` and ``erasures`` are the ascending positions (in the word) of
    the symbols that were changed, told apart by whether they had been
    declared erased; an erased symbol that was already right is in neither.
    ``corrected`` is their number.

    A writable buffer is corrected in place.  A read-only one (bytes) cannot
    be: the corrected word is then new bytes in the report, and the repr
    shows it.  ``word`` is the corrected word of a one-buffer decoding (the
    caller's buffer itself when it was writable); for a two-buffer decoding
    ``data`` and ``parity`` are such objects, and for a one-buffer decoding
    they are copies of the two parts."""

    __slots__ = ("errors", "erasures", "word", "_data", "_parity", "_data_length", "_copies")

    def __init__(self, native_report: Any, word: Any, data: Any, parity: Any, data_length: int,
                 copies: Tuple[str, ...]) -> None:
        self.errors: Tuple[int, ...] = tuple(native_report.errorPositions[:native_report.errorCount])
        self.erasures: Tuple[int, ...] = tuple(native_report.erasurePositions[:native_report.erasureCount])
        self.word = word
        self._data = data
        self._parity = parity
        self._data_length = data_length
        self._copies = copies

    @property
    def corrected(self) -> int:
        """The number of symbols changed."""
        return len(self.errors) + len(self.erasures)

    @property
    def data(self) -> Any:
        """The corrected data symbols."""
        if self.word is None:
            return self._data
        return bytes(memoryview(self.word).cast("B")[:self._data_length])

    @property
    def parity(self) -> Any:
        """The corrected parity symbols."""
        if self.word is None:
            return self._parity
        return bytes(memoryview(self.word).cast("B")[self._data_length:])

    def __repr__(self) -> str:
        text = "DecodeReport(errors=%r, erasures=%r" % (self.errors, self.erasures)
        for name in self._copies:
            text += ", %s=%r" % (name, getattr(self, name))
        return text + ")"


class BatchReport:
    """What decode_many did to each word (row).

    ``corrected[i]`` is the number of symbols changed in word i, or -1 when
    it could not be decoded and was left as received; ``failed`` lists those
    rows.  ``words`` holds the words: the caller's array when it was writable
    (corrected in place), otherwise a corrected copy, which the repr then
    names."""

    __slots__ = ("corrected", "failed", "words", "_copied")

    def __init__(self, corrected: Tuple[int, ...], words: Any, copied: bool) -> None:
        self.corrected = corrected
        self.failed: Tuple[int, ...] = tuple(i for i, count in enumerate(corrected) if count < 0)
        self.words = words
        self._copied = copied

    def __repr__(self) -> str:
        text = "BatchReport(words=%d, failed=%d, corrected_symbols=%d" % (
            len(self.corrected), len(self.failed), sum(count for count in self.corrected if count > 0))
        return text + (", words are a corrected copy)" if self._copied else ")")


class Code:
    """An (n, k) Reed-Solomon code over GF(2^m), 1 <= m <= 8.

    Its generator polynomial is

        g(x) = (x - h^fcr)(x - h^(fcr+1)) ... (x - h^(fcr+n-k-1)),  h = a^spacing,

    a being the primitive element of the field of ``polynomial`` (bit i the
    coefficient of x^i; its degree is m).  Any n <= 2^m - 1 is allowed: the
    code is then the full-length code with its 2^m - 1 - n leading data
    symbols fixed at zero and neither stored nor sent.  ``spacing`` must be
    prime to 2^m - 1.  ``dual_basis`` (m = 8 only) gives the symbols in the
    CCSDS dual-basis representation; Code.ccsds builds that code.

    A word is k data symbols followed by n - k parity symbols, each a byte
    below 2^m.  Data may also be shorter than k: L data symbols make a word
    of L + n - k symbols, the code shortened by k - L more leading zeros, so
    one code serves packets of any length up to k.  Every operation takes
    the word either as one buffer or as two, data and parity.  A whole word
    has n bytes; a shorter one is refused unless the call says it is
    shortened, with ``data_length=L`` (or gives data and parity apart), so
    that a truncated word is never taken for a shortened one.  Inputs may be
    bytes, bytearray, memoryview, numpy uint8 arrays or any other
    contiguous buffer of bytes; writable buffers are worked on in place,
    read-only ones give new bytes.

    Decoding corrects 2 * errors + erasures <= n - k.  Success means the
    word returned is a codeword of this shortened code within that radius of
    the received word; otherwise DecodeFailure is raised and the word is
    left as it was received, never returned wrong.

    A code is read-only once built; threads may share it.  Codes of equal
    parameters are equal, and a code pickles as its parameters::

        >>> qr = Code(26, 16)          # QR version 1-M: 0x11D, first root 0
        >>> word = bytearray(qr.encode(b"HELLO WORLD, 1-M"))
        >>> word[3] ^= 0x55; word[20] = 0
        >>> qr.decode(word, erasures=[20])
        DecodeReport(errors=(3,), erasures=(20,))
        >>> bytes(word[:16])
        b'HELLO WORLD, 1-M'
        >>> short = qr.encode(b"HI")   # 2 data symbols: a word of 12
        >>> len(short), qr.is_codeword(short, data_length=2)
        (12, True)
    """

    __slots__ = ("n", "k", "m", "polynomial", "first_root", "spacing", "dual_basis", "_block", "_address",
                 "_field", "__weakref__")

    def __init__(self, n: int, k: int, polynomial: int = _Hex(0x11D), first_root: int = 0, spacing: int = 1,
                 dual_basis: bool = False) -> None:
        n = native.int_argument(n, "Code: n")
        k = native.int_argument(k, "Code: k")
        what = "Code(%d, %d)" % (n, k)
        polynomial = _polynomial(polynomial, what)
        first_root = native.int_argument(first_root, what + ": first_root")
        spacing = native.int_argument(spacing, what + ": spacing")
        if not isinstance(dual_basis, bool):
            raise errors.bad_type("%s: dual_basis must be True or False, not %r" % (what, dual_basis))
        params = native.RSCodeParams(
            m=polynomial.bit_length() - 1 if polynomial.bit_length() <= 32 else 32,
            fieldPolynomial=polynomial & 0xFFFFFFFF, codeLength=n, dataLength=k, firstRoot=first_root,
            spacing=spacing, flags=native.RS_CODE_DUAL_BASIS if dual_basis else 0)
        size = ctypes.c_int()
        status = native.RSCodeGetSize(ctypes.byref(params), ctypes.byref(size))
        if status == 0:
            self._block = native.Block(size.value)
            status = native.RSCodeInit(ctypes.byref(params), self._block.address)
        if status != 0:
            raise errors.from_status(status, self._refusal(status, what, n, k, polynomial, first_root, spacing,
                                                           dual_basis))
        self._address = self._block.address
        self._field: Optional[Field] = None
        self.n = n
        self.k = k
        self.m = params.m
        self.polynomial = _Hex(polynomial)
        self.first_root = first_root
        self.spacing = spacing
        self.dual_basis = dual_basis

    @staticmethod
    def _refusal(status: int, what: str, n: int, k: int, polynomial: int, first_root: int, spacing: int,
                 dual_basis: bool) -> str:
        """What was wrong with parameters the library refused with status."""
        m = polynomial.bit_length() - 1
        if not 1 <= m <= 8:
            return reducible_text(what, polynomial)
        longest = (1 << m) - 1
        if status == errors.STATUS_OUT_OF_RANGE:
            if not 2 <= n <= longest:
                return "%s: n must be in 2..%d for a field of %d elements (got n=%d)" % (what, longest, longest + 1, n)
            if k >= n:
                return "%s: k must be below n (got n=%d, k=%d)" % (what, n, k)
            if k < 1:
                return "%s: k must be at least 1 (got k=%d)" % (what, k)
        if status == errors.STATUS_BAD_ARGUMENT:
            if not 0 <= first_root < longest:
                return "%s: first_root must be in 0..%d (got %d)" % (what, longest - 1, first_root)
            if not 1 <= spacing < longest or math.gcd(spacing, longest) != 1:
                return "%s: spacing must be in 1..%d and prime to %d (got %d)" % (what, longest - 1, longest, spacing)
            if dual_basis and m != 8:
                return "%s: dual_basis needs a polynomial of degree 8 (this one has degree %d)" % (what, m)
            return reducible_text(what, polynomial)
        return "%s: refused (%s)" % (what, errors.STATUS_NAMES.get(status, status))

    @classmethod
    def ccsds(cls, n: int = 255, k: int = 223, dual_basis: bool = True) -> "Code":
        """The CCSDS telemetry code: 0x187, first root 112, spacing 11,
        shortened to n, in the dual basis unless ``dual_basis`` is false."""
        return cls(n, k, polynomial=0x187, first_root=112, spacing=11, dual_basis=dual_basis)

    def _key(self) -> Tuple[int, int, int, int, int, bool]:
        return (self.n, self.k, int(self.polynomial), self.first_root, self.spacing, self.dual_basis)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Code):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(("zevdi.Code",) + self._key())

    def __reduce__(self) -> Any:
        return Code, self._key()

    def __repr__(self) -> str:
        extra = ", dual_basis=True" if self.dual_basis else ""
        return "Code(%d, %d, polynomial=%#x, first_root=%d, spacing=%d%s)" % (
            self.n, self.k, self.polynomial, self.first_root, self.spacing, extra)

    @property
    def parity_length(self) -> int:
        """n - k."""
        return self.n - self.k

    @property
    def capacity(self) -> int:
        """The number of errors always corrected without erasures: (n - k) // 2."""
        return (self.n - self.k) // 2

    @property
    def field(self) -> Field:
        """The code's field (its conventional representation), for element arithmetic."""
        if self._field is None:
            address = native.voidp()
            native.check(native.RSCodeGetField(self._address, ctypes.byref(address)), "field: refused")
            self._field = Field._of_context(address.value or 0, self.polynomial, self)
        return self._field

    def _word_data_length(self, length: int, data_length: Optional[int], what: str) -> int:
        """The number of data symbols of a whole word of ``length`` bytes:
        k, or the ``data_length`` of a shortened word, which says so."""
        if data_length is None:
            if length != self.n:
                hint = ""
                if self.parity_length < length < self.n:
                    hint = "; a shortened word of %d data bytes says so: data_length=%d" % (
                        length - self.parity_length, length - self.parity_length)
                raise errors.bad_value("%s has %d bytes, the code needs %d%s" % (what, length, self.n, hint))
            return self.k
        operation = what.split(":")[0]
        data_length = native.int_argument(data_length, operation + ": data_length")
        if not 1 <= data_length <= self.k:
            raise errors.out_of_range("%s: data_length=%d is outside 1..%d" % (operation, data_length, self.k))
        if length != data_length + self.parity_length:
            raise errors.bad_value("%s has %d bytes, data_length=%d needs %d" % (
                what, length, data_length, data_length + self.parity_length))
        return data_length

    def _check_data_length(self, length: int, what: str) -> None:
        if not 1 <= length <= self.k:
            raise errors.out_of_range("%s has %d bytes, the code takes 1..%d" % (what, length, self.k))

    def _symbols_text(self, what: str, symbols: bytes, erased: Iterable[int] = ()) -> str:
        skip = set(erased)
        for position, symbol in enumerate(symbols):
            if symbol >= 1 << self.m and position not in skip:
                return "%s: symbol %d at position %d is not in GF(%d)" % (what, symbol, position, 1 << self.m)
        return "%s: a symbol is not in GF(%d)" % (what, 1 << self.m)

    def _encode(self, data_address: Any, length: int, parity_address: Any, what: str, data: Any) -> None:
        status = native.RSEncodeShort(self._address, data_address, length, parity_address)
        if status == errors.STATUS_OUT_OF_RANGE:
            raise errors.from_status(status, self._symbols_text(what, bytes(memoryview(data).cast("B"))))
        native.check(status, "%s: data and parity overlap" % what)

    @overload
    def parity(self, data: "Buffer") -> bytes: ...

    @overload
    def parity(self, data: "Buffer", out: Out) -> Out: ...

    def parity(self, data: "Buffer", out: Optional["WritableBuffer"] = None) -> Union[bytes, "WritableBuffer"]:
        """The n - k parity symbols of 1..k data symbols.

        Returns new bytes, or writes them into ``out`` (a writable buffer of
        n - k bytes) and returns ``out``.  OutOfRange: a symbol not below 2^m."""
        source = native.Input(data, "parity: data")
        self._check_data_length(source.length, "parity: data")
        if out is None:
            target = (ctypes.c_uint8 * self.parity_length)()
            self._encode(source.address, source.length, ctypes.addressof(target), "parity", data)
            return bytes(target)
        result = native.InOut(out, "parity: out")
        native.require_length(result.length, self.parity_length, "parity: out")
        if result.copied:
            raise errors.bad_type("parity: out must be writable (a bytearray, not %s)" % type(out).__name__)
        self._encode(source.address, source.length, result.address, "parity", data)
        return out

    def encode(self, data: "Buffer") -> bytes:
        """The codeword of 1..k data symbols, as new bytes of len(data) + n - k."""
        source = native.Input(data, "encode: data")
        self._check_data_length(source.length, "encode: data")
        word = (ctypes.c_uint8 * (source.length + self.parity_length))()
        ctypes.memmove(word, source.address, source.length)
        self._encode(ctypes.addressof(word), source.length, ctypes.addressof(word) + source.length, "encode", data)
        return bytes(word)

    def encode_into(self, word: Out, data_length: Optional[int] = None) -> Out:
        """Writes the parity of the writable ``word`` (k data then n - k
        parity bytes; ``data_length`` data bytes for a shortened word) from
        its data into its parity, and returns ``word``."""
        target = native.InOut(word, "encode_into: word")
        length = self._word_data_length(target.length, data_length, "encode_into: word")
        if target.copied:
            raise errors.bad_type("encode_into: word must be writable (a bytearray, not %s)" % type(word).__name__)
        self._encode(target.address, length, target.address + length, "encode_into", word)
        return word

    def encode_many(self, data: "Words") -> "Words":
        """The codewords of many data rows at once: a 2-D uint8 array (or
        2-D memoryview) of rows of 1..k data symbols gives new rows of
        codewords, data then n - k parity; a numpy array gives a numpy array.
        One call into the library does every row."""
        rows = native.byte_view(data, "encode_many: data", ndim=2)
        count, length = rows.shape or (0, 0)
        self._check_data_length(length, "encode_many: a row of data")
        numpy = _numpy()
        if count == 0:
            raise errors.bad_value("encode_many: data has no rows")
        if numpy is not None and isinstance(data, numpy.ndarray):
            words: Any = numpy.empty((count, length + self.parity_length), dtype=numpy.uint8)
            target = memoryview(words)
        else:
            target = memoryview(bytearray(count * (length + self.parity_length))).cast(
                "B", (count, length + self.parity_length))
            words = target
        source = native.Input(rows, "encode_many: data")
        out = (ctypes.c_uint8 * max(1, count * (length + self.parity_length))).from_buffer(target.cast("B"))
        row = native.i64()
        status = native.EncodeMany(self._address, source.address, length, count, out, ctypes.byref(row))
        if status == errors.STATUS_OUT_OF_RANGE:
            raise errors.out_of_range(self._symbols_text("encode_many: row %d" % row.value,
                                                         _row(rows, row.value, length)))
        native.check(status, "encode_many: refused")
        del out
        return words

    def _buffers(self, word: Any, parity: Any, data_length: Optional[int],
                 what: str) -> Tuple[Any, Any, int, int, int]:
        """The data and parity arguments of a call, checked for length."""
        if parity is None:
            whole = native.InOut(word, what + ": word")
            length = self._word_data_length(whole.length, data_length, what + ": word")
            return whole, None, whole.address, whole.address + length, length
        data = native.InOut(word, what + ": data")
        self._check_data_length(data.length, what + ": data")
        self._check_parts_data_length(data.length, data_length, what)
        check = native.InOut(parity, what + ": parity")
        native.require_length(check.length, self.parity_length, what + ": parity")
        return data, check, data.address, check.address, data.length

    def _check_parts_data_length(self, length: int, data_length: Optional[int], what: str) -> None:
        """With data and parity apart, the data's length is the data length."""
        if data_length is not None and data_length != length:
            raise errors.bad_value("%s: data has %d bytes, not data_length=%r" % (what, length, data_length))

    def decode(self, word: "Buffer", erasures: Iterable[int] = (), parity: Optional["Buffer"] = None,
               algorithm: str = "bm", data_length: Optional[int] = None) -> DecodeReport:
        """Corrects a received word and reports what was changed.

        ``word`` holds the k data symbols and then the n - k parity symbols
        (``data_length`` data symbols, 1..k, for a word of the code
        shortened further), or only the data when ``parity`` holds the
        parity.
        ``erasures`` lists distinct positions in the word known to be
        unreliable.  ``algorithm`` is "bm" (Berlekamp-Massey) or "euclid".
        Writable buffers are corrected in place; read-only ones are copied
        and the report carries the corrected copies (its repr shows them).

        Returns a DecodeReport.  Raises DecodeFailure when no codeword lies
        within the radius (the buffers are left as received), BadArgument for
        a refused erasure list, OutOfRange for a symbol not below 2^m at a
        position not erased."""
        erased = native.int_list(erasures, "decode: erasures")
        algorithm_value = algorithm_code(algorithm, "decode")
        first, second, data_address, parity_address, length = self._buffers(word, parity, data_length, "decode")
        self._check_erasures(erased, length + self.parity_length, "decode")
        positions, count = native.int_array(erased)
        report = native.RSDecodeReport(size=ctypes.sizeof(native.RSDecodeReport))
        status = native.RSDecodeShort(self._address, algorithm_value, data_address, length, parity_address,
                                      positions, count, ctypes.byref(report))
        if status == errors.STATUS_OUT_OF_RANGE:
            symbols = bytes(first.result()) + (bytes(second.result()) if second is not None else b"")
            raise errors.out_of_range(self._symbols_text("decode", symbols, erased))
        if status == errors.STATUS_DECODE_FAILURE:
            raise errors.DecodeFailure(status, "decode: no codeword within 2 * errors + erasures <= %d of the word "
                                       "(given %d erasures); the word is left as received"
                                       % (self.parity_length, count))
        native.check(status, "decode: data and parity overlap")
        if second is None:
            return DecodeReport(report, first.result(), None, None, length, ("word",) if first.copied else ())
        copies = tuple(name for name, part in (("data", first), ("parity", second)) if part.copied)
        return DecodeReport(report, None, first.result(), second.result(), length, copies)

    def _check_erasures(self, positions: list, length: int, what: str) -> None:
        if len(positions) > self.parity_length:
            raise errors.bad_value("%s: %d erasures, the code corrects at most %d"
                                   % (what, len(positions), self.parity_length))
        seen = set()
        for position in positions:
            if not 0 <= position < length:
                raise errors.bad_value("%s: erasure %d is outside the word (0..%d)" % (what, position, length - 1))
            if position in seen:
                raise errors.bad_value("%s: erasure %d is given twice" % (what, position))
            seen.add(position)

    def decode_many(self, words: "Words", algorithm: str = "bm", data_length: Optional[int] = None) -> BatchReport:
        """Corrects many words at once: a 2-D uint8 array (or 2-D
        memoryview), one word per row, each n wide: its k data symbols then
        n - k parity (rows of ``data_length`` + n - k for words shortened
        further).  One call into the library decodes every row, without
        the interpreter's lock.

        A writable array is corrected in place, a read-only one in a copy.
        A row that cannot be decoded is left as received and reported in the
        BatchReport's ``failed``; it raises nothing.  OutOfRange, before any
        row is touched: a symbol not below 2^m."""
        algorithm_value = algorithm_code(algorithm, "decode_many")
        rows = native.byte_view(words, "decode_many: words", ndim=2)
        count, length = rows.shape or (0, 0)
        self._word_data_length(length, data_length, "decode_many: a word (row)")
        if count == 0:
            raise errors.bad_value("decode_many: words has no rows")
        copied = rows.readonly
        result: Any = words
        if copied:
            numpy = _numpy()
            if numpy is not None and isinstance(words, numpy.ndarray):
                result = numpy.array(words, dtype=numpy.uint8, copy=True)
                rows = memoryview(result)
            else:
                rows = memoryview(bytearray(rows.tobytes())).cast("B", (count, length))
                result = rows
        target = (ctypes.c_uint8 * max(1, count * length)).from_buffer(rows.cast("B"))
        corrected = (ctypes.c_int32 * max(1, count))()
        row = native.i64()
        status = native.DecodeMany(self._address, algorithm_value, target, length, count, corrected,
                                   ctypes.byref(row))
        del target
        if status == errors.STATUS_OUT_OF_RANGE:
            raise errors.out_of_range(self._symbols_text("decode_many: row %d" % row.value, _row(rows, row.value, length)))
        native.check(status, "decode_many: refused")
        return BatchReport(tuple(corrected[:count]), result, copied)

    def is_codeword(self, word: "Buffer", parity: Optional["Buffer"] = None,
                    data_length: Optional[int] = None) -> bool:
        """Whether ``word`` (its k data symbols, or ``data_length`` for a
        shortened word, then n - k parity; or its data and ``parity``) is a
        codeword.  OutOfRange: a symbol not below 2^m."""
        if parity is None:
            whole = native.Input(word, "is_codeword: word")
            length = self._word_data_length(whole.length, data_length, "is_codeword: word")
            data_address, parity_address = whole.address, whole.at(length)
            given = native.byte_view(word, "is_codeword: word")[length:].tobytes()
        else:
            data = native.Input(word, "is_codeword: data")
            self._check_data_length(data.length, "is_codeword: data")
            self._check_parts_data_length(data.length, data_length, "is_codeword")
            check = native.Input(parity, "is_codeword: parity")
            native.require_length(check.length, self.parity_length, "is_codeword: parity")
            length, data_address, parity_address = data.length, data.address, check.address
            given = native.byte_view(parity, "is_codeword: parity").tobytes()
        if length == self.k:
            result = ctypes.c_int()
            status = native.RSIsCodeword(self._address, data_address, parity_address, ctypes.byref(result))
            if status == errors.STATUS_OUT_OF_RANGE:
                raise errors.out_of_range("is_codeword: a symbol is not in GF(%d)" % (1 << self.m))
            native.check(status, "is_codeword: refused")
            return bool(result.value)
        # A word of the further shortened code: systematic, so a codeword
        # exactly when its parity is that of its data.
        expected = (ctypes.c_uint8 * self.parity_length)()
        status = native.RSEncodeShort(self._address, data_address, length, expected)
        if status == errors.STATUS_OUT_OF_RANGE:
            raise errors.out_of_range("is_codeword: a symbol is not in GF(%d)" % (1 << self.m))
        native.check(status, "is_codeword: refused")
        if any(symbol >= 1 << self.m for symbol in given):
            raise errors.out_of_range("is_codeword: a symbol is not in GF(%d)" % (1 << self.m))
        return bytes(expected) == bytes(given)
