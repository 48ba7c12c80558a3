"""Loading of libzevdi and libzevdi_codec, their prototypes, and buffer access.

The libraries are looked for, in this order:

1. in the directories of ``ZEVDI_LIBRARY_PATH`` (``os.pathsep``-separated),
   which the build tree's tests set; a library missing there is an error,
   so that a test never runs against another copy;
2. in the library directory recorded by the install (``_paths.py``, written
   when the package is installed beside the libraries);
3. by the system loader, under the installed SONAME or the name that
   ``ctypes.util.find_library`` reports.
"""

import ctypes
import ctypes.util
import os

from . import errors

try:
    from . import _paths
except ImportError:  # the source tree: no install has recorded the libraries
    _paths = None

_HERE = os.path.dirname(os.path.abspath(__file__))


def _candidates(name):
    """File names under which library ``name`` may be found in a directory."""
    names = []
    if _paths is not None and name in _paths.SONAMES:
        names.append(_paths.SONAMES[name])
    names.append("lib%s.so" % name)
    return names


def _load(name):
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


# libzevdi first: libzevdi_codec's dependency on it then resolves to this copy.
core = _load("zevdi")
codec = _load("zevdi_codec")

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


def _prototype(library, name, argtypes, restype=Status):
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
RSIsCodeword = _prototype(codec, "zevcRSIsCodeword_8u", [voidp, voidp, voidp, intp])
InterleaverGetSize = _prototype(codec, "zevcInterleaverGetSize_8u", [ctypes.c_int, intp])
InterleaverInit = _prototype(codec, "zevcInterleaverInit_8u", [voidp, ctypes.c_int, voidp])
InterleaverGetGeometry = _prototype(codec, "zevcInterleaverGetGeometry_8u", [voidp, intp, intp])
StripeEncode = _prototype(codec, "zevcStripeEncode_8u", [voidp, voidp, ctypes.c_int, voidp])
StripeDecode = _prototype(codec, "zevcStripeDecode_8u",
                          [voidp, ctypes.c_int, voidp, ctypes.c_int, voidp, ctypes.POINTER(ByteRange), ctypes.c_int,
                           ctypes.POINTER(RSStripeReport)])


def status_text(status):
    """The library's fixed text for a status ("unknown status" for none)."""
    return StatusText(status).decode("ascii", "replace")


errors._status_text = status_text


def check(status, what):
    """Raises the exception of a failing status, naming the operation."""
    if status != 0:
        raise errors.from_status(status, what)


_ALIGNMENT = 16


class Block:
    """Caller memory for a context, aligned as malloc aligns and never moved.

    ``address`` is the aligned start; the block lives as long as this object.
    """

    __slots__ = ("_storage", "address")

    def __init__(self, size):
        self._storage = ctypes.create_string_buffer(size + _ALIGNMENT)
        start = ctypes.addressof(self._storage)
        self.address = start + (-start) % _ALIGNMENT


INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1


def int_array(values, what):
    """A C int array of the given integers; None for an empty sequence.

    Integers outside the C int range raise BadArgument, since ctypes would
    silently wrap them."""
    items = [int_argument(value, what) for value in values]
    if not items:
        return None, 0
    return (ctypes.c_int * len(items))(*items), len(items)


def int_argument(value, what):
    value = _index(value, what)
    if not INT32_MIN <= value <= INT32_MAX:
        raise errors.from_status(errors.STATUS_BAD_ARGUMENT, "%s: %d is not a C int" % (what, value))
    return value


def _index(value, what):
    try:
        return value.__index__()
    except AttributeError:
        raise TypeError("%s: an integer is required, not %s" % (what, type(value).__name__)) from None


def _byte_view(obj, what):
    """A flat, C-contiguous view of unsigned bytes over a buffer object."""
    try:
        view = memoryview(obj)
    except TypeError:
        raise TypeError("%s: a bytes-like object is required, not %s" % (what, type(obj).__name__)) from None
    if not view.c_contiguous:
        raise ValueError("%s: the buffer is not contiguous" % what)
    if view.format != "B" or view.ndim != 1:
        view = view.cast("B")
    return view


class Input:
    """A read-only byte argument: what to pass for it, and its length.

    ``address`` is a bytes object, which ctypes passes as a pointer to its
    contents, or an int address.  bytes are passed as they are, writable
    buffers by address, other read-only buffers as a copy."""

    __slots__ = ("_keep", "address", "length")

    def __init__(self, obj, what):
        if type(obj) is not bytes:
            view = _byte_view(obj, what)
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

    def at(self, offset):
        """The int address of byte ``offset``."""
        base = self.address
        if type(base) is bytes:
            base = ctypes.cast(base, voidp).value
        return base + offset


class InOut:
    """A byte argument the library writes into.

    A writable buffer is worked on in place and ``result`` is the object
    itself; a read-only one (bytes among them) is copied, and ``result``
    returns the copy as new bytes."""

    __slots__ = ("_array", "_source", "_copied", "address", "length")

    def __init__(self, obj, what):
        view = _byte_view(obj, what)
        self.length = view.nbytes
        self._source = obj
        self._copied = view.readonly
        if self._copied:
            self._array = (ctypes.c_uint8 * self.length).from_buffer_copy(view)
        else:
            self._array = (ctypes.c_uint8 * self.length).from_buffer(view)
        self.address = ctypes.addressof(self._array)

    def result(self):
        if self._copied:
            return bytes(self._array)
        return self._source

    def release(self):
        """Ends the export of the caller's buffer (a bytearray may resize again)."""
        self._array = None


def require_length(actual, expected, what):
    if actual != expected:
        raise ValueError("%s: %d bytes given, %d expected" % (what, actual, expected))
