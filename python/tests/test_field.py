# SPDX-License-Identifier: MIT
"""Field arithmetic of zevdi.Field against a plain-Python reference."""

import unittest

import zevdi

from .support import rng

# (polynomial, primitive element): primitive polynomials, and 0x11B, which is
# irreducible but not primitive (the element 2 has order 51).
FIELDS = [(0x3, 1), (0x7, 2), (0xB, 2), (0x13, 2), (0x25, 2), (0x43, 2), (0x89, 2), (0x11D, 2), (0x187, 2),
          (0x11B, 3)]


class ReferenceField:
    """GF(2^m) by shift-and-add multiplication modulo the polynomial."""

    def __init__(self, polynomial, generator):
        self.polynomial = polynomial
        self.m = polynomial.bit_length() - 1
        self.order = 1 << self.m
        self.generator = generator

    def mul(self, a, b):
        product = 0
        while b:
            if b & 1:
                product ^= a
            b >>= 1
            a <<= 1
            if a & self.order:
                a ^= self.polynomial
        return product

    def pow(self, a, power):
        if a == 0:
            return 0
        power %= self.order - 1
        result = 1
        for _ in range(power):
            result = self.mul(result, a)
        return result

    def inv(self, a):
        return next(b for b in range(1, self.order) if self.mul(a, b) == 1)


class FieldArithmetic(unittest.TestCase):
    def test_products_and_quotients_of_all_pairs(self):
        for polynomial, generator in FIELDS:
            gf, ref = zevdi.Field(polynomial), ReferenceField(polynomial, generator)
            inverses = [None] + [ref.inv(b) for b in range(1, gf.order)]
            for a in range(gf.order):
                for b in range(gf.order):
                    expected = ref.mul(a, b)
                    self.assertEqual(gf.mul(a, b), expected, (hex(polynomial), a, b))
                    self.assertEqual(gf.add(a, b), a ^ b)
                    if b:
                        self.assertEqual(gf.div(a, b), ref.mul(a, inverses[b]), (hex(polynomial), a, b))

    def test_inverse_negation_powers_and_logarithms(self):
        random = rng(16)
        for polynomial, generator in FIELDS:
            gf, ref = zevdi.Field(polynomial), ReferenceField(polynomial, generator)
            self.assertEqual(gf.primitive_element, generator, hex(polynomial))
            power_of_g = 1
            for i in range(gf.order - 1):
                self.assertEqual(gf.exp(i), power_of_g, (hex(polynomial), i))
                self.assertEqual(gf.log(power_of_g), i, (hex(polynomial), i))
                power_of_g = ref.mul(power_of_g, generator)
            for a in range(1, gf.order):
                self.assertEqual(gf.inv(a), ref.inv(a))
                self.assertEqual(gf.neg(a), a)
            for _ in range(200):
                a = random.randrange(gf.order)
                power = random.choice([random.randrange(-600, 600), random.randrange(-2 ** 31, 2 ** 31),
                                       random.randrange(-2 ** 70, 2 ** 70)])
                self.assertEqual(gf.pow(a, power), ref.pow(a, power), ("seed 16", hex(polynomial), a, power))
                self.assertEqual(gf.exp(power), ref.pow(generator, power), ("seed 16", hex(polynomial), power))

    def test_refusals_raise_the_status(self):
        gf16 = zevdi.Field(0x13)
        cases = [
            (lambda: gf16.mul(16, 1), zevdi.OutOfRange, -7),
            (lambda: gf16.add(1, 255), zevdi.OutOfRange, -7),
            (lambda: gf16.mul(256, 1), zevdi.OutOfRange, -7),
            (lambda: gf16.div(3, 0), zevdi.DivideByZero, -10),
            (lambda: gf16.inv(0), zevdi.DivideByZero, -10),
            (lambda: gf16.log(0), zevdi.BadArgument, -5),
            (lambda: zevdi.Field(0x101), zevdi.BadArgument, -5),  # x^8 + 1 = (x + 1)^8
            (lambda: zevdi.Field(0x1), zevdi.OutOfRange, -7),
            (lambda: zevdi.Field(0x211), zevdi.OutOfRange, -7),
        ]
        for call, kind, status in cases:
            with self.assertRaises(kind) as caught:
                call()
            self.assertEqual(caught.exception.status, status)
            self.assertIsInstance(caught.exception, zevdi.ZevdiError)
            self.assertEqual(caught.exception.text, zevdi.status_text(status))
            self.assertEqual(caught.exception.name, zevdi.errors.STATUS_NAMES[status])
        self.assertTrue(issubclass(zevdi.DivideByZero, ZeroDivisionError))
        self.assertTrue(issubclass(zevdi.OutOfRange, ValueError))

    def test_status_texts_are_distinct_and_unknown_values_named_so(self):
        statuses = [0, -4, -5, -6, -7, -8, -10, -11, -17, -32, -40]
        texts = [zevdi.status_text(status) for status in statuses]
        self.assertEqual(len(set(texts)), len(texts), texts)
        self.assertEqual(zevdi.status_text(-1000), "unknown status")


class Elements(unittest.TestCase):
    def test_operators_follow_the_field(self):
        gf, ref = zevdi.Field(0x11D), ReferenceField(0x11D, 2)
        random = rng(1611)
        for _ in range(300):
            a, b = random.randrange(256), random.randrange(1, 256)
            x, y = gf(a), gf(b)
            self.assertEqual(int(x * y), ref.mul(a, b))
            self.assertEqual(x + y, a ^ b)
            self.assertEqual(x - y, a ^ b)
            self.assertEqual((x / y) * y, x)
            self.assertEqual(a * y, x * b)  # ints are taken as elements of the field
            self.assertEqual(a / y, x / b)
            self.assertEqual(-x, x)
            self.assertEqual(y.inverse() * y, 1)
            self.assertEqual(y ** -1, y.inverse())
            self.assertEqual(gf(2) ** y.log(), y)
        self.assertEqual(bytes([gf(7), gf(200)]), b"\x07\xc8")
        self.assertEqual(len({gf(5), gf(5), zevdi.Field(0x11D)(5)}), 1)
        self.assertFalse(gf(0))
        self.assertEqual(list(zevdi.Field(0x7)), [0, 1, 2, 3])

    def test_mixing_fields_or_leaving_them_is_refused(self):
        gf, other = zevdi.Field(0x11D), zevdi.Field(0x187)
        with self.assertRaises(ValueError):
            gf(3) * other(3)
        self.assertNotEqual(gf(3), other(3))
        with self.assertRaises(ZeroDivisionError):
            gf(3) / 0
        with self.assertRaises(zevdi.OutOfRange):
            zevdi.Field(0x13)(16)
        with self.assertRaises(zevdi.OutOfRange):
            zevdi.Field(0x13)(3) * 16
        with self.assertRaises(TypeError):
            gf(3) * 1.5

    def test_field_of_a_code_is_that_field(self):
        code = zevdi.Code(255, 223, polynomial=0x187, first_root=112, spacing=11)
        gf = code.field
        self.assertEqual(gf, zevdi.Field(0x187))
        ref = ReferenceField(0x187, 2)
        self.assertEqual([gf.mul(0x80, b) for b in range(256)], [ref.mul(0x80, b) for b in range(256)])
        del code
        self.assertEqual(gf.mul(3, 7), ref.mul(3, 7))  # the field keeps its code alive


if __name__ == "__main__":
    unittest.main()
