# SPDX-License-Identifier: MIT
"""What a new user meets: each misuse refused with an exception of the
expected built-in kind and a message in the terms of the call; results that
show where the corrected bytes are; short words; batches; and the package's
manners (version, types, equality, pickling, numpy optional)."""

import array
import inspect
import multiprocessing
import os
import pickle
import re
import subprocess
import sys
import threading
import unittest

import zevdi

from .support import corrupt, rng

try:
    import numpy
except ImportError:
    numpy = None

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "..", "include", "zevdi.h")


def misuses():
    """(what is done, the call, the built-in kind, the message fragment)."""
    code = zevdi.Code(255, 223)
    code16 = zevdi.Code(15, 11, polynomial=0x13)
    gf16 = code16.field
    guard = zevdi.Interleaver(code, 4)
    word = bytearray(255)
    cases = [
        ("k = n", lambda: zevdi.Code(255, 255), ValueError, "Code(255, 255): k must be below n (got n=255, k=255)"),
        ("n = 300", lambda: zevdi.Code(300, 223), ValueError,
         "Code(300, 223): n must be in 2..255 for a field of 256 elements (got n=300)"),
        ("k = 0", lambda: zevdi.Code(255, 0), ValueError, "Code(255, 0): k must be at least 1 (got k=0)"),
        ("n as text", lambda: zevdi.Code("255", 223), TypeError, "Code: n must be an int, not str"),
        ("degree 9", lambda: zevdi.Code(255, 223, polynomial=0x211), ValueError,
         "Code(255, 223): polynomial 0x211 has degree 9; a field GF(2^m) needs degree m in 1..8"),
        ("reducible", lambda: zevdi.Code(255, 223, polynomial=0x111), ValueError,
         "Code(255, 223): polynomial 0x111 is reducible over GF(2)"),
        ("spacing", lambda: zevdi.Code(255, 223, spacing=3), ValueError,
         "Code(255, 223): spacing must be in 1..254 and prime to 255 (got 3)"),
        ("first root", lambda: zevdi.Code(255, 223, first_root=255), ValueError,
         "Code(255, 223): first_root must be in 0..254 (got 255)"),
        ("dual basis of GF(16)", lambda: zevdi.Code(15, 11, polynomial=0x13, dual_basis=True), ValueError,
         "Code(15, 11): dual_basis needs a polynomial of degree 8 (this one has degree 4)"),
        ("dual basis as 1", lambda: zevdi.Code(255, 223, dual_basis=1), TypeError,
         "dual_basis must be True or False, not 1"),
        ("word too long", lambda: code.decode(bytes(256)), ValueError,
         "decode: word has 256 bytes, the code needs 255"),
        ("word of parity only", lambda: code.decode(bytes(32)), ValueError,
         "decode: word has 32 bytes, the code needs 255"),
        ("short word, not said to be shortened", lambda: code.decode(bytearray(200)), ValueError,
         "decode: word has 200 bytes, the code needs 255; a shortened word of 168 data bytes says so: "
         "data_length=168"),
        ("short word to encode into", lambda: code.encode_into(bytearray(254)), ValueError,
         "encode_into: word has 254 bytes, the code needs 255"),
        ("short word to check", lambda: code.is_codeword(bytes(40)), ValueError,
         "is_codeword: word has 40 bytes, the code needs 255"),
        ("word and data_length disagree", lambda: code.decode(bytearray(200), data_length=100), ValueError,
         "decode: word has 200 bytes, data_length=100 needs 132"),
        ("data_length 0", lambda: code.decode(bytearray(32), data_length=0), ValueError,
         "decode: data_length=0 is outside 1..223"),
        ("data_length as text", lambda: code.decode(bytearray(200), data_length="168"), TypeError,
         "decode: data_length must be an int, not str"),
        ("data and data_length disagree", lambda: code.decode(bytearray(100), parity=bytearray(32), data_length=99),
         ValueError, "decode: data has 100 bytes, not data_length=99"),
        ("short parity", lambda: code.decode(bytes(223), parity=bytes(31)), ValueError,
         "decode: parity has 31 bytes, the code needs 32"),
        ("text for a word", lambda: code.decode("text"), TypeError,
         "decode: word must be a bytes-like object (bytes, bytearray, memoryview, a uint8 array), not str"),
        ("16-bit items", lambda: code.decode(array.array("H", bytes(254))), TypeError,
         "decode: word has items of 2 bytes (format 'H'); symbols are bytes"),
        ("duplicate erasures", lambda: code.decode(word, erasures=[3, 7, 3]), ValueError,
         "decode: erasure 3 is given twice"),
        ("erasure 255", lambda: code.decode(word, erasures=[255]), ValueError,
         "decode: erasure 255 is outside the word (0..254)"),
        ("erasure 2^32", lambda: code.decode(word, erasures=[2 ** 32 + 3]), ValueError,
         "decode: erasure 4294967299 is outside the word (0..254)"),
        ("33 erasures", lambda: code.decode(word, erasures=range(33)), ValueError,
         "decode: 33 erasures, the code corrects at most 32"),
        ("one erasure as an int", lambda: code.decode(word, erasures=5), TypeError,
         "decode: erasures must be a sequence of ints, not int"),
        ("erasure as text", lambda: code.decode(word, erasures=["3"]), TypeError,
         "decode: erasures[0] must be an int, not str"),
        ("algorithm", lambda: code.decode(word, algorithm="fast"), ValueError,
         "decode: algorithm must be 'bm' or 'euclid' (got 'fast')"),
        ("symbol outside GF(16)", lambda: code16.decode(bytes([16]) + bytes(14)), ValueError,
         "decode: symbol 16 at position 0 is not in GF(16)"),
        ("data above k", lambda: code.encode(bytes(224)), ValueError,
         "encode: data has 224 bytes, the code takes 1..223"),
        ("no data", lambda: code.parity(b""), ValueError, "parity: data has 0 bytes, the code takes 1..223"),
        ("read-only word to encode into", lambda: code.encode_into(bytes(255)), TypeError,
         "encode_into: word must be writable"),
        ("interleaver of text", lambda: zevdi.Interleaver("code", 4), TypeError,
         "Interleaver: code must be a zevdi.Code, not str"),
        ("depth 0", lambda: zevdi.Interleaver(code, 0), ValueError, "Interleaver: depth must be in 1..4194304 (got 0)"),
        ("interleaver over GF(16)", lambda: zevdi.Interleaver(code16, 4), ValueError,
         "Interleaver: interleaving needs a code over GF(2^8), not GF(2^4)"),
        ("one pair for bad", lambda: guard.repair(bytearray(1000), bytearray(256), bad=(5, 10)), TypeError,
         "repair: bad must be a list of (offset, length) pairs, not one pair: write bad=[(5, 10)]"),
        ("bad of ints", lambda: guard.repair(bytearray(1000), bytearray(256), bad=[5]), TypeError,
         "repair: bad[0] must be an (offset, length) pair, not 5"),
        ("negative range", lambda: guard.repair(bytearray(1000), bytearray(256), bad_parity=[(-1, 3)]), ValueError,
         "repair: bad_parity[0] = (-1, 3) is negative"),
        ("repair parity", lambda: guard.repair(bytearray(1000), bytearray(100)), ValueError,
         "repair: parity has 100 bytes, 2 stripes need 256"),
        ("stripe too long", lambda: guard.encode(bytes(893)), ValueError,
         "encode: data has 893 bytes, a stripe holds 1..892"),
        ("stripe parity", lambda: guard.decode(bytearray(10), bytearray(127)), ValueError,
         "decode: parity has 127 bytes, a stripe needs 128"),
        ("element outside GF(16)", lambda: gf16.mul(16, 1), ValueError, "mul: a: 16 is not an element of GF(16) (0..15)"),
        ("division by zero", lambda: gf16.div(1, 0), ZeroDivisionError, "div: division by zero"),
        ("logarithm of zero", lambda: gf16.log(0), ValueError, "log: 0 has no logarithm"),
        ("field of x^8 + 1", lambda: zevdi.Field(0x101), ValueError, "Field(0x101): polynomial 0x101 is reducible"),
        ("element 16", lambda: gf16(16), ValueError, "Element: 16 is not below the order 16"),
        ("elements of two fields", lambda: gf16(1) + code.field(1), ValueError,
         "elements of different fields: Field(0x13) and Field(0x11d)"),
        ("a 1-D batch", lambda: code.decode_many(memoryview(bytearray(255))), ValueError,
         "decode_many: words must have 2 dimensions, one word per row (it has 1)"),
        ("rows too long", lambda: code.decode_many(memoryview(bytearray(600)).cast("B", (2, 300))), ValueError,
         "decode_many: a word (row) has 300 bytes, the code needs 255"),
        ("rows one short", lambda: code.decode_many(memoryview(bytearray(508)).cast("B", (2, 254))), ValueError,
         "decode_many: a word (row) has 254 bytes, the code needs 255; a shortened word of 222 data bytes says so"),
    ]
    if numpy is not None:
        cases += [
            ("an int64 array", lambda: code.decode(numpy.zeros(255, dtype=numpy.int64)), TypeError,
             "decode: word has dtype int64; symbols are bytes: give a uint8 array"),
            ("a float batch", lambda: code.encode_many(numpy.zeros((4, 223))), TypeError,
             "encode_many: data has dtype float64"),
            ("a strided batch", lambda: code.decode_many(numpy.zeros((4, 510), dtype=numpy.uint8)[:, ::2]),
             ValueError, "decode_many: words is not contiguous"),
        ]
    return cases


class Misuse(unittest.TestCase):
    def test_every_misuse_raises_a_zevdi_error_that_says_what_is_wrong(self):
        for what, call, kind, fragment in misuses():
            with self.subTest(what):
                with self.assertRaises(zevdi.ZevdiError) as caught:
                    call()
                error = caught.exception
                self.assertIsInstance(error, kind)
                self.assertIn(fragment, str(error))
                self.assertIn(error.name, zevdi.errors.STATUS_NAMES.values())
                self.assertNotRegex(str(error), r"zev[cs][A-Z]\w*_8u")  # no C entry point in the message


class Results(unittest.TestCase):
    def test_read_only_input_returns_the_corrected_copy_visibly(self):
        code = zevdi.Code(26, 16)
        sent = code.encode(b"HELLO WORLD, 1-M")
        received = bytearray(sent)
        received[4] ^= 0x10
        report = code.decode(bytes(received))
        self.assertEqual(report.word, sent)
        self.assertIn("word=%r" % (sent,), repr(report))
        report = code.decode(bytes(received[:16]), parity=bytes(received[16:]))
        self.assertEqual((report.data, report.parity), (sent[:16], sent[16:]))
        self.assertIn("data=%r" % (sent[:16],), repr(report))
        in_place_parity = bytearray(received[16:])
        report = code.decode(bytes(received[:16]), parity=in_place_parity)
        self.assertIs(report.parity, in_place_parity)
        self.assertEqual(repr(report), "DecodeReport(errors=(4,), erasures=(), data=%r)" % (sent[:16],))
        in_place = bytearray(received)
        self.assertEqual(repr(code.decode(in_place)), "DecodeReport(errors=(4,), erasures=())")

    def test_stripe_damaged_names_the_stripes(self):
        guard = zevdi.Interleaver(zevdi.Code(255, 223), 4)
        data = bytes(range(256)) * 10  # 3 stripes
        parity = guard.protect(data)
        damaged = bytearray(data)
        for start in (100, 1800):  # 100 bytes in stripes 0 and 2: 25 errors in each codeword
            damaged[start:start + 100] = bytes(x ^ 0xA5 for x in damaged[start:start + 100])
        with self.assertRaises(zevdi.StripeDamaged) as caught:
            guard.repair(damaged, bytearray(parity))
        self.assertEqual(caught.exception.report.damaged_stripes, (0, 2))
        self.assertIn("8 of 12 codewords could not be corrected and are left as received, in stripes 0, 2 (of 3)",
                      str(caught.exception))
        self.assertIn("damaged_stripes=(0, 2)", repr(caught.exception.report))
        copy = pickle.loads(pickle.dumps(caught.exception))
        self.assertEqual((str(copy), copy.report.damaged_stripes), (str(caught.exception), (0, 2)))


class ShortWords(unittest.TestCase):
    def test_one_code_for_data_of_any_length_up_to_k(self):
        code = zevdi.Code(204, 188)
        full = zevdi.Code(204, 188)
        random = rng(188)
        for length in (1, 2, 57, 187, 188):
            data = bytes(random.randrange(256) for _ in range(length))
            word = code.encode(data)
            self.assertEqual(len(word), length + 16)
            # The word of the code shortened further: the full word after k - L zeros.
            self.assertEqual(word[length:], full.encode(bytes(188 - length) + data)[188:], length)
            self.assertEqual(code.parity(data), word[length:])
            self.assertTrue(code.is_codeword(word, data_length=length))
            received = bytearray(word)
            positions = random.sample(range(len(word)), min(len(word), 8))
            corrupt(random, received, positions)
            self.assertFalse(code.is_codeword(received, data_length=length))
            report = code.decode(received, erasures=positions[:4], data_length=length)
            self.assertEqual(bytes(received), word, ("seed 188", length))
            self.assertEqual(report.erasures, tuple(sorted(positions[:4])))
            self.assertEqual(report.errors, tuple(sorted(positions[4:])))
            self.assertEqual(report.data, data)
            into = bytearray(data) + bytearray(16)
            self.assertEqual(code.encode_into(into, data_length=length), word)
            data_part, parity_part = bytearray(word[:length]), bytearray(word[length:])
            data_part[0] ^= 1
            code.decode(data_part, parity=parity_part)
            self.assertEqual(bytes(data_part), data)


@unittest.skipIf(numpy is None, "numpy not installed (Debian package python3-numpy)")
class Batches(unittest.TestCase):
    def test_decode_many_agrees_with_decode_word_by_word(self):
        code = zevdi.Code(255, 223)
        generator = numpy.random.default_rng(2550)
        data = generator.integers(0, 256, (300, 223), dtype=numpy.uint8)
        words = code.encode_many(data)
        self.assertEqual((words.shape, words.dtype), ((300, 255), numpy.uint8))
        for row in (0, 299):
            self.assertEqual(words[row].tobytes(), code.encode(data[row].tobytes()))
        for row in range(300):  # 0 to 24 errors: some rows beyond the radius
            positions = generator.choice(255, row % 25, replace=False)
            words[row, positions] ^= generator.integers(1, 256, len(positions), dtype=numpy.uint8)
        expected = [bytearray(w.tobytes()) for w in words]
        counts = []
        for word in expected:
            try:
                counts.append(code.decode(word).corrected)
            except zevdi.DecodeFailure:
                counts.append(-1)
        report = code.decode_many(words)
        self.assertIs(report.words, words)
        self.assertEqual(list(report.corrected), counts, "seed 2550")
        self.assertEqual(report.failed, tuple(i for i, c in enumerate(counts) if c < 0))
        self.assertGreater(len(report.failed), 0)
        self.assertEqual([w.tobytes() for w in words], [bytes(w) for w in expected])

    def test_read_only_and_short_batches(self):
        code = zevdi.Code(26, 16)
        data = numpy.arange(40 * 10, dtype=numpy.uint8).reshape(40, 10) % 251
        sent = code.encode_many(data)
        self.assertEqual(sent.shape, (40, 20))
        received = sent.copy()
        received[:, 0] ^= 0x42
        received.flags.writeable = False
        report = code.decode_many(received, algorithm="euclid", data_length=10)
        self.assertIsNot(report.words, received)
        self.assertTrue((report.words == sent).all())
        self.assertTrue((received[:, 0] == sent[:, 0] ^ 0x42).all())
        self.assertEqual(report.corrected, (1,) * 40)
        self.assertIn("corrected copy", repr(report))
        with self.assertRaises(zevdi.OutOfRange):  # refused before any row is touched
            zevdi.Code(15, 11, polynomial=0x13).encode_many(numpy.full((2, 11), 16, dtype=numpy.uint8))


class Threads(unittest.TestCase):
    def test_threads_repair_their_own_buffers(self):
        guard = zevdi.Interleaver(zevdi.Code(255, 223), 16)
        failures = []

        def work(seed):
            random = rng(seed)
            data = bytes(random.randrange(256) for _ in range(20000))
            parity = guard.protect(data)
            for trial in range(10):
                damaged = bytearray(data)
                start = random.randrange(len(data) - 256)
                damaged[start:start + 256] = bytes(256)
                try:
                    guard.repair(damaged, parity)
                except zevdi.StripeDamaged:
                    failures.append(("seed", seed, trial))
                if damaged != data:
                    failures.append(("seed", seed, trial))

        threads = [threading.Thread(target=work, args=(900 + i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


def _parity_in_worker(code_and_data):
    code, data = code_and_data
    return code.parity(data)


class Manners(unittest.TestCase):
    def test_version_is_the_libraries(self):
        self.assertEqual(zevdi.__version__, "%d.%d.%d" % zevdi.library_version()[:3])
        if os.path.exists(HEADER):
            with open(HEADER, encoding="utf-8") as header:
                text = header.read()
            parts = [re.search(r"#define ZEVDI_VERSION_%s +(\d+)" % part, text).group(1)
                     for part in ("MAJOR", "MINOR", "PATCH")]
            self.assertEqual(zevdi.__version__, ".".join(parts))

    def test_signatures_are_annotated_and_read_as_written(self):
        self.assertIn("polynomial: 'int' = 0x11d", str(inspect.signature(zevdi.Code)))
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(zevdi.__file__), "py.typed")))
        for name in zevdi.__all__:
            item = getattr(zevdi, name)
            functions = [(name, item)] if inspect.isfunction(item) else []
            if inspect.isclass(item) and not issubclass(item, BaseException):
                functions += [("%s.%s" % (name, attribute), function)
                              for attribute, function in vars(item).items()
                              if inspect.isfunction(function) and not attribute.startswith("_")
                              or attribute == "__init__"]
                functions += [("%s.%s" % (name, attribute), prop.fget) for attribute, prop in vars(item).items()
                              if isinstance(prop, property)]
            for qualified, function in functions:
                signature = inspect.signature(function)
                missing = [p for p in signature.parameters.values()
                           if p.name not in ("self", "cls") and p.annotation is inspect.Parameter.empty]
                self.assertEqual(missing, [], qualified)
                self.assertIsNot(signature.return_annotation, inspect.Signature.empty, qualified)

    def test_equality_hashing_and_pickling_by_parameters(self):
        code = zevdi.Code.ccsds(200, 168)
        same = zevdi.Code(200, 168, polynomial=0x187, first_root=112, spacing=11, dual_basis=True)
        self.assertEqual(code, same)
        self.assertEqual(hash(code), hash(same))
        self.assertEqual(len({code, same, zevdi.Code.ccsds(200, 168, dual_basis=False)}), 2)
        self.assertNotEqual(zevdi.Code(255, 223), zevdi.Code(255, 223, first_root=1))
        data = bytes(range(168))
        for item in (code, code.field, zevdi.Field(0x13), zevdi.Interleaver(code, 3), code.field(7)):
            copy = pickle.loads(pickle.dumps(item))
            self.assertEqual(copy, item)
            self.assertEqual(repr(copy), repr(item))
        self.assertEqual(pickle.loads(pickle.dumps(code)).parity(data), code.parity(data))
        guard = pickle.loads(pickle.dumps(zevdi.Interleaver(code, 3)))
        self.assertEqual(guard.protect(data * 4), zevdi.Interleaver(code, 3).protect(data * 4))

    def test_codes_travel_to_worker_processes(self):
        code = zevdi.Code(204, 188)
        jobs = [(code, bytes([i]) * 188) for i in range(4)]
        with multiprocessing.get_context("fork").Pool(2) as pool:
            self.assertEqual(pool.map(_parity_in_worker, jobs), [code.parity(data) for _, data in jobs])

    def test_the_package_imports_and_batches_without_numpy(self):
        program = ("import sys; sys.modules['numpy'] = None\n"
                   "import zevdi\n"
                   "code = zevdi.Code(26, 16)\n"
                   "rows = memoryview(bytearray(code.encode(bytes(range(16))) * 3)).cast('B', (3, 26))\n"
                   "rows[1, 5] ^= 1\n"
                   "data = memoryview(bytearray(bytes(range(16)) * 3)).cast('B', (3, 16))\n"
                   "print(code.decode_many(rows).corrected, code.encode_many(data).tobytes() == "
                   "code.encode(bytes(range(16))) * 3)\n")
        result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "(0, 1, 0) True")


if __name__ == "__main__":
    unittest.main()
