# SPDX-License-Identifier: MIT
"""Interleaved stripes: geometry, bursts within and beyond reach, bad ranges, whole buffers."""

import unittest

import zevdi

from .support import rng


def random_bytes(random, count):
    return bytes(random.randrange(256) for _ in range(count))


class Geometry(unittest.TestCase):
    def test_stripes_are_codewords_read_with_stride_depth(self):
        code = zevdi.Code(204, 188)
        random = rng(40)
        for depth in (1, 3, 12):
            guard = zevdi.Interleaver(code, depth)
            self.assertEqual((guard.stripe_data, guard.stripe_parity), (depth * 188, depth * 16))
            # A full stripe and partial ones, down to codewords without data.
            for length in (depth * 188, depth * 188 - 1, depth * 100 + 1, 2, 1):
                data = random_bytes(random, length)
                parity = guard.encode(data)
                self.assertEqual(len(parity), depth * 16)
                for c in range(depth):
                    symbols = data[c::depth]
                    # A shortened codeword: its missing leading data symbols are zeros.
                    expected = code.parity(bytes(188 - len(symbols)) + symbols)
                    self.assertEqual(parity[c::depth], expected, (depth, length, c))

    def test_refusals(self):
        guard = zevdi.Interleaver(zevdi.Code(255, 223), 4)
        cases = [
            (lambda: guard.encode(b""), zevdi.OutOfRange),
            (lambda: guard.encode(bytes(4 * 223 + 1)), zevdi.OutOfRange),
            (lambda: guard.encode(bytes(10), out=bytearray(127)), ValueError),
            (lambda: guard.decode(bytearray(10), bytearray(128), bad=[(-1, 3)]), zevdi.BadArgument),
            (lambda: guard.decode(bytearray(10), bytearray(128), bad=[(1, -3)]), zevdi.BadArgument),
            (lambda: guard.decode(bytearray(10), bytearray(128), algorithm="none"), ValueError),
            (lambda: guard.repair(bytearray(900), bytearray(128)), ValueError),
            (lambda: zevdi.Interleaver(zevdi.Code(15, 11, polynomial=0x13), 4), zevdi.BadArgument),
            (lambda: zevdi.Interleaver(guard.code, 0), zevdi.OutOfRange),
        ]
        for index, (call, kind) in enumerate(cases):
            with self.assertRaises(kind, msg=index):
                call()


class Bursts(unittest.TestCase):
    def setUp(self):
        self.code = zevdi.Code(255, 223)
        self.depth = 8
        self.guard = zevdi.Interleaver(self.code, self.depth)
        self.reach = self.depth * self.code.capacity  # 128 bytes

    def test_every_burst_within_reach_is_corrected(self):
        random = rng(41)
        for trial in range(120):
            length = random.choice([self.guard.stripe_data, random.randrange(self.depth, self.guard.stripe_data)])
            data = random_bytes(random, length)
            parity = self.guard.encode(data)
            damaged, damaged_parity = bytearray(data), bytearray(parity)
            target = random.choice([damaged, damaged_parity])
            burst = random.randrange(1, min(self.reach, len(target)) + 1)
            start = random.randrange(len(target) - burst + 1)
            for i in range(start, start + burst):
                target[i] ^= random.randrange(1, 256)
            report = self.guard.decode(damaged, damaged_parity, algorithm=random.choice(["bm", "euclid"]))
            where = ("seed 41", trial, length, burst)
            self.assertEqual((bytes(damaged), bytes(damaged_parity)), (data, parity), where)
            self.assertEqual(report.corrected_symbols, burst, where)
            self.assertEqual(report.failed_codewords, 0, where)
            self.assertEqual(report.codewords, self.depth)
            self.assertEqual(report.corrected_codewords, min(burst, self.depth), where)

    def test_longer_bursts_are_corrected_or_reported_never_wrong(self):
        random = rng(42)
        reported = 0
        for trial in range(80):
            data = random_bytes(random, self.guard.stripe_data)
            parity = self.guard.encode(data)
            damaged = bytearray(data)
            burst = random.randrange(self.reach + 1, 4 * self.reach)
            start = random.randrange(len(damaged) - burst + 1)
            for i in range(start, start + burst):
                damaged[i] ^= random.randrange(1, 256)
            received = bytes(damaged)
            try:
                self.guard.decode(damaged, bytearray(parity))
            except zevdi.StripeDamaged as damage:
                reported += 1
                report = damage.report
                where = ("seed 42", trial, burst)
                self.assertGreater(report.failed_codewords, 0, where)
                self.assertEqual(report.failed_codewords + report.corrected_codewords, self.depth, where)
                # Each codeword is either restored or left exactly as received.
                restored = 0
                for c in range(self.depth):
                    now = bytes(damaged[c::self.depth])
                    self.assertIn(now, (data[c::self.depth], received[c::self.depth]), where)
                    restored += now == data[c::self.depth]
                self.assertEqual(restored, report.corrected_codewords, where)
                continue
            self.assertEqual(bytes(damaged), data, ("seed 42", trial, burst))
        self.assertGreater(reported, 0)

    def test_failed_codewords_are_left_as_received(self):
        data = bytes(range(256)) * 6 + bytes(248)  # 1784 bytes: one full stripe
        parity = self.guard.encode(data)
        damaged = bytearray(data)
        for i in range(0, 8 * 20, 8):
            damaged[i] ^= 0xFF  # 20 errors in codeword 0
        damaged[1] ^= 0x11  # one in codeword 1
        received = bytes(damaged)
        with self.assertRaises(zevdi.StripeDamaged) as caught:
            self.guard.decode(damaged, bytearray(parity))
        report = caught.exception.report
        self.assertEqual((report.failed_codewords, report.corrected_codewords, report.corrected_symbols), (1, 1, 1))
        self.assertEqual(caught.exception.status, -40)
        self.assertEqual(bytes(damaged[0::8]), received[0::8])
        self.assertEqual(bytes(damaged[1::8]), data[1::8])

    def test_known_bad_ranges_reach_twice_as_far(self):
        random = rng(43)
        for trial in range(40):
            length = random.randrange(self.guard.stripe_data // 2, self.guard.stripe_data + 1)
            data = random_bytes(random, length)
            parity = self.guard.encode(data)
            damaged, damaged_parity = bytearray(data), bytearray(parity)
            # One range in the data, one in the parity, together within the
            # erasure capacity of each codeword (32 symbols, 256 bytes).
            in_data = random.randrange(1, 2 * self.reach - 8 * 4)
            in_parity = 2 * self.reach - in_data - 8
            start = random.randrange(length - in_data + 1)
            for i in range(start, start + in_data):
                damaged[i] = random.randrange(256)
            parity_start = random.randrange(len(parity) - in_parity + 1)
            for i in range(parity_start, parity_start + in_parity):
                damaged_parity[i] = random.randrange(256)
            bad = [(start, in_data), (length + parity_start, in_parity), (length + len(parity), 50)]
            report = self.guard.decode(damaged, damaged_parity, bad=bad)
            where = ("seed 43", trial, in_data, in_parity)
            self.assertEqual((bytes(damaged), bytes(damaged_parity)), (data, parity), where)
            self.assertEqual(report.failed_codewords, 0, where)


class WholeBuffers(unittest.TestCase):
    def test_protect_and_repair_across_stripes_and_buffer_types(self):
        code = zevdi.Code(204, 188)
        guard = zevdi.Interleaver(code, 10)
        random = rng(44)
        data = random_bytes(random, 3 * guard.stripe_data + 777)  # the last stripe is partial
        parity = guard.protect(data)
        self.assertEqual(len(parity), 4 * guard.stripe_parity)
        self.assertEqual(parity[-guard.stripe_parity:], guard.encode(data[3 * guard.stripe_data:]))
        damaged = bytearray(data)
        # A burst across the first stripe boundary, and one in the last stripe.
        for i in list(range(guard.stripe_data - 40, guard.stripe_data + 40)) + list(range(len(data) - 60, len(data))):
            damaged[i] ^= 0x3C
        damaged_parity = bytearray(parity)
        damaged_parity[5] ^= 1

        report = guard.repair(bytes(damaged), bytes(damaged_parity))
        self.assertEqual((report.data, report.parity), (data, parity))
        self.assertEqual((report.stripes, report.codewords, report.failed_codewords), (4, 40, 0))
        self.assertEqual(report.corrected_symbols, 80 + 60 + 1)

        in_place, in_place_parity = bytearray(damaged), memoryview(bytearray(damaged_parity))
        report = guard.repair(in_place, in_place_parity)
        self.assertIs(report.data, in_place)
        self.assertEqual((bytes(in_place), bytes(in_place_parity)), (data, parity))

    def test_bad_ranges_of_whole_buffers_become_erasures(self):
        code = zevdi.Code(255, 223)
        guard = zevdi.Interleaver(code, 4)
        random = rng(45)
        data = random_bytes(random, 2 * guard.stripe_data + 100)
        parity = guard.protect(data)
        damaged, damaged_parity = bytearray(data), bytearray(parity)
        # 120 bytes wiped on either side of the stripe boundary: 30 symbols
        # per codeword, beyond 16 errors but within 32 erasures with 1 error.
        wipe = range(guard.stripe_data - 120, guard.stripe_data + 120)
        for i in wipe:
            damaged[i] = 0
        damaged_parity[guard.stripe_parity + 3] ^= 0x80  # parity of stripe 1
        with self.assertRaises(zevdi.StripeDamaged) as caught:
            guard.repair(bytearray(damaged), bytearray(damaged_parity))
        self.assertEqual(caught.exception.report.damaged_stripes, (0, 1))
        report = guard.repair(damaged, damaged_parity, bad=[(wipe.start, len(wipe))])
        self.assertEqual((bytes(damaged), bytes(damaged_parity)), (data, parity))
        self.assertEqual(report.failed_codewords, 0)
        # Bad parity ranges, given in the parity buffer's own offsets.
        damaged_parity = bytearray(parity)
        for i in range(guard.stripe_parity - 100, guard.stripe_parity + 100):
            damaged_parity[i] ^= 0x55
        report = guard.repair(bytearray(data), damaged_parity, bad_parity=[(guard.stripe_parity - 100, 200)])
        self.assertEqual(bytes(damaged_parity), parity)
        self.assertEqual(report.corrected_symbols, 200)


if __name__ == "__main__":
    unittest.main()
