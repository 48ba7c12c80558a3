"""Fields GF(2^m), 1 <= m <= 8, and their elements, over libzevdi."""

import ctypes

from . import _native as native
from . import errors


def _symbol(value, what):
    """An element argument as the C byte it is passed as.

    Values beyond a byte are refused here with OutOfRange, since ctypes would
    silently wrap them; the library refuses those not below the order."""
    value = native._index(value, what)
    if not 0 <= value <= 0xFF:
        raise errors.from_status(errors.STATUS_OUT_OF_RANGE, "%s: %d is not a field element" % (what, value))
    return value


class Field:
    """The field GF(2^m) defined by a field polynomial.

    ``polynomial`` is an int whose bit i is the coefficient of x^i, of degree
    m in 1..8 (0x11D is x^8 + x^4 + x^3 + x^2 + 1).  It must be irreducible
    over GF(2); when it is not primitive, the primitive element is the
    smallest element that generates the multiplicative group.

    Elements are ints below ``order`` = 2^m.  The methods take and return
    ints; calling the field makes an Element, which has the arithmetic
    operators::

        >>> gf = Field(0x11D)
        >>> gf.mul(2, 0x80)
        29
        >>> a = gf(2)
        >>> a ** 8, a / gf(0x80), a ** -1
        (Element(0x1d, Field(0x11d)), Element(0x36, Field(0x11d)), Element(0x8e, Field(0x11d)))

    A field is read-only once built and may be shared between threads.
    """

    __slots__ = ("m", "order", "polynomial", "_block", "_owner", "_address", "__weakref__")

    def __init__(self, polynomial):
        polynomial = native._index(polynomial, "Field")
        if polynomial < 0:
            raise ValueError("Field: the polynomial must not be negative")
        m = polynomial.bit_length() - 1
        if not 1 <= m <= 8:
            raise errors.from_status(errors.STATUS_OUT_OF_RANGE,
                                     "Field(%#x): degree %d outside 1..8" % (polynomial, m))
        size = ctypes.c_int()
        native.check(native.GFGetSize(m, ctypes.byref(size)), "zevsGFGetSize_8u")
        self._block = native.Block(size.value)
        coefficients = (ctypes.c_uint8 * (m + 1))(*((polynomial >> i) & 1 for i in range(m + 1)))
        native.check(native.GFInit(m, coefficients, self._block.address), "Field(%#x)" % polynomial)
        self._address = self._block.address
        self._owner = None
        self.m = m
        self.order = 1 << m
        self.polynomial = polynomial

    @classmethod
    def _of_context(cls, address, polynomial, owner):
        """The field context at ``address``, kept alive by ``owner``."""
        field = cls.__new__(cls)
        field._block = None
        field._owner = owner
        field._address = address
        field.m = polynomial.bit_length() - 1
        field.order = 1 << field.m
        field.polynomial = polynomial
        return field

    def __repr__(self):
        return "Field(%#x)" % self.polynomial

    def __eq__(self, other):
        if not isinstance(other, Field):
            return NotImplemented
        return self.polynomial == other.polynomial

    def __hash__(self):
        return hash(("zevdi.Field", self.polynomial))

    def __call__(self, value):
        """The element ``value`` (an int below the order) of this field."""
        return Element(self, value)

    def __iter__(self):
        """All elements, 0 to order - 1."""
        return (Element(self, value) for value in range(self.order))

    def __len__(self):
        return self.order

    def _binary(self, function, name, a, b):
        result = ctypes.c_uint8()
        native.check(function(_symbol(a, name), _symbol(b, name), ctypes.byref(result), self._address), name)
        return result.value

    def _unary(self, function, name, a):
        result = ctypes.c_uint8()
        native.check(function(_symbol(a, name), ctypes.byref(result), self._address), name)
        return result.value

    def add(self, a, b):
        """a + b, which is a XOR b."""
        return self._binary(native.GFAdd, "zevsGFAdd_8u", a, b)

    def sub(self, a, b):
        """a - b, the same as a + b in characteristic 2."""
        return self._binary(native.GFSub, "zevsGFSub_8u", a, b)

    def mul(self, a, b):
        """a * b."""
        return self._binary(native.GFMul, "zevsGFMul_8u", a, b)

    def div(self, a, b):
        """a / b; DivideByZero (a ZeroDivisionError) for b = 0."""
        return self._binary(native.GFDiv, "zevsGFDiv_8u", a, b)

    def inv(self, a):
        """1 / a; DivideByZero for a = 0."""
        return self._unary(native.GFInv, "zevsGFInv_8u", a)

    def neg(self, a):
        """-a, which is a itself."""
        return self._unary(native.GFNeg, "zevsGFNeg_8u", a)

    def pow(self, a, power):
        """a ** power for any integer power; 0 ** power is 0, a ** 0 is 1 otherwise.

        The multiplicative group has order 2^m - 1, so a power beyond the C
        int range is first reduced modulo it, which leaves the result as it is."""
        power = native._index(power, "zevsGFPow_8u")
        if not native.INT32_MIN <= power <= native.INT32_MAX:
            power %= self.order - 1
        result = ctypes.c_uint8()
        native.check(native.GFPow(_symbol(a, "zevsGFPow_8u"), power, ctypes.byref(result), self._address),
                     "zevsGFPow_8u")
        return result.value

    def exp(self, power):
        """g ** power for the primitive element g and any integer power."""
        power = native._index(power, "zevsGFExpAlpha_8u") % (self.order - 1)
        return self._unary(native.GFExpAlpha, "zevsGFExpAlpha_8u", power)

    def log(self, a):
        """The discrete logarithm of a to the base g, in 0..order - 2; BadArgument for 0."""
        return self._unary(native.GFLogAlpha, "zevsGFLogAlpha_8u", a)

    @property
    def primitive_element(self):
        """The generator g of the multiplicative group (2 when the polynomial is primitive)."""
        return self.exp(1)


class Element:
    """An element of a Field, with the field's arithmetic as operators.

    ``+ - * /`` combine elements of equal fields, or an element and an int
    (taken as an element of the same field); ``**`` takes any integer power;
    ``int(e)`` and ``e.value`` give the int.  An element compares equal to
    the elements of an equal field with the same value, and to that int.
    Elements are immutable and may serve as indices (``bytes([e])``)."""

    __slots__ = ("field", "value")

    def __init__(self, field, value):
        value = _symbol(value, "Element")
        if value >= field.order:
            raise errors.from_status(errors.STATUS_OUT_OF_RANGE,
                                     "Element: %d is not below the order %d" % (value, field.order))
        self.field = field
        self.value = value

    def _operand(self, other):
        if isinstance(other, Element):
            if other.field != self.field:
                raise ValueError("elements of different fields: %r and %r" % (self.field, other.field))
            return other.value
        return native._index(other, "Element")

    def _make(self, value):
        element = Element.__new__(Element)
        element.field = self.field
        element.value = value
        return element

    def _combine(self, other, method, reflected=False):
        try:
            value = self._operand(other)
        except TypeError:
            return NotImplemented
        if reflected:
            return self._make(method(value, self.value))
        return self._make(method(self.value, value))

    def __add__(self, other):
        return self._combine(other, self.field.add)

    def __radd__(self, other):
        return self._combine(other, self.field.add, True)

    def __sub__(self, other):
        return self._combine(other, self.field.sub)

    def __rsub__(self, other):
        return self._combine(other, self.field.sub, True)

    def __mul__(self, other):
        return self._combine(other, self.field.mul)

    def __rmul__(self, other):
        return self._combine(other, self.field.mul, True)

    def __truediv__(self, other):
        return self._combine(other, self.field.div)

    def __rtruediv__(self, other):
        return self._combine(other, self.field.div, True)

    def __pow__(self, power):
        if isinstance(power, Element):
            return NotImplemented
        return self._make(self.field.pow(self.value, power))

    def __neg__(self):
        return self._make(self.field.neg(self.value))

    def __pos__(self):
        return self

    def inverse(self):
        """1 / self; DivideByZero for the zero element."""
        return self._make(self.field.inv(self.value))

    def log(self):
        """The discrete logarithm to the base of the field's primitive element."""
        return self.field.log(self.value)

    def __eq__(self, other):
        if isinstance(other, Element):
            return self.field == other.field and self.value == other.value
        if isinstance(other, int):
            return self.value == other
        return NotImplemented

    def __hash__(self):
        return hash(self.value)

    def __bool__(self):
        return self.value != 0

    def __int__(self):
        return self.value

    def __index__(self):
        return self.value

    def __repr__(self):
        return "Element(%#04x, %r)" % (self.value, self.field)
