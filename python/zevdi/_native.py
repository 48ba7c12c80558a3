# SPDX-License-Identifier: MIT
"""Loading of libzevdi and libzevdi_codec, their prototypes, and buffer access.

The libraries are looked for, in this order:

1. in the directories of ``ZEVDI_LIBRARY_PATH`` (``os.pathsep``-separated),
   which the build tree's tests set; a library missing there is an error,
   so that a test never runs against another copy;
2. in the library directory recorded by the install (``_paths.py``, written
   when the package is installed beside the libraries);
3. by the system loader, under the installed SONAME or the name that
   ``ctypes.util.find_library`` reports.

The package's own helper, ``_zevdi_helper.so`` (the loops over whole buffers
and batches), lies in the package directory once installed, and in a
directory of ``ZEVDI_LIBRARY_PATH`` in a build tree.

ctypes releases the interpreter's lock for the length of every foreign call,
so that other threads run while the libraries work.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import Any, List, Tuple

from . import errors

try:
    from . import _paths  # type: ignore[attr-defined]  # written by the install
except ImportError:  # the source tree: no install has recorded the libraries
    _paths = None

_HERE = os.path.dirname(os.path.abspath(__file__))


def _candidates(name: str) -> List[str]:
    """File names under which library ``name`` may be found in a directory."""
    names = []
    if _paths is not None and name in _paths.SONAMES:
        names.append(_paths.SONAMES[name])
    names.append("lib%s.so" % name)
    return names


def _load(name: str) -> ctypes.CDLL:
    search = os.environ.get("ZEVDI_LIBRARY_PATH")
    if search:
        directories = [d for d in search.split(os.pathsep) if d]
        for directory in directories:
            for file_name in _candidates(name):
                path = os.path.join(directory, file_name)
                if os.path.exists(path):
                    return ctypes.CDLL(path)
        raise ImportError("lib%s not found in ZEVDI_LIBRARY_PATH=%s" % (name, search))
    tried = []
    if _paths is not None:
        directory = os.path.normpath(os.path.join(_HERE, _paths.LIBRARY_DIR))
        for file_name in _candidates(name):
            path = os.path.join(directory, file_name)
            if os.path.exists(path):
                return ctypes.CDLL(path)
        tried.append(directory)
    system_names = _candidates(name)
    found = ctypes.util.find_library(name)
    if found:
        system_names.append(found)
    for file_name in system_names:
        try:
            return ctypes.CDLL(file_name)
        except OSError:
            tried.append(file_name)
    raise ImportError("lib%s not found (tried %s); set ZEVDI_LIBRARY_PATH to its directory"
                      % (name, ", ".join(tried)))


def _load_helper() -> ctypes.CDLL:
    name = "_zevdi_helper.so"
    search = os.environ.get("ZEVDI_LIBRARY_PATH")
    directories = [d for d in search.split(os.pathsep) if d] if search else [_HERE]
    for directory in directories:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return ctypes.CDLL(path)
    raise ImportError("%s not found in %s" % (name, os.pathsep.join(directories)))


# libzevdi first: libzevdi_codec's dependency on it then resolves to this copy,
# and the helper's on both.
core = _load("zevdi")
codec = _load("zevdi_codec")
helper = _load_helper()

Status = ctypes.c_int32
u8 = ctypes.c_uint8
u8p = ctypes.POINTER(ctypes.c_uint8)
intp = ctypes.POINTER(ctypes.c_int)
voidp = ctypes.c_void_p


class LibVersion(ctypes.Structure):
    _fields_ = [("major", ctypes.c_int32), ("minor", ctypes.c_int32), ("patch", ctypes.c_int32),
                ("revision", ctypes.c_int32), ("targetCode", ctypes.c_char * 4),
                ("name", ctypes.c_char_p), ("version", ctypes.c_char_p), ("buildDate", ctypes.c_char_p)]


class RSCodeParams(ctypes.Structure):
    _fields_ = [("m", ctypes.c_int), ("fieldPolynomial", ctypes.c_uint), ("codeLength", ctypes.c_int),
                ("dataLength", ctypes.c_int), ("firstRoot", ctypes.c_int), ("spacing", ctypes.c_int),
                ("flags", ctypes.c_uint)]


class RSDecodeReport(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int), ("errorCount", ctypes.c_int), ("erasureCount", ctypes.c_int),
                ("errorPositions", ctypes.c_int * 255), ("erasurePositions", ctypes.c_int * 255)]


class ByteRange(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_int), ("length", ctypes.c_int)]


class RSStripeReport(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int), ("codewords", ctypes.c_int), ("correctedCodewords", ctypes.c_int),
                ("failedCodewords", ctypes.c_int), ("correctedSymbols", ctypes.c_int64)]


RS_CODE_DUAL_BASIS = 1
RS_ALGORITHM_BM = 0
RS_ALGORITHM_EUCLID = 1


def _prototype(library: ctypes.CDLL, name: str, argtypes: List[Any], restype: Any = Status) -> Any:
    function = getattr(library, name)
    function.argtypes = argtypes
    function.restype = restype
    return function


GetLibVersion = _prototype(core, "zevdiGetLibVersion", [], ctypes.POINTER(LibVersion))
GFGetSize = _prototype(core, "zevsGFGetSize_8u", [ctypes.c_int, intp])
GFInit = _prototype(core, "zevsGFInit_8u", [ctypes.c_int, u8p, voidp])
_binary = [u8, u8, u8p, voidp]
_unary = [u8, u8p, voidp]
GFAdd = _prototype(core, "zevsGFAdd_8u", _binary)
GFSub = _prototype(core, "zevsGFSub_8u", _binary)
GFMul = _prototype(core, "zevsGFMul_8u", _binary)
GFDiv = _prototype(core, "zevsGFDiv_8u", _binary)
GFInv = _prototype(core, "zevsGFInv_8u", _unary)
GFNeg = _prototype(core, "zevsGFNeg_8u", _unary)
GFPow = _prototype(core, "zevsGFPow_8u", [u8, ctypes.c_int, u8p, voidp])
GFExpAlpha = _prototype(core, "zevsGFExpAlpha_8u", _unary)
GFLogAlpha = _prototype(core, "zevsGFLogAlpha_8u", _unary)

StatusText = _prototype(codec, "zevcStatusText", [Status], ctypes.c_char_p)
RSCodeGetSize = _prototype(codec, "zevcRSCodeGetSize_8u", [ctypes.POINTER(RSCodeParams), intp])
RSCodeInit = _prototype(codec, "zevcRSCodeInit_8u", [ctypes.POINTER(RSCodeParams), voidp])
RSCodeGetField = _prototype(codec, "zevcRSCodeGetField_8u", [voidp, ctypes.POINTER(voidp)])
RSEncode = _prototype(codec, "zevcRSEncode_8u", [voidp, voidp, voidp])
RSDecode = _prototype(codec, "zevcRSDecode_8u",
                      [voidp, ctypes.c_int, voidp, voidp, intp, ctypes.c_int, ctypes.POINTER(RSDecodeReport)])
RSEncodeShort = _prototype(codec, "zevcRSEncodeShort_8u", [voidp, voidp, ctypes.c_int, voidp])
RSDecodeShort = _prototype(codec, "zevcRSDecodeShort_8u",
                           [voidp, ctypes.c_int, voidp, ctypes.c_int, voidp, intp, ctypes.c_int,
                            ctypes.POINTER(RSDecodeReport)])
RSIsCodeword = _prototype(codec, "zevcRSIsCodeword_8u", [voidp, voidp, voidp, intp])
InterleaverGetSize = _prototype(codec, "zevcInterleaverGetSize_8u", [ctypes.c_int, intp])
InterleaverInit = _prototype(codec, "zevcInterleaverInit_8u", [voidp, ctypes.c_int, voidp])
InterleaverGetGeometry = _prototype(codec, "zevcInterleaverGetGeometry_8u", [voidp, intp, intp])
StripeEncode = _prototype(codec, "zevcStripeEncode_8u", [voidp, voidp, ctypes.c_int, voidp])
StripeDecode = _prototype(codec, "zevcStripeDecode_8u",
                          [voidp, ctypes.c_int, voidp, ctypes.c_int, voidp, ctypes.POINTER(ByteRange), ctypes.c_int,
                           ctypes.POINTER(RSStripeReport)])


class RSShardParams(ctypes.Structure):
    _fields_ = [("dataShards", ctypes.c_int), ("parityShards", ctypes.c_int), ("matrix", ctypes.c_int),
                ("pCode", voidp), ("pCoefficients", voidp)]


u64 = ctypes.c_uint64
shard_list = ctypes.POINTER(voidp)
ShardCodeGetSize = _prototype(codec, "zevcShardCodeGetSize_8u", [ctypes.POINTER(RSShardParams), intp])
ShardCodeInit = _prototype(codec, "zevcShardCodeInit_8u", [ctypes.POINTER(RSShardParams), voidp])
ShardCodeGetMatrix = _prototype(codec, "zevcShardCodeGetMatrix_8u", [voidp, voidp, ctypes.c_int])
ShardEncode = _prototype(codec, "zevcShardEncode_8u", [voidp, shard_list, shard_list, u64])
ShardEncodePart = _prototype(codec, "zevcShardEncodePart_8u", [voidp, ctypes.c_int, voidp, shard_list, u64])
ShardUpdate = _prototype(codec, "zevcShardUpdate_8u", [voidp, ctypes.c_int, voidp, voidp, shard_list, u64])
ShardVerify = _prototype(codec, "zevcShardVerify_8u", [voidp, shard_list, u64, intp])
ShardPlanGetSize = _prototype(codec, "zevcShardPlanGetSize_8u", [voidp, intp])
ShardPlanInit = _prototype(codec, "zevcShardPlanInit_8u", [voidp, intp, ctypes.c_int, intp, ctypes.c_int, voidp])
ShardReconstructByPlan = _prototype(codec, "zevcShardReconstructByPlan_8u", [voidp, voidp, shard_list, u64])

i64 = ctypes.c_int64
Protect = _prototype(helper, "zevdiPyProtect", [voidp, voidp, i64, voidp, i64])
Repair = _prototype(helper, "zevdiPyRepair",
                    [voidp, ctypes.c_int, voidp, i64, voidp, i64, ctypes.POINTER(ByteRange), ctypes.c_int,
                     ctypes.POINTER(ByteRange), ctypes.c_int, voidp, ctypes.POINTER(RSStripeReport)])
EncodeMany = _prototype(helper, "zevdiPyEncodeMany", [voidp, voidp, ctypes.c_int, i64, voidp, ctypes.POINTER(i64)])
DecodeMany = _prototype(helper, "zevdiPyDecodeMany",
                        [voidp, ctypes.c_int, voidp, ctypes.c_int, i64, voidp, ctypes.POINTER(i64)])


def status_text(status: int) -> str:
    """The library's fixed text for a status ("unknown status" for none)."""
    return StatusText(status).decode("ascii", "replace")


errors._status_text = status_text


def check(status: int, message: str) -> None:
    """Raises the exception of a failing status with the given message."""
    if status != 0:
        raise errors.from_status(status, message)


_ALIGNMENT = 16


class Block:
    """Caller memory for a context, aligned as malloc aligns and never moved.

    ``address`` is the aligned start; the block lives as long as this object.
    """

    __slots__ = ("_storage", "address")

    def __init__(self, size: int) -> None:
        self._storage = ctypes.create_string_buffer(size + _ALIGNMENT)
        start = ctypes.addressof(self._storage)
        self.address = start + (-start) % _ALIGNMENT


INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1


def integer(value: Any, what: str) -> int:
    """An int argument; anything else but an integer type raises BadType.

    bool is refused too, as the slip it usually is."""
    if isinstance(value, bool):
        raise errors.bad_type("%s must be an int, not bool" % what)
    try:
        return value.__index__()
    except AttributeError:
        raise errors.bad_type("%s must be an int, not %s" % (what, type(value).__name__)) from None


def int_argument(value: Any, what: str) -> int:
    """An int that fits a C int, since ctypes would silently wrap others."""
    value = integer(value, what)
    if not INT32_MIN <= value <= INT32_MAX:
        raise errors.out_of_range("%s = %d is outside the C int range" % (what, value))
    return value


def int_list(values: Any, what: str) -> List[int]:
    """The integers of an iterable argument, as a list of ints."""
    if isinstance(values, (bytes, str)) or not hasattr(values, "__iter__"):
        raise errors.bad_type("%s must be a sequence of ints, not %s" % (what, type(values).__name__))
    return [integer(value, "%s[%d]" % (what, i)) for i, value in enumerate(values)]


def int_array(items: List[int]) -> Tuple[Any, int]:
    """A C int array of ints already checked to fit, and their number; None for none."""
    if not items:
        return None, 0
    return (ctypes.c_int * len(items))(*items), len(items)


def _dtype_text(obj: Any, view: memoryview) -> str:
    dtype = getattr(obj, "dtype", None)
    if dtype is not None:
        return "dtype %s" % dtype
    return "items of %d bytes (format %r)" % (view.itemsize, view.format)


def byte_view(obj: Any, what: str, ndim: int = 0) -> memoryview:
    """A C-contiguous view of unsigned bytes over a buffer object.

    Buffers of 1-byte items are taken as they are (bytes, bytearray,
    memoryview, array.array('B'), numpy uint8 or int8 arrays); wider items are
    refused rather than read byte by byte.  With ndim = 2 the view keeps its
    two dimensions, which the buffer must have; otherwise it is flat."""
    try:
        view = memoryview(obj)
    except TypeError:
        raise errors.bad_type("%s must be a bytes-like object (bytes, bytearray, memoryview, a uint8 array), not %s"
                              % (what, type(obj).__name__)) from None
    if view.itemsize != 1:
        raise errors.bad_type("%s has %s; symbols are bytes: give a uint8 array (numpy: .astype(numpy.uint8))"
                              % (what, _dtype_text(obj, view)))
    if not view.c_contiguous:
        raise errors.bad_value("%s is not contiguous (numpy: numpy.ascontiguousarray)" % what)
    if ndim == 2:
        if view.ndim != 2:
            raise errors.bad_value("%s must have 2 dimensions, one word per row (it has %d)" % (what, view.ndim))
        return view.cast("B").cast("B", list(view.shape or ())) if view.format != "B" else view
    if view.format != "B" or view.ndim != 1:
        view = view.cast("B")
    return view


class Input:
    """A read-only byte argument: what to pass for it, and its length.

    ``address`` is a bytes object, which ctypes passes as a pointer to its
    contents, or an int address.  bytes are passed as they are, writable
    buffers by address, other read-only buffers as a copy."""

    __slots__ = ("_keep", "address", "length")

    def __init__(self, obj: Any, what: str) -> None:
        if type(obj) is not bytes:
            view = byte_view(obj, what)
            if view.readonly or not view.nbytes:
                obj = bytes(view)
            else:
                self._keep = (ctypes.c_uint8 * view.nbytes).from_buffer(view)
                self.address = ctypes.addressof(self._keep)
                self.length = view.nbytes
                return
        self._keep = obj
        self.address = obj
        self.length = len(obj)

    def at(self, offset: int) -> int:
        """The int address of byte ``offset``."""
        base = self.address
        if type(base) is bytes:
            base = ctypes.cast(base, voidp).value or 0
        return base + offset


class InOut:
    """A byte argument the library writes into.

    A writable buffer is worked on in place and ``result`` is the object
    itself; a read-only one (bytes among them) is copied, ``copied`` is true
    and ``result`` returns the copy as new bytes."""

    __slots__ = ("_array", "_source", "copied", "address", "length")

    def __init__(self, obj: Any, what: str) -> None:
        view = byte_view(obj, what)
        self.length = view.nbytes
        self._source = obj
        self.copied = view.readonly
        self._array: ctypes.Array
        if self.copied:
            self._array = (ctypes.c_uint8 * self.length).from_buffer_copy(view)
        else:
            self._array = (ctypes.c_uint8 * self.length).from_buffer(view)
        self.address = ctypes.addressof(self._array)

    def result(self) -> Any:
        if self.copied:
            return bytes(self._array)
        return self._source


def require_length(actual: int, expected: int, what: str, needs: str = "the code needs") -> None:
    if actual != expected:
        raise errors.bad_value("%s has %d bytes, %s %d" % (what, actual, needs, expected))
