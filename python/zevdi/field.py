# SPDX-License-Identifier: MIT
"""Fields GF(2^m), 1 <= m <= 8, and their elements, over libzevdi."""

from __future__ import annotations

import ctypes
from typing import Any, Callable, Iterator, Optional, Union

from . import _native as native
from . import errors


class _Hex(int):
    """An int shown in hexadecimal, as field polynomials are read."""

    def __repr__(self) -> str:
        return "%#x" % self


def _polynomial(value: Any, what: str) -> int:
    """A field polynomial argument: an int whose bit i is the coefficient of x^i."""
    value = native.integer(value, what + ": polynomial")
    if value < 0:
        raise errors.bad_value("%s: the polynomial must not be negative (got %d)" % (what, value))
    return value


def reducible_text(what: str, polynomial: int) -> str:
    m = polynomial.bit_length() - 1
    if not 1 <= m <= 8:
        return "%s: polynomial %#x has degree %d; a field GF(2^m) needs degree m in 1..8" % (what, polynomial, m)
    return "%s: polynomial %#x is reducible over GF(2), so it makes no field" % (what, polynomial)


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

    A field is read-only once built and may be shared between threads; it
    pickles as its polynomial, and fields of equal polynomials are equal.
    """

    __slots__ = ("m", "order", "polynomial", "_block", "_owner", "_address", "__weakref__")

    def __init__(self, polynomial: int) -> None:
        polynomial = _polynomial(polynomial, "Field")
        what = "Field(%#x)" % polynomial
        m = polynomial.bit_length() - 1
        if not 1 <= m <= 8:
            raise errors.out_of_range(reducible_text(what, polynomial))
        size = ctypes.c_int()
        native.check(native.GFGetSize(m, ctypes.byref(size)), what)
        self._block: Optional[native.Block] = native.Block(size.value)
        coefficients = (ctypes.c_uint8 * (m + 1))(*((polynomial >> i) & 1 for i in range(m + 1)))
        native.check(native.GFInit(m, coefficients, self._block.address), reducible_text(what, polynomial))
        self._address = self._block.address
        self._owner: Any = None
        self.m = m
        self.order = 1 << m
        self.polynomial = _Hex(polynomial)

    @classmethod
    def _of_context(cls, address: int, polynomial: int, owner: Any) -> "Field":
        """The field context at ``address``, kept alive by ``owner``."""
        field = cls.__new__(cls)
        field._block = None
        field._owner = owner
        field._address = address
        field.m = polynomial.bit_length() - 1
        field.order = 1 << field.m
        field.polynomial = _Hex(polynomial)
        return field

    def __repr__(self) -> str:
        return "Field(%#x)" % self.polynomial

    def __reduce__(self) -> Any:
        return Field, (int(self.polynomial),)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Field):
            return NotImplemented
        return self.polynomial == other.polynomial

    def __hash__(self) -> int:
        return hash(("zevdi.Field", int(self.polynomial)))

    def __call__(self, value: int) -> "Element":
        """The element ``value`` (an int below the order) of this field."""
        return Element(self, value)

    def __iter__(self) -> Iterator["Element"]:
        """All elements, 0 to order - 1."""
        return (Element(self, value) for value in range(self.order))

    def __len__(self) -> int:
        return self.order

    def _symbol(self, value: Any, what: str) -> int:
        """An element argument as an int below the order."""
        value = native.integer(value, what)
        if not 0 <= value < self.order:
            raise errors.out_of_range("%s: %d is not an element of GF(%d) (0..%d)"
                                      % (what, value, self.order, self.order - 1))
        return value

    def _binary(self, function: Callable[..., int], name: str, a: int, b: int) -> int:
        a, b = self._symbol(a, name + ": a"), self._symbol(b, name + ": b")
        result = ctypes.c_uint8()
        native.check(function(a, b, ctypes.byref(result), self._address), "%s: division by zero" % name)
        return result.value

    def _unary(self, function: Callable[..., int], name: str, a: int, failure: str) -> int:
        a = self._symbol(a, name + ": a")
        result = ctypes.c_uint8()
        native.check(function(a, ctypes.byref(result), self._address), "%s: %s" % (name, failure))
        return result.value

    def add(self, a: int, b: int) -> int:
        """a + b, which is a XOR b."""
        return self._binary(native.GFAdd, "add", a, b)

    def sub(self, a: int, b: int) -> int:
        """a - b, the same as a + b in characteristic 2."""
        return self._binary(native.GFSub, "sub", a, b)

    def mul(self, a: int, b: int) -> int:
        """a * b."""
        return self._binary(native.GFMul, "mul", a, b)

    def div(self, a: int, b: int) -> int:
        """a / b; DivideByZero (a ZeroDivisionError) for b = 0."""
        return self._binary(native.GFDiv, "div", a, b)

    def inv(self, a: int) -> int:
        """1 / a; DivideByZero for a = 0."""
        return self._unary(native.GFInv, "inv", a, "0 has no inverse")

    def neg(self, a: int) -> int:
        """-a, which is a itself."""
        return self._unary(native.GFNeg, "neg", a, "refused")

    def pow(self, a: int, power: int) -> int:
        """a ** power for any integer power; 0 ** power is 0, a ** 0 is 1 otherwise.

        The multiplicative group has order 2^m - 1, so a power beyond the C
        int range is first reduced modulo it, which leaves the result as it is."""
        power = native.integer(power, "pow: power")
        if not native.INT32_MIN <= power <= native.INT32_MAX:
            power %= self.order - 1
        a = self._symbol(a, "pow: a")
        result = ctypes.c_uint8()
        native.check(native.GFPow(a, power, ctypes.byref(result), self._address), "pow: refused")
        return result.value

    def exp(self, power: int) -> int:
        """g ** power for the primitive element g and any integer power."""
        power = native.integer(power, "exp: power") % (self.order - 1)
        result = ctypes.c_uint8()
        native.check(native.GFExpAlpha(power, ctypes.byref(result), self._address), "exp: refused")
        return result.value

    def log(self, a: int) -> int:
        """The discrete logarithm of a to the base g, in 0..order - 2; BadArgument for 0."""
        return self._unary(native.GFLogAlpha, "log", a, "0 has no logarithm")

    @property
    def primitive_element(self) -> int:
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

    def __init__(self, field: Field, value: int) -> None:
        if not isinstance(field, Field):
            raise errors.bad_type("Element: field must be a zevdi.Field, not %s" % type(field).__name__)
        value = native.integer(value, "Element: value")
        if not 0 <= value < field.order:
            raise errors.out_of_range("Element: %d is not below the order %d" % (value, field.order))
        self.field = field
        self.value = value

    def _operand(self, other: Union["Element", int]) -> int:
        if isinstance(other, Element):
            if other.field != self.field:
                raise errors.bad_value("elements of different fields: %r and %r" % (self.field, other.field))
            return other.value
        return native.integer(other, "Element operand")

    def _make(self, value: int) -> "Element":
        element = Element.__new__(Element)
        element.field = self.field
        element.value = value
        return element

    def _combine(self, other: Any, method: Callable[[int, int], int], reflected: bool = False) -> Any:
        try:
            value = self._operand(other)
        except errors.BadType:
            return NotImplemented
        if reflected:
            return self._make(method(value, self.value))
        return self._make(method(self.value, value))

    def __add__(self, other: Union["Element", int]) -> "Element":
        return self._combine(other, self.field.add)

    def __radd__(self, other: int) -> "Element":
        return self._combine(other, self.field.add, True)

    def __sub__(self, other: Union["Element", int]) -> "Element":
        return self._combine(other, self.field.sub)

    def __rsub__(self, other: int) -> "Element":
        return self._combine(other, self.field.sub, True)

    def __mul__(self, other: Union["Element", int]) -> "Element":
        return self._combine(other, self.field.mul)

    def __rmul__(self, other: int) -> "Element":
        return self._combine(other, self.field.mul, True)

    def __truediv__(self, other: Union["Element", int]) -> "Element":
        return self._combine(other, self.field.div)

    def __rtruediv__(self, other: int) -> "Element":
        return self._combine(other, self.field.div, True)

    def __pow__(self, power: int) -> "Element":
        if isinstance(power, Element):
            return NotImplemented
        return self._make(self.field.pow(self.value, power))

    def __neg__(self) -> "Element":
        return self._make(self.field.neg(self.value))

    def __pos__(self) -> "Element":
        return self

    def inverse(self) -> "Element":
        """1 / self; DivideByZero for the zero element."""
        return self._make(self.field.inv(self.value))

    def log(self) -> int:
        """The discrete logarithm to the base of the field's primitive element."""
        return self.field.log(self.value)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Element):
            return self.field == other.field and self.value == other.value
        if isinstance(other, int):
            return self.value == other
        return NotImplemented

    def __hash__(self) -> int:
        return hash(self.value)

    def __bool__(self) -> bool:
        return self.value != 0

    def __int__(self) -> int:
        return self.value

    def __index__(self) -> int:
        return self.value

    def __reduce__(self) -> Any:
        return Element, (self.field, self.value)

    def __repr__(self) -> str:
        return "Element(%#04x, %r)" % (self.value, self.field)

