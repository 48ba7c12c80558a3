# SPDX-License-Identifier: MIT
"""Shard codes: k data shards protected by m parity shards, as storage
systems keep them, over libzevdi_codec's shard calls."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Any, Iterable, List, Optional, Sequence, Tuple, TypeVar, Union, overload

from . import _native as native
from . import errors
from .code import Code

if TYPE_CHECKING:
    import array

    import numpy
    import numpy.typing

    Buffer = Union[bytes, bytearray, memoryview, array.array, numpy.typing.NDArray[numpy.uint8]]
    WritableBuffer = Union[bytearray, memoryview, array.array, numpy.typing.NDArray[numpy.uint8]]
    # k (or m, or k + m) buffers, or a 2-D uint8 array with one shard per row.
    ShardBuffers = Union[Sequence[Buffer], numpy.typing.NDArray[numpy.uint8], memoryview]
    WritableShards = Union[Sequence[WritableBuffer], numpy.typing.NDArray[numpy.uint8], memoryview]

Filled = TypeVar("Filled", bound="WritableShards")

_MATRICES = {"vandermonde": 2, "isal_vandermonde": 0, "isal_cauchy": 1}
_MATRIX_RS_CODE = 3
_MATRIX_CUSTOM = 4


def _numpy() -> Any:
    try:
        import numpy
    except ImportError:
        return None
    return numpy


class _Shards:
    """The addresses of a call's shards, their common length, and the
    objects that keep them alive for the call."""

    __slots__ = ("array", "length", "_keep")

    def __init__(self, shards: Any, count: int, what: str, writable: bool, used: Optional[List[bool]] = None,
                 first: int = 0, written: Optional[List[bool]] = None) -> None:
        """``written`` (with ``writable``) names the shards the call writes;
        by default all of them."""
        self._keep: List[Any] = []
        addresses: List[Optional[int]] = []
        self.length = 0
        length_of = -1
        if _is_2d(shards):
            rows = native.byte_view(shards, what, ndim=2)
            given, width = rows.shape or (0, 0)
            self._check_count(given, count, what)
            if writable and rows.readonly:
                raise errors.bad_type("%s must be writable (a read-only array was given)" % what)
            if width == 0:
                raise errors.out_of_range("%s: the shards are empty" % what)
            if writable:
                target = native.InOut(rows, what)
                self._keep.append(target)
                start = target.address
            else:
                source = native.Input(rows, what)
                self._keep.append(source)
                start = source.at(0)
            addresses = [start + i * width if used is None or used[i] else None for i in range(count)]
            self.length = width
        else:
            if isinstance(shards, (bytes, bytearray, str)) or not hasattr(shards, "__len__"):
                raise errors.bad_type("%s must be a list of %d buffers or a 2-D uint8 array, not %s"
                                      % (what, count, type(shards).__name__))
            self._check_count(len(shards), count, what)
            for i, shard in enumerate(shards):
                if used is not None and not used[i]:
                    addresses.append(None)
                    continue
                name = "%s[%d]" % (what, i)
                if shard is None:
                    raise errors.bad_type("%s is None" % name)
                buffer: Union[native.InOut, native.Input]
                if writable and (written is None or written[i]):
                    buffer = native.InOut(shard, name)
                    if buffer.copied:
                        raise errors.bad_type("%s must be writable (a bytearray, not %s)"
                                              % (name, type(shard).__name__))
                    address = buffer.address
                else:
                    buffer = native.Input(shard, name)
                    address = buffer.at(0)
                self._keep.append(buffer)
                if length_of < 0:
                    if buffer.length == 0:
                        raise errors.out_of_range("%s: shard %d is empty" % (what, first + i))
                    self.length, length_of = buffer.length, i
                elif buffer.length != self.length:
                    raise errors.bad_value("%s: shard %d has %d bytes, shard %d has %d"
                                           % (what, first + i, buffer.length, first + length_of, self.length))
                addresses.append(address)
        self.array = (ctypes.c_void_p * max(1, count))(*addresses)

    @staticmethod
    def _check_count(given: int, count: int, what: str) -> None:
        if given != count:
            raise errors.bad_value("%s: %d shards, the code needs %d" % (what, given, count))


def _is_2d(shards: Any) -> bool:
    """A 2-D buffer (numpy array, memoryview) rather than a list of buffers."""
    try:
        return memoryview(shards).ndim == 2
    except TypeError:
        return False


def _check_status(status: int, what: str) -> None:
    if status == errors.STATUS_BAD_ARGUMENT:
        raise errors.bad_value("%s: an output shard overlaps another shard of the call" % what)
    if status == errors.STATUS_NOT_RECOVERABLE:
        raise errors.from_status(status, "%s: the present shards do not determine the missing ones (this matrix "
                                         "has dependent sets of k shards); nothing was written" % what)
    native.check(status, "%s: refused" % what)


class ShardPlan:
    """A Shards code's plan for one pattern of missing (and wanted) shards,
    made once and applied to any number of shard sets of any length; threads
    may share it.  Shards.plan makes it."""

    __slots__ = ("shards", "missing", "wanted", "_block", "_used")
    missing: Tuple[int, ...]
    wanted: Tuple[int, ...]

    def __init__(self, shards: "Shards", missing: Iterable[int], wanted: Optional[Iterable[int]] = None,
                 what: str = "plan") -> None:
        self.shards = shards
        total = shards.k + shards.m
        self.missing = tuple(self._indices(missing, total, what, "missing"))
        if not self.missing:
            raise errors.bad_value("%s: no shard is missing" % what)
        if len(self.missing) > shards.m:
            raise errors.from_status(errors.STATUS_TOO_FEW_SHARDS, "%s: %d shards are missing, the code rebuilds at "
                                     "most %d" % (what, len(self.missing), shards.m))
        chosen = self.missing if wanted is None else tuple(self._indices(wanted, total, what, "wanted"))
        for index in chosen:
            if index not in self.missing:
                raise errors.bad_value("%s: wanted shard %d is not missing" % (what, index))
        self.wanted = tuple(sorted(chosen))
        if not self.wanted:
            raise errors.bad_value("%s: no shard is wanted" % what)
        present = [i for i in range(total) if i not in self.missing]
        self._used = [i not in self.missing or i in self.wanted for i in range(total)]
        size = ctypes.c_int()
        native.check(native.ShardPlanGetSize(shards._address, ctypes.byref(size)), "%s: refused" % what)
        self._block = native.Block(size.value)
        present_array, present_count = native.int_array(present)
        wanted_array, wanted_count = native.int_array(list(self.wanted))
        _check_status(native.ShardPlanInit(shards._address, present_array, present_count, wanted_array, wanted_count,
                                           self._block.address), what)

    @staticmethod
    def _indices(values: Iterable[int], total: int, what: str, kind: str) -> List[int]:
        indices = native.int_list(values, "%s: %s" % (what, kind))
        seen = set()
        for index in indices:
            if not 0 <= index < total:
                raise errors.out_of_range("%s: %s shard %d is outside 0..%d" % (what, kind, index, total - 1))
            if index in seen:
                raise errors.bad_value("%s: %s shard %d is given twice" % (what, kind, index))
            seen.add(index)
        return indices

    def reconstruct(self, shards: Filled) -> Filled:
        """Writes the wanted shards of ``shards`` (all k + m, data first: a
        list of writable buffers or a 2-D array) from the present ones, and
        returns ``shards``.  The missing shards not wanted are neither read
        nor written (they may be None)."""
        return self._apply(shards, "reconstruct")

    def _apply(self, shards: Any, what: str) -> Any:
        code = self.shards
        pointers = _Shards(shards, code.k + code.m, what, writable=True, used=self._used,
                           written=[i in self.wanted for i in range(code.k + code.m)])
        _check_status(native.ShardReconstructByPlan(code._address, self._block.address, pointers.array,
                                                    pointers.length), what)
        return shards

    def __repr__(self) -> str:
        return "ShardPlan(%r, missing=%r, wanted=%r)" % (self.shards, self.missing, self.wanted)


class Shards:
    """k data shards protected by m parity shards, separate buffers of one
    common length, as storage systems keep them: parity shard i is, byte by
    byte, the sum of c_ij times data shard j over GF(2^8) with 0x11D.

    Shards are numbered 0..k-1 for data and k..k+m-1 for parity; k + m <= 256.
    ``matrix`` chooses the coefficients c_ij, so that the parity is byte for
    byte that of the library defining them:

    - "vandermonde": klauspost/reedsolomon's default and Backblaze's (every
      set of k shards rebuilds the rest);
    - "isal_vandermonde": ISA-L's gf_gen_rs_matrix (for m >= 5 some sets of k
      shards do not: NotRecoverable);
    - "isal_cauchy": ISA-L's gf_gen_cauchy1_matrix;
    - a zevdi.Code of n = k + m over 0x11D: its generator-polynomial parity;
    - m * k coefficients of the caller's (a bytes-like object, row i being
      parity shard i, or a sequence of m rows of k).

    Shards are any bytes-like objects (bytes, bytearray, memoryview, numpy
    uint8 arrays), or a 2-D uint8 array with one shard per row; they are
    never copied, except read-only arrays that a call must read row by row.
    Every call goes into the library once, and ctypes releases the
    interpreter's lock for it: threads may share one Shards and work on
    separate byte ranges of the same shards at once (memoryview slices).
    A Shards is read-only once built; codes of equal coefficients are equal,
    and a code pickles as its parameters, for multiprocessing workers.

        >>> shards = Shards(4, 2)
        >>> data = [bytes([i]) * 8 for i in range(4)]
        >>> parity = shards.encode(data)
        >>> stored = data + parity
        >>> stored[1] = stored[4] = None              # two shards lost
        >>> shards.reconstruct(stored)[1] == data[1]
        True
        >>> shards.verify(stored)
        True
    """

    __slots__ = ("k", "m", "matrix", "_block", "_address", "__weakref__")
    k: int
    m: int
    matrix: Any
    _block: native.Block
    _address: int

    def __init__(self, k: int, m: int, matrix: Union[str, Code, "Buffer", Sequence[Sequence[int]]] = "vandermonde"
                 ) -> None:
        k = native.int_argument(k, "Shards: k")
        m = native.int_argument(m, "Shards: m")
        what = "Shards(%d, %d)" % (k, m)
        if not (k >= 1 and m >= 1 and k + m <= 256):
            raise errors.out_of_range("%s: k and m must be at least 1 and k + m at most 256" % what)
        params = native.RSShardParams(dataShards=k, parityShards=m)
        keep: Any = None
        if isinstance(matrix, str):
            if matrix not in _MATRICES:
                raise errors.bad_value("%s: matrix must be %s, a Code or m * k coefficients (got %r)"
                                       % (what, ", ".join(repr(name) for name in _MATRICES), matrix))
            params.matrix = _MATRICES[matrix]
            self.matrix = matrix
        elif isinstance(matrix, Code):
            if (matrix.n, matrix.k) != (k + m, k):
                raise errors.bad_value("%s: the code is (%d, %d); %d + %d shards need a code of (%d, %d)"
                                       % (what, matrix.n, matrix.k, k, m, k + m, k))
            if matrix.m != 8 or int(matrix.polynomial) != 0x11D or matrix.dual_basis:
                raise errors.bad_value("%s: the code must be over GF(2^8) with polynomial 0x11d, not in the dual "
                                       "basis" % what)
            params.matrix, params.pCode = _MATRIX_RS_CODE, matrix._address
            self.matrix = matrix
        else:
            keep = self._coefficients(matrix, k, m, what)
            params.matrix, params.pCoefficients = _MATRIX_CUSTOM, ctypes.addressof(keep)
            self.matrix = bytes(keep)
        size = ctypes.c_int()
        status = native.ShardCodeGetSize(ctypes.byref(params), ctypes.byref(size))
        if status == 0:
            self._block = native.Block(size.value)
            status = native.ShardCodeInit(ctypes.byref(params), self._block.address)
        native.check(status, "%s: refused" % what)
        self._address = self._block.address
        self.k = k
        self.m = m

    @staticmethod
    def _coefficients(matrix: Any, k: int, m: int, what: str) -> Any:
        if isinstance(matrix, (list, tuple)):
            if len(matrix) != m or any(not hasattr(row, "__len__") or len(row) != k for row in matrix):
                raise errors.bad_value("%s: the coefficients must be %d rows of %d" % (what, m, k))
            values = [native.integer(value, what + ": a coefficient") for row in matrix for value in row]
            for value in values:
                if not 0 <= value < 256:
                    raise errors.out_of_range("%s: coefficient %d is not a byte (0..255)" % (what, value))
            flat = bytes(values)
        else:
            try:
                flat = native.byte_view(matrix, what + ": matrix").tobytes()
            except errors.BadType:
                raise errors.bad_type("%s: matrix must be %s, a Code or m * k coefficients, not %s"
                                      % (what, ", ".join(repr(name) for name in _MATRICES),
                                         type(matrix).__name__)) from None
            if len(flat) != m * k:
                raise errors.bad_value("%s: %d coefficients, %d x %d shards need %d" % (what, len(flat), m, k, m * k))
        return (ctypes.c_uint8 * len(flat)).from_buffer_copy(flat)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Shards):
            return NotImplemented
        return (self.k, self.m, self.coefficients) == (other.k, other.m, other.coefficients)

    def __hash__(self) -> int:
        return hash(("zevdi.Shards", self.k, self.m, self.coefficients))

    def __reduce__(self) -> Any:
        return Shards, (self.k, self.m, self.matrix)

    def __repr__(self) -> str:
        matrix = "<%d coefficients>" % len(self.matrix) if isinstance(self.matrix, bytes) else repr(self.matrix)
        return "Shards(%d, %d, matrix=%s)" % (self.k, self.m, matrix)

    @property
    def coefficients(self) -> bytes:
        """The m * k coefficients, c_ij at [k * i + j]."""
        matrix = (ctypes.c_uint8 * (self.k * self.m))()
        native.check(native.ShardCodeGetMatrix(self._address, matrix, self.k * self.m), "coefficients: refused")
        return bytes(matrix)

    @overload
    def encode(self, data: "numpy.typing.NDArray[numpy.uint8]") -> "numpy.typing.NDArray[numpy.uint8]": ...

    @overload
    def encode(self, data: "Union[Sequence[Buffer], memoryview]") -> List[bytearray]: ...

    @overload
    def encode(self, data: "ShardBuffers", parity: Filled) -> Filled: ...

    def encode(self, data: "ShardBuffers", parity: Optional["WritableShards"] = None) -> Any:
        """The m parity shards of the k data shards.

        Without ``parity``, returns them new: a list of m bytearrays, or a
        2-D array of m rows when ``data`` is a numpy array.  Otherwise fills
        ``parity`` (m writable buffers, or a 2-D array) and returns it."""
        numpy = _numpy()
        inputs = _Shards(data, self.k, "encode: data", writable=False)
        if parity is None:
            if numpy is not None and isinstance(data, numpy.ndarray):
                parity = numpy.empty((self.m, inputs.length), dtype=numpy.uint8)
            else:
                parity = [bytearray(inputs.length) for _ in range(self.m)]
        outputs = _Shards(parity, self.m, "encode: parity", writable=True, first=self.k)
        self._same_length(inputs.length, outputs.length, "encode", "the data", "the parity")
        _check_status(native.ShardEncode(self._address, inputs.array, outputs.array, inputs.length), "encode")
        return parity

    def encode_part(self, index: int, data: "Buffer", parity: Filled) -> Filled:
        """Adds data shard ``index``'s share into the m parity shards and
        returns them; from zeroed parity, the parts of all k data shards, in
        any order, give encode's parity (encoding as the shards arrive)."""
        index = self._data_index(index, "encode_part")
        source = native.Input(data, "encode_part: data")
        outputs = _Shards(parity, self.m, "encode_part: parity", writable=True, first=self.k)
        self._same_length(source.length, outputs.length, "encode_part", "the data", "the parity")
        _check_status(native.ShardEncodePart(self._address, index, source.at(0), outputs.array, outputs.length),
                      "encode_part")
        return parity

    def update(self, index: int, old: "Buffer", new: "Buffer", parity: Filled) -> Filled:
        """Brings the m parity shards up to date for new contents of data
        shard ``index``, from its ``old`` and ``new`` bytes, and returns them."""
        index = self._data_index(index, "update")
        before = native.Input(old, "update: old")
        after = native.Input(new, "update: new")
        outputs = _Shards(parity, self.m, "update: parity", writable=True, first=self.k)
        self._same_length(before.length, outputs.length, "update", "old", "the parity")
        self._same_length(after.length, outputs.length, "update", "new", "the parity")
        _check_status(native.ShardUpdate(self._address, index, before.at(0), after.at(0), outputs.array,
                                         outputs.length), "update")
        return parity

    def verify(self, shards: "ShardBuffers") -> bool:
        """Whether the parity is the encoding of the data: all k + m shards,
        data first (a list of buffers, or a 2-D array)."""
        inputs = _Shards(shards, self.k + self.m, "verify: shards", writable=False)
        consistent = ctypes.c_int()
        _check_status(native.ShardVerify(self._address, inputs.array, inputs.length, ctypes.byref(consistent)),
                      "verify")
        return consistent.value == 1

    def plan(self, missing: Iterable[int], wanted: Optional[Iterable[int]] = None) -> ShardPlan:
        """A plan rebuilding ``wanted`` (by default every missing shard) when
        ``missing`` are lost, for any number of reconstructions."""
        return ShardPlan(self, missing, wanted)

    def reconstruct(self, shards: Any, missing: Optional[Iterable[int]] = None,
                    wanted: Optional[Iterable[int]] = None) -> Any:
        """Rebuilds lost shards among all k + m, data first, and returns
        ``shards``.

        In a list, the lost ones are None: each wanted one (by default every
        one) is replaced by a new bytearray.  With ``missing`` (a list of
        indices) the lost shards' buffers are given and the wanted ones are
        written in place; a 2-D array needs it.  Raises TooFewShards when
        more than m are lost, NotRecoverable when the matrix cannot rebuild
        them from these; nothing is written then."""
        what = "reconstruct"
        if missing is None:
            if _is_2d(shards) or not isinstance(shards, list):
                raise errors.bad_type("%s: give missing= for shards that are not a list with None for the lost ones"
                                      % what)
            missing = [i for i, shard in enumerate(shards) if shard is None]
            if len(shards) != self.k + self.m:
                raise errors.bad_value("%s: %d shards, the code needs %d" % (what, len(shards), self.k + self.m))
            plan = ShardPlan(self, missing, wanted, what)
            present = next((shard for shard in shards if shard is not None), None)
            length = native.byte_view(present, "%s: shards" % what).nbytes if present is not None else 0
            filled = list(shards)
            for index in plan.wanted:
                filled[index] = bytearray(length)
            plan._apply(filled, what)
            shards[:] = filled
            return shards
        return ShardPlan(self, missing, wanted, what)._apply(shards, what)

    def _data_index(self, index: int, what: str) -> int:
        index = native.int_argument(index, what + ": index")
        if not 0 <= index < self.k:
            raise errors.out_of_range("%s: data shard %d is outside 0..%d" % (what, index, self.k - 1))
        return index

    @staticmethod
    def _same_length(a: int, b: int, what: str, first: str, second: str) -> None:
        if a != b:
            raise errors.bad_value("%s: %s has %d bytes, %s %d" % (what, first, a, second, b))


def split(data: "Buffer", k: int) -> Tuple[List[bytearray], int]:
    """Data cut into k shards of ceil(len / k) bytes (at least 1), the last
    padded with zeros, and the data's length, which join takes back."""
    k = native.int_argument(k, "split: k")
    if not 1 <= k <= 255:
        raise errors.out_of_range("split: %d data shards, a shard code has 1..255" % k)
    view = native.byte_view(data, "split: data")
    length = view.nbytes
    shard_length = max(1, -(-length // k))
    shards = []
    for i in range(k):
        shard = bytearray(view[i * shard_length:(i + 1) * shard_length])
        shard.extend(bytes(shard_length - len(shard)))
        shards.append(shard)
    return shards, length


def join(shards: "ShardBuffers", length: int) -> bytes:
    """The first ``length`` bytes of the data shards, in order."""
    length = native.integer(length, "join: length")
    parts = [native.byte_view(shard, "join: shards[%d]" % i) for i, shard in enumerate(shards)]
    held = sum(part.nbytes for part in parts)
    if not 0 <= length <= held:
        raise errors.out_of_range("join: the shards hold %d bytes, not %d" % (held, length))
    return b"".join(part.tobytes() for part in parts)[:length]
