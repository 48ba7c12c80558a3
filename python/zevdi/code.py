"""Reed-Solomon codes: shortened, spaced and CCSDS, over libzevdi_codec."""

import ctypes

from . import _native as native
from . import errors
from .field import Field

_ALGORITHMS = {"bm": native.RS_ALGORITHM_BM, "euclid": native.RS_ALGORITHM_EUCLID}


def algorithm_code(algorithm):
    """The C value of a decoder name: "bm" (Berlekamp-Massey) or "euclid"."""
    try:
        return _ALGORITHMS[algorithm]
    except (KeyError, TypeError):
        raise ValueError("algorithm: %r is neither 'bm' nor 'euclid'" % (algorithm,)) from None


class DecodeReport:
    """What a decoding changed, and the corrected word.

    ``errors`` and ``erasures`` are the ascending positions (in the shortened
    word) of the symbols that were changed, told apart by whether they had
    been declared erased; an erased symbol that was already right is in
    neither.  ``corrected`` is their number.

    ``word`` is the corrected word of a one-buffer decoding: the caller's
    buffer itself when it was writable (corrected in place), otherwise new
    bytes.  For a two-buffer decoding ``data`` and ``parity`` are such
    objects; for a one-buffer decoding they are copies of the two parts."""

    __slots__ = ("errors", "erasures", "word", "_data", "_parity", "_k")

    def __init__(self, native_report, word, data, parity, k):
        self.errors = tuple(native_report.errorPositions[:native_report.errorCount])
        self.erasures = tuple(native_report.erasurePositions[:native_report.erasureCount])
        self.word = word
        self._data = data
        self._parity = parity
        self._k = k

    @property
    def corrected(self):
        """The number of symbols changed."""
        return len(self.errors) + len(self.erasures)

    @property
    def data(self):
        """The corrected data symbols."""
        return self._data if self.word is None else bytes(memoryview(self.word).cast("B")[:self._k])

    @property
    def parity(self):
        """The corrected parity symbols."""
        return self._parity if self.word is None else bytes(memoryview(self.word).cast("B")[self._k:])

    def __repr__(self):
        return "DecodeReport(errors=%r, erasures=%r)" % (self.errors, self.erasures)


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
    below 2^m.  Every operation takes the word either as one buffer of n
    bytes or as two, data (k bytes) and parity (n - k bytes).  Inputs may be
    bytes, bytearray, memoryview or any other contiguous buffer; writable
    buffers are worked on in place, read-only ones give new bytes.

    Decoding corrects 2 * errors + erasures <= n - k.  Success means the
    word returned is a codeword of this shortened code within that radius of
    the received word; otherwise DecodeFailure is raised and the word is
    left as it was received, never returned wrong.

    A code is read-only once built; threads may share it::

        >>> qr = Code(26, 16)          # QR version 1-M: 0x11D, first root 0
        >>> word = bytearray(qr.encode(b"HELLO WORLD, 1-M"))
        >>> word[3] ^= 0x55; word[20] = 0
        >>> qr.decode(word, erasures=[20])
        DecodeReport(errors=(3,), erasures=(20,))
        >>> bytes(word[:16])
        b'HELLO WORLD, 1-M'
    """

    __slots__ = ("n", "k", "m", "polynomial", "first_root", "spacing", "dual_basis", "_block", "_address",
                 "_field", "__weakref__")

    def __init__(self, n, k, polynomial=0x11D, first_root=0, spacing=1, dual_basis=False):
        polynomial = native._index(polynomial, "Code")
        if polynomial < 0:
            raise ValueError("Code: the polynomial must not be negative")
        if polynomial.bit_length() > 32:
            raise errors.from_status(errors.STATUS_OUT_OF_RANGE,
                                     "Code: polynomial %#x of degree above 8" % polynomial)
        params = native.RSCodeParams(
            m=polynomial.bit_length() - 1,
            fieldPolynomial=polynomial,
            codeLength=native.int_argument(n, "Code"),
            dataLength=native.int_argument(k, "Code"),
            firstRoot=native.int_argument(first_root, "Code"),
            spacing=native.int_argument(spacing, "Code"),
            flags=native.RS_CODE_DUAL_BASIS if dual_basis else 0)
        size = ctypes.c_int()
        native.check(native.RSCodeGetSize(ctypes.byref(params), ctypes.byref(size)), "zevcRSCodeGetSize_8u")
        self._block = native.Block(size.value)
        native.check(native.RSCodeInit(ctypes.byref(params), self._block.address), "zevcRSCodeInit_8u")
        self._address = self._block.address
        self._field = None
        self.n = params.codeLength
        self.k = params.dataLength
        self.m = params.m
        self.polynomial = polynomial
        self.first_root = params.firstRoot
        self.spacing = params.spacing
        self.dual_basis = bool(dual_basis)

    @classmethod
    def ccsds(cls, n=255, k=223, dual_basis=True):
        """The CCSDS telemetry code: 0x187, first root 112, spacing 11,
        shortened to n, in the dual basis unless ``dual_basis`` is false."""
        return cls(n, k, polynomial=0x187, first_root=112, spacing=11, dual_basis=dual_basis)

    def __repr__(self):
        extra = ", dual_basis=True" if self.dual_basis else ""
        return "Code(%d, %d, polynomial=%#x, first_root=%d, spacing=%d%s)" % (
            self.n, self.k, self.polynomial, self.first_root, self.spacing, extra)

    @property
    def parity_length(self):
        """n - k."""
        return self.n - self.k

    @property
    def capacity(self):
        """The number of errors always corrected without erasures: (n - k) // 2."""
        return (self.n - self.k) // 2

    @property
    def field(self):
        """The code's field (its conventional representation), for element arithmetic."""
        if self._field is None:
            address = native.voidp()
            native.check(native.RSCodeGetField(self._address, ctypes.byref(address)), "zevcRSCodeGetField_8u")
            self._field = Field._of_context(address.value, self.polynomial, self)
        return self._field

    def parity(self, data, out=None):
        """The n - k parity symbols of k data symbols.

        Returns new bytes, or writes them into ``out`` (a writable buffer of
        n - k bytes) and returns ``out``.  OutOfRange: a symbol not below 2^m."""
        source = native.Input(data, "parity: data")
        native.require_length(source.length, self.k, "parity: data")
        if out is None:
            target = (ctypes.c_uint8 * self.parity_length)()
            self._encode(source.address, ctypes.addressof(target))
            return bytes(target)
        target = native.InOut(out, "parity: out")
        native.require_length(target.length, self.parity_length, "parity: out")
        if target.result() is not out:
            raise TypeError("parity: out must be writable")
        self._encode(source.address, target.address)
        return out

    def encode(self, data):
        """The codeword of k data symbols, as new bytes of length n."""
        source = native.Input(data, "encode: data")
        native.require_length(source.length, self.k, "encode: data")
        word = (ctypes.c_uint8 * self.n)()
        ctypes.memmove(word, source.address, self.k)
        self._encode(ctypes.addressof(word), ctypes.addressof(word) + self.k)
        return bytes(word)

    def encode_into(self, word):
        """Writes the parity of the n-byte writable ``word`` from its first k
        bytes into its last n - k bytes, and returns ``word``."""
        target = native.InOut(word, "encode_into: word")
        native.require_length(target.length, self.n, "encode_into: word")
        if target.result() is not word:
            raise TypeError("encode_into: the word must be writable")
        self._encode(target.address, target.address + self.k)
        return word

    def _encode(self, data_address, parity_address):
        native.check(native.RSEncode(self._address, data_address, parity_address), "zevcRSEncode_8u")

    def _buffers(self, word, parity, what):
        """The data and parity arguments of a call, checked for length."""
        if parity is None:
            whole = native.InOut(word, what + ": word")
            native.require_length(whole.length, self.n, what + ": word")
            return whole, None, whole.address, whole.address + self.k
        data = native.InOut(word, what + ": data")
        native.require_length(data.length, self.k, what + ": data")
        check = native.InOut(parity, what + ": parity")
        native.require_length(check.length, self.parity_length, what + ": parity")
        return data, check, data.address, check.address

    def decode(self, word, erasures=(), parity=None, algorithm="bm"):
        """Corrects a received word and reports what was changed.

        ``word`` holds n symbols, or the k data symbols when ``parity``
        holds the n - k parity symbols.  ``erasures`` lists distinct
        positions in 0..n - 1 known to be unreliable.  ``algorithm`` is "bm"
        (Berlekamp-Massey) or "euclid".  Writable buffers are corrected in
        place; read-only ones are copied and the report carries the copies.

        Returns a DecodeReport.  Raises DecodeFailure when no codeword lies
        within the radius (the buffers are left as received), BadArgument for
        a refused erasure list, OutOfRange for a symbol not below 2^m at a
        position not erased."""
        positions, count = native.int_array(erasures, "decode: erasures")
        algorithm = algorithm_code(algorithm)
        first, second, data_address, parity_address = self._buffers(word, parity, "decode")
        report = native.RSDecodeReport(size=ctypes.sizeof(native.RSDecodeReport))
        native.check(native.RSDecode(self._address, algorithm, data_address, parity_address, positions, count,
                                     ctypes.byref(report)), "zevcRSDecode_8u")
        if second is None:
            return DecodeReport(report, first.result(), None, None, self.k)
        return DecodeReport(report, None, first.result(), second.result(), self.k)

    def is_codeword(self, word, parity=None):
        """Whether the n symbols of ``word`` (or its k data symbols and
        ``parity``) form a codeword.  OutOfRange: a symbol not below 2^m."""
        if parity is None:
            whole = native.Input(word, "is_codeword: word")
            native.require_length(whole.length, self.n, "is_codeword: word")
            data_address, parity_address = whole.address, whole.at(self.k)
        else:
            data = native.Input(word, "is_codeword: data")
            native.require_length(data.length, self.k, "is_codeword: data")
            check = native.Input(parity, "is_codeword: parity")
            native.require_length(check.length, self.parity_length, "is_codeword: parity")
            data_address, parity_address = data.address, check.address
        result = ctypes.c_int()
        native.check(native.RSIsCodeword(self._address, data_address, parity_address, ctypes.byref(result)),
                     "zevcRSIsCodeword_8u")
        return bool(result.value)
