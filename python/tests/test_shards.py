# SPDX-License-Identifier: MIT
"""zevdi.Shards: parity against a plain-Python product over the published
matrices, every pattern of lost shards, parts and updates, refused calls,
numpy arrays, threads splitting the length, split and join, and the
storage example."""

import contextlib
import io
import os
import pickle
import re
import runpy
import unittest
from concurrent.futures import ThreadPoolExecutor

import zevdi

from .support import rng

try:
    import numpy
except ImportError:
    numpy = None

TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EXAMPLE = os.path.join(TREE, "examples", "shards_storage.py")
RECIPE = os.path.join(TREE, "docs", "shards.md")


def gf_tables():
    exp, log = [0] * 512, [0] * 256
    value = 1
    for i in range(255):
        exp[i] = exp[i + 255] = value
        log[value] = i
        value <<= 1
        if value & 0x100:
            value ^= 0x11D
    return exp, log


EXP, LOG = gf_tables()


def mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def inverse(a):
    return EXP[255 - LOG[a]]


def plain_parity(matrix, k, m, data):
    """Parity shard i, byte by byte: the sum of c_ij data_j."""
    parity = []
    for i in range(m):
        row = bytearray(len(data[0]))
        for j in range(k):
            c = matrix[k * i + j]
            for b, byte in enumerate(data[j]):
                row[b] ^= mul(c, byte)
        parity.append(bytes(row))
    return parity


def random_shards(random, count, length):
    return [random.getrandbits(8 * length).to_bytes(length, "little") for _ in range(count)]


class Parity(unittest.TestCase):
    def test_each_matrix_gives_the_parity_of_its_coefficients(self):
        k, m = 5, 3
        random = rng(53)
        data = random_shards(random, k, 40)
        isal_vandermonde = bytes(EXP[(i * j) % 255] for i in range(m) for j in range(k))
        isal_cauchy = bytes(inverse((k + i) ^ j) for i in range(m) for j in range(k))
        custom = bytes(random.randrange(256) for _ in range(m * k))
        for matrix, expected in (("isal_vandermonde", isal_vandermonde), ("isal_cauchy", isal_cauchy),
                                 (custom, custom), ([list(custom[k * i:k * i + k]) for i in range(m)], custom)):
            with self.subTest(matrix=matrix):
                shards = zevdi.Shards(k, m, matrix=matrix)
                self.assertEqual(shards.coefficients, expected)
                self.assertEqual([bytes(p) for p in shards.encode(data)], plain_parity(expected, k, m, data),
                                 "seed 53")
        # The systematic Vandermonde: the top of its (k + m) x k matrix is
        # the identity, so any k shards rebuild the rest; its parity is that
        # of its coefficients.
        shards = zevdi.Shards(k, m)
        self.assertEqual([bytes(p) for p in shards.encode(data)], plain_parity(shards.coefficients, k, m, data))

    def test_the_codes_matrix_makes_every_byte_column_a_codeword(self):
        code = zevdi.Code(14, 10, first_root=1)
        shards = zevdi.Shards(10, 4, matrix=code)
        data = random_shards(rng(14), 10, 33)
        parity = shards.encode(data)
        for b in range(33):
            word = bytes(shard[b] for shard in data) + bytes(shard[b] for shard in parity)
            self.assertTrue(code.is_codeword(word), ("byte", b, "seed 14"))


class Reconstruction(unittest.TestCase):
    def test_every_pattern_of_lost_shards_is_rebuilt(self):
        shards = zevdi.Shards(4, 2, matrix="isal_cauchy")
        data = random_shards(rng(42), 4, 25)
        sent = data + [bytes(p) for p in shards.encode(data)]
        patterns = [(a,) for a in range(6)] + [(a, b) for a in range(6) for b in range(a + 1, 6)]
        for lost in patterns:
            with self.subTest(lost=lost):
                stored = [None if i in lost else shard for i, shard in enumerate(sent)]
                self.assertIs(shards.reconstruct(stored), stored)
                self.assertEqual([bytes(s) for s in stored], sent)
                # Only the one wanted: the other lost shard stays None.
                stored = [None if i in lost else shard for i, shard in enumerate(sent)]
                shards.reconstruct(stored, wanted=[lost[0]])
                self.assertEqual(bytes(stored[lost[0]]), sent[lost[0]])
                self.assertEqual([i for i, s in enumerate(stored) if s is None], list(lost[1:]))

    def test_a_plan_rebuilds_in_place_into_given_buffers(self):
        shards = zevdi.Shards(6, 3)
        plan = shards.plan([0, 7], wanted=[7])
        self.assertEqual((plan.missing, plan.wanted), ((0, 7), (7,)))
        for seed in (1, 2):
            data = random_shards(rng(seed), 6, 17 * seed)
            sent = data + [bytes(p) for p in shards.encode(data)]
            stored = [bytearray(s) for s in sent]
            stored[7][:] = bytes(len(stored[7]))
            stored[0] = None
            plan.reconstruct(stored)
            self.assertEqual(bytes(stored[7]), sent[7], "seed %d" % seed)

    def test_parts_and_updates_give_the_encoding(self):
        shards = zevdi.Shards(5, 3, matrix="isal_vandermonde")
        random = rng(35)
        data = [bytearray(s) for s in random_shards(random, 5, 64)]
        by_parts = [bytearray(64) for _ in range(3)]
        for index in (3, 0, 4, 1, 2):
            shards.encode_part(index, data[index], by_parts)
        parity = shards.encode(data)
        self.assertEqual(by_parts, parity)
        old = bytes(data[2])
        data[2][10:20] = bytes(random.randrange(256) for _ in range(10))
        self.assertIs(shards.update(2, old, data[2], parity), parity)
        self.assertEqual(parity, shards.encode(data), "seed 35")

    def test_verify_sees_one_changed_byte_in_any_shard(self):
        shards = zevdi.Shards(4, 2)
        data = random_shards(rng(7), 4, 30)
        stored = [bytearray(s) for s in data + shards.encode(data)]
        self.assertTrue(shards.verify(stored))
        for index in range(6):
            stored[index][index * 5] ^= 1
            self.assertFalse(shards.verify(stored), index)
            stored[index][index * 5] ^= 1


class Misuse(unittest.TestCase):
    def test_refused_calls_say_why_and_write_nothing(self):
        shards = zevdi.Shards(4, 2)
        data = [bytes([i]) * 16 for i in range(4)]
        parity = [bytearray(b"\xee" * 16) for _ in range(2)]
        stored = data + [bytes(p) for p in shards.encode(data)]
        writable_data = [bytearray(d) for d in data]
        cases = [
            ("three data shards", lambda: shards.encode(data[:3], parity), zevdi.BadArgument,
             "encode: data: 3 shards, the code needs 4"),
            ("lengths differ", lambda: shards.encode(data[:3] + [bytes(15)], parity), zevdi.BadArgument,
             "encode: data: shard 3 has 15 bytes, shard 0 has 16"),
            ("an empty shard", lambda: shards.encode([b""] + data[1:], parity), zevdi.OutOfRange,
             "encode: data: shard 0 is empty"),
            ("read-only parity", lambda: shards.encode(data, [bytes(16), bytes(16)]), zevdi.BadType,
             "encode: parity[0] must be writable"),
            ("parity over data", lambda: shards.encode(writable_data, [writable_data[1], parity[1]]),
             zevdi.BadArgument, "encode: an output shard overlaps another shard of the call"),
            ("data and parity lengths", lambda: shards.encode(data, [bytearray(8), bytearray(8)]), zevdi.BadArgument,
             "encode: the data has 16 bytes, the parity 8"),
            ("one buffer for a list", lambda: shards.encode(b"x" * 64), zevdi.BadType,
             "encode: data must be a list of 4 buffers or a 2-D uint8 array, not bytes"),
            ("part of shard 4", lambda: shards.encode_part(4, data[0], parity), zevdi.OutOfRange,
             "encode_part: data shard 4 is outside 0..3"),
            ("short new data", lambda: shards.update(0, data[0], bytes(15), parity), zevdi.BadArgument,
             "update: new has 15 bytes, the parity 16"),
            ("missing 6", lambda: shards.plan([6]), zevdi.OutOfRange, "plan: missing shard 6 is outside 0..5"),
            ("missing twice", lambda: shards.plan([1, 1]), zevdi.BadArgument, "plan: missing shard 1 is given twice"),
            ("three lost", lambda: shards.reconstruct([None, None] + stored[2:5] + [None]), zevdi.TooFewShards,
             "reconstruct: 3 shards are missing, the code rebuilds at most 2"),
            ("wanted present", lambda: shards.plan([0], wanted=[1]), zevdi.BadArgument,
             "plan: wanted shard 1 is not missing"),
            ("nothing lost", lambda: shards.reconstruct(list(stored)), zevdi.BadArgument,
             "reconstruct: no shard is missing"),
            ("five shards", lambda: shards.reconstruct([None] + stored[1:5]), zevdi.BadArgument,
             "reconstruct: 5 shards, the code needs 6"),
            ("2-D without missing", lambda: shards.reconstruct(memoryview(bytearray(96)).cast("B", (6, 16))),
             zevdi.BadType, "reconstruct: give missing="),
            ("dependent parity", lambda: zevdi.Shards(2, 2, matrix=b"\x01\x01\x01\x01").plan([0, 1]),
             zevdi.NotRecoverable, "plan: the present shards do not determine the missing ones"),
            ("k + m = 257", lambda: zevdi.Shards(200, 57), zevdi.OutOfRange,
             "Shards(200, 57): k and m must be at least 1 and k + m at most 256"),
            ("unknown matrix", lambda: zevdi.Shards(4, 2, matrix="cauchy"), zevdi.BadArgument,
             "Shards(4, 2): matrix must be 'vandermonde', 'isal_vandermonde', 'isal_cauchy', a Code"),
            ("code of another shape", lambda: zevdi.Shards(4, 2, matrix=zevdi.Code(255, 223)), zevdi.BadArgument,
             "Shards(4, 2): the code is (255, 223); 4 + 2 shards need a code of (6, 4)"),
            ("dual-basis code", lambda: zevdi.Shards(4, 2, matrix=zevdi.Code.ccsds(6, 4)), zevdi.BadArgument,
             "Shards(4, 2): the code must be over GF(2^8) with polynomial 0x11d"),
            ("7 coefficients", lambda: zevdi.Shards(4, 2, matrix=bytes(7)), zevdi.BadArgument,
             "Shards(4, 2): 7 coefficients, 2 x 4 shards need 8"),
            ("coefficient 256", lambda: zevdi.Shards(1, 1, matrix=[[256]]), zevdi.OutOfRange,
             "Shards(1, 1): coefficient 256 is not a byte"),
            ("split into 0", lambda: zevdi.split(b"abc", 0), zevdi.OutOfRange, "split: 0 data shards"),
            ("join past the end", lambda: zevdi.join([b"ab", b"cd"], 5), zevdi.OutOfRange,
             "join: the shards hold 4 bytes, not 5"),
        ]
        for what, call, kind, fragment in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIn(fragment, str(caught.exception))
        self.assertEqual(parity, [bytearray(b"\xee" * 16)] * 2)
        self.assertEqual(writable_data, [bytearray(d) for d in data])


@unittest.skipIf(numpy is None, "numpy not installed (Debian package python3-numpy)")
class Arrays(unittest.TestCase):
    def test_two_dimensional_arrays_are_shard_sets(self):
        shards = zevdi.Shards(10, 4)
        generator = numpy.random.default_rng(104)
        data = generator.integers(0, 256, (10, 1000), dtype=numpy.uint8)
        parity = shards.encode(data)
        self.assertEqual((type(parity), parity.shape, parity.dtype), (numpy.ndarray, (4, 1000), numpy.uint8))
        self.assertEqual([row.tobytes() for row in parity], [bytes(p) for p in shards.encode(list(data))])
        stored = numpy.concatenate([data, parity])
        sent = stored.copy()
        stored[[1, 5, 11, 13]] = 0
        self.assertIs(shards.reconstruct(stored, missing=[1, 5, 11, 13]), stored)
        self.assertTrue((stored == sent).all(), "seed 104")
        self.assertTrue(shards.verify(stored))
        stored.flags.writeable = False
        with self.assertRaises(zevdi.BadType):
            shards.reconstruct(stored, missing=[0])


class Threads(unittest.TestCase):
    def test_threads_splitting_the_length_give_one_calls_bytes(self):
        shards = zevdi.Shards(10, 4)
        length, workers = 1 << 16, 4
        data = [rng(seed).getrandbits(8 * length).to_bytes(length, "little") for seed in range(10)]
        whole = shards.encode(data)
        parity = [bytearray(length) for _ in range(4)]
        step = length // workers

        def encode_range(start):
            end = start + step
            shards.encode([memoryview(d)[start:end] for d in data], [memoryview(p)[start:end] for p in parity])

        with ThreadPoolExecutor(workers) as pool:
            list(pool.map(encode_range, range(0, length, step)))
        self.assertEqual(parity, whole)

        stored = [bytearray(s) for s in data] + parity
        for lost in (2, 7, 12):
            stored[lost][:] = bytes(length)
        plan = shards.plan([2, 7, 12])

        def rebuild_range(start):
            plan.reconstruct([memoryview(s)[start:start + step] for s in stored])

        with ThreadPoolExecutor(workers) as pool:
            list(pool.map(rebuild_range, range(0, length, step)))
        self.assertEqual([bytes(s) for s in stored], data + [bytes(p) for p in whole])


class Values(unittest.TestCase):
    def test_codes_compare_by_coefficients_and_pickle_as_parameters(self):
        for matrix in ("vandermonde", "isal_cauchy", zevdi.Code(6, 4), bytes(range(1, 9))):
            with self.subTest(matrix=matrix):
                shards = zevdi.Shards(4, 2, matrix=matrix)
                copy = pickle.loads(pickle.dumps(shards))
                self.assertEqual((copy, hash(copy)), (shards, hash(shards)))
                self.assertEqual(copy.coefficients, shards.coefficients)
        self.assertNotEqual(zevdi.Shards(4, 2), zevdi.Shards(4, 2, matrix="isal_cauchy"))


class SplitAndJoin(unittest.TestCase):
    def test_split_pads_and_join_gives_the_data_back(self):
        random = rng(10)
        for length in (0, 1, 9, 10, 11, 1001):
            data = bytes(random.randrange(256) for _ in range(length))
            pieces, recorded = zevdi.split(data, 10)
            self.assertEqual((len(pieces), recorded), (10, length))
            self.assertEqual({len(p) for p in pieces}, {max(1, -(-length // 10))})
            self.assertEqual(zevdi.join(pieces, recorded), data, length)


@unittest.skipUnless(os.path.exists(EXAMPLE), "the examples are not beside the package")
class Example(unittest.TestCase):
    def test_the_storage_example_runs(self):
        namespace = runpy.run_path(EXAMPLE, run_name="example")
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            self.assertEqual(namespace["main"](), 0)
        self.assertIn("stored 1000003 bytes as 14 shards of 100001 bytes\nlost shards 0 6 11 13\nobject restored",
                      printed.getvalue())
        self.assertIn("shard 3 rewritten, parity updated", printed.getvalue())


@unittest.skipUnless(os.path.exists(RECIPE), "docs/ is not beside the package")
class Recipe(unittest.TestCase):
    def test_the_recipes_python_blocks_run_as_written(self):
        with open(RECIPE, encoding="utf-8") as recipe:
            blocks = re.findall(r"```python\n(.*?)```", recipe.read(), re.S)
        self.assertGreater(len(blocks), 0)
        exec(compile("\n".join(blocks), RECIPE, "exec"), {})


if __name__ == "__main__":
    unittest.main()
