# SPDX-License-Identifier: MIT
"""A short Reed-Solomon encoder in plain Python, as scripts write them.

It is the yardstick of bench.py and an independent reference for the tests:
the generator is g(x) = prod (x - a^(spacing * (fcr + i))), i < n - k, over
the field of a primitive polynomial (a = x), and the parity is the remainder
of data(x) * x^(n-k) by g(x), computed by the usual shift register.
Shortening needs nothing: leading zero data symbols leave the remainder as
it is.
"""


class PureEncoder:
    def __init__(self, n, k, polynomial=0x11D, first_root=0, spacing=1):
        m = polynomial.bit_length() - 1
        order = 1 << m
        self.n, self.k = n, k
        self.exp = [0] * (2 * order)
        self.log = [0] * order
        x = 1
        for i in range(order - 1):
            self.exp[i] = x
            self.log[x] = i
            x <<= 1
            if x & order:
                x ^= polynomial
        for i in range(order - 1, 2 * order):
            self.exp[i] = self.exp[i - (order - 1)]
        generator = [1]  # highest power first
        for i in range(n - k):
            root = self.exp[(spacing * (first_root + i)) % (order - 1)]
            generator = [a ^ self.mul(b, root) for a, b in zip(generator + [0], [0] + generator)]
        # Coefficients of x^(n-k-1) .. x^0 as logarithms, None for zero.
        self.generator_logs = [self.log[c] if c else None for c in generator[1:]]

    def mul(self, a, b):
        if a == 0 or b == 0:
            return 0
        return self.exp[self.log[a] + self.log[b]]

    def parity(self, data):
        exp, log, generator_logs = self.exp, self.log, self.generator_logs
        register = [0] * (self.n - self.k)
        for symbol in data:
            feedback = symbol ^ register[0]
            register = register[1:] + [0]
            if feedback:
                f = log[feedback]
                register = [r ^ exp[f + g] if g is not None else r for r, g in zip(register, generator_logs)]
        return bytes(register)
