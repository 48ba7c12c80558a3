#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora: for each target a handful of inputs that open its
main paths, a chosen prefix followed by bytes from a fixed random stream."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def tail(seed, length):
    stream = random.Random(seed)
    return bytes(stream.randrange(256) for _ in range(length))


# Decoders: m - 2, field polynomial index, k - 1, root byte, mode byte.
# Mode: bits 0-1 word kind, 2-4 list kind, 0x20 list in the buffer,
# 0x40 erased symbols above the field, 0x80 a refused call.
DECODERS = {
    "rs255_223_errors_erasures": bytes([6, 0, 222, 0, 0x00]),
    "rs7_3_list_in_buffer": bytes([1, 0, 2, 0, 0x20]),
    "rs15_9_nonprimitive_field_repeated": bytes([2, 2, 8, 3, 0x14]),
    "rs255_239_null_list": bytes([6, 5, 238, 7, 0x10]),
    "rs31_21_refused_call": bytes([3, 1, 20, 2, 0x80]),
    "rs63_33_random_word": bytes([4, 0, 32, 9, 0x03]),
    "rs127_100_erased_above_field": bytes([5, 3, 99, 4, 0x41]),
    "rs15_11_bad_list": bytes([2, 0, 10, 0, 0x18]),
}

# Polynomials: m - 1 and field polynomial index of the first field, then
# the second field or the same one, then capacities, layout and operations.
POLY = {
    "gf256_same_field": bytes([7, 0, 1]),
    "gf16_and_gf256": bytes([3, 1, 0, 7, 2]),
    "gf8_nested": bytes([2, 0, 1]),
    "gf2": bytes([0, 1, 1]),
    "gf64_large": bytes([5, 0, 1, 1, 200, 1, 150, 1, 250, 0, 20]),
}

# Field construction (first byte odd): m + 1, null selector, raw selector,
# the polynomial bytes, then element operations.  GF(2) tests (first byte
# even): m - 1, field polynomial index, declaration, misuse, coefficients.
FIELD = {
    "gf256_field": bytes([1, 9, 5, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1]),
    "gf16_reducible": bytes([1, 5, 5, 1, 1, 0, 1, 0, 1]),
    "gf2_field": bytes([1, 2, 5, 1, 1, 1]),
    "test_degree20": bytes([0, 0, 0, 0, 5]) + bytes([1, 0, 0, 1] + [0] * 16 + [1]),
    "test_gf4_declared": bytes([0, 1, 0, 1, 5, 1, 1, 1]),
    "test_gf256_random": bytes([0, 7, 0, 4, 5]),
}


def write(target, seeds, tail_length):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, prefix in sorted(seeds.items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(prefix + tail(f"{target}/{name}", tail_length(name)))


# Codec: m - 2, field polynomial index, n - 2, k - 1, first root, spacing - 1,
# flags, data length - 1.  Flags: 0x01 dual basis, 0x02 one buffer, 0x04
# damage beyond the radius, 0x08 erased symbols above the field.
CODEC = {
    "dvbt_short_word": bytes([6, 1, 202, 187, 0, 0, 0x02, 99]),
    "ccsds_dual_full": bytes([6, 14, 253, 222, 112, 10, 0x01, 222]),
    "qr_beyond_radius": bytes([6, 1, 24, 15, 0, 0, 0x06, 15]),
    "gf16_spaced_erased_above_field": bytes([2, 0, 10, 5, 3, 6, 0x0C, 1]),
    "gf8_spaced_shortest": bytes([1, 0, 4, 2, 1, 2, 0x04, 0]),
    "ccsds_dual_shortened_beyond": bytes([6, 14, 98, 67, 112, 10, 0x07, 30]),
}

# Shards: k - 1 (of 48), m - 1 (of 24), matrix (0 ISA-L Vandermonde,
# 1 ISA-L Cauchy, 2 systematic Vandermonde, 3 RSCode_8u, 4 custom), length - 1
# (two bytes), then coefficients, first root, data and the pattern.
SHARDS = {
    "isal_vandermonde_10_6": bytes([9, 5, 0, 0, 99]),
    "cauchy_4_2": bytes([3, 1, 1, 0, 63]),
    "systematic_17_3": bytes([16, 2, 2, 0, 200]),
    "rs_code_32_8": bytes([31, 7, 3, 1, 10]),
    "custom_5_5": bytes([4, 4, 4, 0, 16]),
    "one_byte_shards": bytes([7, 3, 1, 0, 0]),
}


def file_table(entries):
    """A tree's file table: (name, size) entries with fixed mode, times and hash."""
    out = b""
    for name, size in entries:
        encoded = name.encode()
        out += len(encoded).to_bytes(4, "little") + encoded + size.to_bytes(8, "little")
        out += (0o644).to_bytes(4, "little") + bytes(4) + (1700000000).to_bytes(8, "little")
        out += bytes(4) + (1700000000).to_bytes(8, "little") + tail(name, 16)
    return out


# File tables: the header's claim (bit 0: one file more, bit 1: one byte
# less), then the table.
FILE_TABLE = {
    "three_files": bytes([0]) + file_table([("a", 10), ("b/c", 0), ("b/d", 5000)]),
    "deep_names": bytes([0]) + file_table([("x/y/z/" + "n" * 200, 1), ("x/y/zz", 2)]),
    "one_more_claimed": bytes([1]) + file_table([("only", 7)]),
    "dot_dot": bytes([0]) + file_table([("../up", 1)]),
    "file_and_directory": bytes([0]) + file_table([("a", 1), ("a.txt", 1), ("a/b", 1)]),
    "twice": bytes([0]) + file_table([("same", 1), ("same", 1)]),
}

# The GF(2) tests read every remaining byte as a coefficient: their seeds
# get a random tail only where it is the polynomial.
write("decoders", DECODERS, lambda name: 400)
write("codec", CODEC, lambda name: 700)
write("shards", SHARDS, lambda name: 1500)
write("poly", POLY, lambda name: 400)
write("file_table", FILE_TABLE, lambda name: 0)
write("field", FIELD, lambda name: 0 if name.startswith("test_degree") or name.endswith("declared") else 40)
