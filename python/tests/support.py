# SPDX-License-Identifier: MIT
"""Shared helpers of the Python tests: seeded randomness and oracles."""

import ctypes
import ctypes.util
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from pure_rs import PureEncoder  # noqa: E402  (the plain-Python reference beside the benchmark)

__all__ = ["PureEncoder", "corrupt", "libfec", "rng"]


def rng(seed):
    """A random generator for a test; the seed goes into every failure message."""
    return random.Random(seed)


def corrupt(rng, word, positions, bound=256):
    """Changes the symbols of a bytearray at the given positions to other
    values below bound; returns the positions sorted."""
    for position in positions:
        word[position] ^= rng.randrange(1, bound)
    return sorted(positions)


class Libfec:
    """libfec (Debian's libfec-dev) by ctypes, as an oracle; None attributes when absent."""

    def __init__(self):
        name = ctypes.util.find_library("fec")
        self.library = ctypes.CDLL(name) if name else None
        if self.library is None:
            return
        lib = self.library
        lib.init_rs_char.restype = ctypes.c_void_p
        lib.init_rs_char.argtypes = [ctypes.c_int] * 6
        lib.encode_rs_char.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        lib.free_rs_char.argtypes = [ctypes.c_void_p]
        lib.encode_rs_ccsds.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
        lib.encode_rs_8.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]

    def parity(self, m, polynomial, first_root, spacing, n, k, data):
        """Parity by init_rs_char with pad for the shortening."""
        nroots = n - k
        handle = self.library.init_rs_char(m, polynomial, first_root, spacing, nroots, (1 << m) - 1 - n)
        if not handle:
            raise ValueError("libfec refused the code")
        try:
            parity = (ctypes.c_uint8 * nroots)()
            self.library.encode_rs_char(handle, bytes(data), parity)
            return bytes(parity)
        finally:
            self.library.free_rs_char(handle)

    def ccsds_parity(self, data, dual_basis=True):
        """Parity of the CCSDS code, shortened by 223 - len(data)."""
        parity = (ctypes.c_uint8 * 32)()
        encode = self.library.encode_rs_ccsds if dual_basis else self.library.encode_rs_8
        encode(bytes(data), parity, 223 - len(data))
        return bytes(parity)


libfec = Libfec()
