# SPDX-License-Identifier: MIT
"""Codes: published vectors, references, decoding within and beyond capacity, buffers."""

import array
import pickle
import threading
import unittest

import zevdi

from .support import PureEncoder, corrupt, libfec, rng

QR_DATA = bytes([32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17])
QR_PARITY = bytes([196, 35, 39, 119, 235, 215, 231, 226, 93, 23])

# (n, k, polynomial, first root, spacing): full-length, shortened and spaced
# codes over several fields, the CCSDS roots among them.
CODES = [
    (26, 16, 0x11D, 0, 1),      # QR 1-M
    (204, 188, 0x11D, 0, 1),    # DVB-T
    (207, 187, 0x11D, 0, 1),    # ATSC
    (255, 223, 0x11D, 1, 1),
    (255, 223, 0x187, 112, 11),
    (120, 100, 0x187, 112, 11),
    (200, 170, 0x11D, 3, 7),
    (15, 9, 0x13, 1, 1),
    (12, 6, 0x13, 0, 2),
    (63, 41, 0x43, 5, 5),
    (7, 3, 0xB, 0, 3),
]


def diff(a, b):
    return [i for i, (x, y) in enumerate(zip(a, b)) if x != y]


class PublishedVectors(unittest.TestCase):
    def test_qr_hello_world_1m(self):
        qr = zevdi.Code(26, 16, polynomial=0x11D, first_root=0)
        self.assertEqual(qr.parity(QR_DATA), QR_PARITY)
        self.assertEqual(qr.encode(QR_DATA), QR_DATA + QR_PARITY)
        self.assertTrue(qr.is_codeword(QR_DATA + QR_PARITY))
        random = rng(26)
        for trial in range(300):
            received = bytearray(QR_DATA + QR_PARITY)
            erasures = random.sample(range(26), random.randrange(0, 11))
            errors = random.sample([p for p in range(26) if p not in erasures], (10 - len(erasures)) // 2)
            corrupt(random, received, errors + erasures)
            report = qr.decode(received, erasures=erasures, algorithm=random.choice(["bm", "euclid"]))
            self.assertEqual(bytes(received), QR_DATA + QR_PARITY, ("seed 26", trial))
            self.assertEqual(report.errors, tuple(sorted(errors)), ("seed 26", trial))
            self.assertEqual(report.erasures, tuple(sorted(erasures)), ("seed 26", trial))
            self.assertEqual(report.data, QR_DATA)

    def test_dvb_t_204_188(self):
        dvb = zevdi.Code(204, 188)
        full = PureEncoder(255, 239)
        random = rng(204)
        for trial in range(100):
            data = bytes(random.randrange(256) for _ in range(188))
            sent = dvb.encode(data)
            # The shortened code: the full RS(255, 239) word with 51 leading zeros.
            self.assertEqual(sent[188:], full.parity(bytes(51) + data), ("seed 204", trial))
            received = bytearray(sent)
            errors = corrupt(random, received, random.sample(range(204), random.randrange(1, 9)))
            algorithm = "bm" if trial % 2 else "euclid"
            report = dvb.decode(received, algorithm=algorithm)
            self.assertEqual(bytes(received), sent, ("seed 204", trial))
            self.assertEqual(report.errors, tuple(errors), ("seed 204", trial))
            self.assertEqual(report.corrected, len(errors))


class CodesAgainstReferences(unittest.TestCase):
    def test_parity_equals_the_plain_python_encoder(self):
        random = rng(1313)
        for n, k, polynomial, first_root, spacing in CODES:
            code = zevdi.Code(n, k, polynomial, first_root, spacing)
            reference = PureEncoder(n, k, polynomial, first_root, spacing)
            for _ in range(20):
                data = bytes(random.randrange(code.field.order) for _ in range(k))
                self.assertEqual(code.parity(data), reference.parity(data), (n, k, hex(polynomial), spacing))

    @unittest.skipIf(libfec.library is None, "libfec not installed (Debian package libfec-dev)")
    def test_parity_equals_libfec(self):
        random = rng(1314)
        for n, k, polynomial, first_root, spacing in CODES:
            code = zevdi.Code(n, k, polynomial, first_root, spacing)
            m = polynomial.bit_length() - 1
            for _ in range(10):
                data = bytes(random.randrange(1 << m) for _ in range(k))
                expected = libfec.parity(m, polynomial, first_root, spacing, n, k, data)
                self.assertEqual(code.parity(data), expected, ("seed 1314", n, k, hex(polynomial), spacing))

    @unittest.skipIf(libfec.library is None, "libfec not installed (Debian package libfec-dev)")
    def test_ccsds_dual_basis_and_conventional_equal_libfec(self):
        random = rng(223)
        for n in (255, 200, 60):
            for dual_basis in (True, False):
                code = zevdi.Code.ccsds(n, n - 32, dual_basis=dual_basis)
                for trial in range(10):
                    data = bytes(random.randrange(256) for _ in range(n - 32))
                    sent = code.encode(data)
                    self.assertEqual(sent[n - 32:], libfec.ccsds_parity(data, dual_basis), ("seed 223", n, trial))
                    received = bytearray(sent)
                    erasures = random.sample(range(n), 6)
                    errors = random.sample([p for p in range(n) if p not in erasures], 13)
                    corrupt(random, received, errors + erasures)
                    report = code.decode(received, erasures=erasures)
                    self.assertEqual(bytes(received), sent, ("seed 223", n, dual_basis, trial))
                    self.assertEqual(report.errors, tuple(sorted(errors)))

    def test_dual_basis_is_not_the_conventional_representation(self):
        data = bytes(range(1, 224))
        self.assertNotEqual(zevdi.Code.ccsds().parity(data), zevdi.Code.ccsds(dual_basis=False).parity(data))


class DecodingBeyondCapacity(unittest.TestCase):
    """More errors than the radius: refused with the word unchanged, or (rarely)
    a codeword of the shortened code within the radius, never anything else."""

    def check_trials(self, code, seed, trials, error_counts):
        random = rng(seed)
        reference = PureEncoder(code.n, code.k, code.polynomial, code.first_root, code.spacing)
        bound = 1 << code.m
        refused = 0
        for trial in range(trials):
            data = bytes(random.randrange(bound) for _ in range(code.k))
            received = bytearray(code.encode(data))
            count = random.choice(error_counts)
            corrupt(random, received, random.sample(range(code.n), count), bound)
            before = bytes(received)
            try:
                report = code.decode(received, algorithm=random.choice(["bm", "euclid"]))
            except zevdi.DecodeFailure as failure:
                self.assertEqual(bytes(received), before, ("seed", seed, trial))
                self.assertEqual(failure.status, -6)
                refused += 1
                continue
            changed = diff(before, received)
            where = ("seed", seed, trial, changed)
            self.assertLessEqual(len(changed), code.capacity, where)
            self.assertEqual(sorted(report.errors), changed, where)
            self.assertEqual(reference.parity(received[:code.k]), bytes(received[code.k:]), where)
        return refused

    def test_qr_and_dvb_t_words_with_too_many_errors(self):
        for code, seed, counts in [(zevdi.Code(26, 16), 61, range(6, 14)),
                                   (zevdi.Code(26, 19), 62, range(4, 10)),
                                   (zevdi.Code(204, 188), 63, range(9, 20)),
                                   (zevdi.Code(15, 9, polynomial=0x13), 64, range(4, 8))]:
            refused = self.check_trials(code, seed, 1500, list(counts))
            # Words of a shortened code are sparse among the received words.
            self.assertGreater(refused, 1000, code)

    def test_too_many_erasures_or_erasures_and_errors(self):
        code = zevdi.Code(26, 16)
        random = rng(65)
        for trial in range(500):
            received = bytearray(code.encode(bytes(random.randrange(256) for _ in range(16))))
            erasures = random.sample(range(26), random.randrange(1, 11))
            errors = random.sample([p for p in range(26) if p not in erasures], (10 - len(erasures)) // 2 + 1)
            corrupt(random, received, errors + erasures)
            before = bytes(received)
            try:
                report = code.decode(received, erasures=erasures)
            except zevdi.DecodeFailure:
                self.assertEqual(bytes(received), before, ("seed 65", trial))
                continue
            changed = diff(before, received)
            self.assertTrue(code.is_codeword(received), ("seed 65", trial))
            self.assertEqual(sorted(report.errors + report.erasures), changed, ("seed 65", trial))
            self.assertLessEqual(2 * len(report.errors) + len(erasures), 10, ("seed 65", trial))


class SharedCode(unittest.TestCase):
    def test_threads_share_one_code(self):
        code = zevdi.Code(204, 188)
        failures = []

        def work(seed):
            random = rng(seed)
            for trial in range(150):
                data = bytes(random.randrange(256) for _ in range(188))
                sent = code.encode(data)
                received = bytearray(sent)
                errors = corrupt(random, received, random.sample(range(204), random.randrange(9)))
                report = code.decode(received, algorithm=random.choice(["bm", "euclid"]))
                if bytes(received) != sent or report.errors != tuple(errors):
                    failures.append(("seed", seed, trial))

        threads = [threading.Thread(target=work, args=(700 + i,)) for i in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class Buffers(unittest.TestCase):
    def setUp(self):
        self.code = zevdi.Code(26, 16)
        self.sent = QR_DATA + QR_PARITY
        self.received = bytearray(self.sent)
        self.received[2] ^= 0xA5
        self.received[24] ^= 0x01

    def test_bytes_give_new_bytes_and_stay_as_they_were(self):
        received = bytes(self.received)
        report = self.code.decode(received)
        self.assertIsInstance(report.word, bytes)
        self.assertEqual(report.word, self.sent)
        self.assertEqual(received, bytes(self.received))
        self.assertEqual(report.errors, (2, 24))
        readonly = memoryview(received)
        self.assertEqual(self.code.decode(readonly).word, self.sent)

    def test_writable_buffers_are_corrected_in_place(self):
        for make in (bytearray, lambda b: memoryview(bytearray(b)), lambda b: array.array("B", b)):
            buffer = make(self.received)
            report = self.code.decode(buffer)
            self.assertIs(report.word, buffer)
            self.assertEqual(bytes(buffer), self.sent)
        # A slice of a larger buffer: only the slice is touched.
        frame = bytearray(b"head" + bytes(self.received) + b"tail")
        self.code.decode(memoryview(frame)[4:30])
        self.assertEqual(bytes(frame), b"head" + self.sent + b"tail")
        # The export ends with the call: the bytearray may grow again.
        frame.extend(b"!")

    def test_two_buffer_layout(self):
        data, parity = bytearray(self.received[:16]), bytearray(self.received[16:])
        report = self.code.decode(data, parity=parity, erasures=[24])
        self.assertEqual((bytes(data), bytes(parity)), (QR_DATA, QR_PARITY))
        self.assertEqual((report.errors, report.erasures), ((2,), (24,)))
        self.assertIs(report.data, data)
        report = self.code.decode(bytes(self.received[:16]), parity=bytes(self.received[16:]))
        self.assertEqual((report.data, report.parity), (QR_DATA, QR_PARITY))
        out = bytearray(10)
        self.assertIs(self.code.parity(memoryview(QR_DATA), out=out), out)
        self.assertEqual(out, QR_PARITY)
        self.assertTrue(self.code.is_codeword(QR_DATA, parity=out))
        word = bytearray(QR_DATA) + bytearray(10)
        self.assertIs(self.code.encode_into(word), word)
        self.assertEqual(word, self.sent)

    def test_views_of_one_byte_items_are_taken(self):
        for make in (lambda b: memoryview(bytearray(b)).cast("b"), lambda b: memoryview(bytearray(b)).cast("c"),
                     lambda b: array.array("b", bytes(b))):
            buffer = make(self.received)
            self.code.decode(buffer)
            self.assertEqual(memoryview(buffer).tobytes(), self.sent)

    def test_wrong_arguments(self):
        code = self.code
        cases = [
            (lambda: code.decode(self.received[:10]), ValueError),
            (lambda: code.decode(self.received + b"x"), ValueError),
            (lambda: code.encode(QR_DATA + b"x"), ValueError),
            (lambda: code.decode("text"), TypeError),
            (lambda: code.decode(memoryview(bytearray(52))[::2]), ValueError),
            (lambda: code.encode_into(bytes(26)), TypeError),
            (lambda: code.decode(self.received, algorithm="fast"), ValueError),
            (lambda: code.decode(self.received, erasures=[26]), zevdi.BadArgument),
            (lambda: code.decode(self.received, erasures=[-1]), zevdi.BadArgument),
            (lambda: code.decode(self.received, erasures=[3, 3]), zevdi.BadArgument),
            (lambda: code.decode(self.received, erasures=[2 ** 32 + 3]), zevdi.BadArgument),
            (lambda: code.decode(self.received, erasures=range(11)), zevdi.BadArgument),
            (lambda: zevdi.Code(15, 11, polynomial=0x13).encode(bytes([16] + [0] * 10)), zevdi.OutOfRange),
            (lambda: zevdi.Code(15, 11, polynomial=0x13).decode(bytes([16] + [0] * 14)), zevdi.OutOfRange),
            (lambda: zevdi.Code(26, 26), zevdi.OutOfRange),
            (lambda: zevdi.Code(256, 200), zevdi.OutOfRange),
            (lambda: zevdi.Code(255, 223, spacing=3), zevdi.BadArgument),
            (lambda: zevdi.Code(15, 11, polynomial=0x13, dual_basis=True), zevdi.BadArgument),
            (lambda: zevdi.Code(26, 16, polynomial=0x101), zevdi.BadArgument),
        ]
        for index, (call, kind) in enumerate(cases):
            before = bytes(self.received)
            with self.assertRaises(kind, msg=index):
                call()
            self.assertEqual(bytes(self.received), before, index)

    def test_failure_names_its_status_and_leaves_the_buffer(self):
        received = bytearray(self.sent)
        for position in range(0, 26, 3):
            received[position] ^= 0x5A
        before = bytes(received)
        with self.assertRaises(zevdi.DecodeFailure) as caught:
            self.code.decode(received)
        self.assertEqual(bytes(received), before)
        failure = caught.exception
        self.assertEqual((failure.status, failure.name), (-6, "StatusDecodeFailure"))
        self.assertEqual(failure.text, zevdi.status_text(-6))
        self.assertIn("no codeword within 2 * errors + erasures <= 10", str(failure))

    def test_exceptions_survive_pickling(self):
        for status, kind in [(-6, zevdi.DecodeFailure), (-5, zevdi.BadArgument), (-40, zevdi.StripeDamaged),
                             (-17, zevdi.ZevdiError)]:
            copy = pickle.loads(pickle.dumps(zevdi.errors.from_status(status, "decode: what was wrong")))
            self.assertIs(type(copy), kind)
            self.assertEqual((copy.status, str(copy), copy.text), (status, "decode: what was wrong",
                                                                    zevdi.status_text(status)))

    def test_an_erasure_that_was_right_is_not_reported(self):
        report = self.code.decode(self.received, erasures=[2, 5, 24])
        self.assertEqual((report.errors, report.erasures), ((), (2, 24)))


if __name__ == "__main__":
    unittest.main()
