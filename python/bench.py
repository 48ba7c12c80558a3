#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Throughput of the zevdi package against the plain-Python encoder beside it.

    python3 python/bench.py [--seconds S]

Run from the build tree with PYTHONPATH=python and ZEVDI_LIBRARY_PATH set to
the directories of libzevdi, libzevdi_codec and the package's helper, or
against an installed package.  Figures are megabytes of data per second for
RS(255, 223) over 0x11D; the ratios are the plain-Python time over zevdi's.

With numpy it also times the batch API against one call per word, in the
same run: decode_many on WORDS words with 8 errors each against as many
decode calls, and encode_many against encode; and Interleaver.repair of one
buffer per thread in one and in two threads.
"""

import argparse
import ctypes
import ctypes.util
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import zevdi  # noqa: E402
from pure_rs import PureEncoder  # noqa: E402

N, K = 255, 223


def rate(function, data_bytes_per_call, seconds):
    """Megabytes of data per second: calls repeated until `seconds` have passed."""
    calls, start = 0, time.perf_counter()
    while True:
        function()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return calls * data_bytes_per_call / elapsed / 1e6


def libfec_parity():
    """libfec's encoder of the same code through ctypes, as a peer; None without libfec."""
    name = ctypes.util.find_library("fec")
    if not name:
        return None
    library = ctypes.CDLL(name)
    library.init_rs_char.restype = ctypes.c_void_p
    library.init_rs_char.argtypes = [ctypes.c_int] * 6
    library.encode_rs_char.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    handle = library.init_rs_char(8, 0x11D, 0, 1, N - K, 0)
    parity = (ctypes.c_uint8 * (N - K))()

    def encode(data):
        library.encode_rs_char(handle, data, parity)
        return bytes(parity)
    return encode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=0.5, help="time per measurement (default 0.5)")
    parser.add_argument("--words", type=int, default=10000, help="words of a batch (default 10000)")
    arguments = parser.parse_args()
    seconds = arguments.seconds

    rng = random.Random(255)
    words = [bytes(rng.randrange(256) for _ in range(K)) for _ in range(64)]
    code = zevdi.Code(N, K)
    pure = PureEncoder(N, K)
    assert all(code.parity(w) == pure.parity(w) for w in words[:4])

    def cycle(function):
        state = {"i": 0}

        def step():
            function(words[state["i"] % len(words)])
            state["i"] += 1
        return step

    results = []
    pure_encode = rate(cycle(pure.parity), K, seconds)
    results.append(("plain Python encoder, one codeword per call", pure_encode, None))
    encode = rate(cycle(code.parity), K, seconds)
    results.append(("zevdi Code.parity, one codeword per call", encode, encode / pure_encode))
    libfec = libfec_parity()
    if libfec is not None:
        assert all(libfec(w) == pure.parity(w) for w in words[:4])
        peer = rate(cycle(libfec), K, seconds)
        results.append(("libfec encode_rs_char by ctypes, one codeword per call", peer, peer / pure_encode))

    stripe = bytes(rng.randrange(256) for _ in range(1 << 20))
    guard = zevdi.Interleaver(code, 64)
    protect = rate(lambda: guard.protect(stripe), len(stripe), seconds)
    results.append(("zevdi Interleaver.protect, 1 MiB, depth 64", protect, protect / pure_encode))

    received = []
    for w in words:
        word = bytearray(code.encode(w))
        for position in rng.sample(range(N), 16):
            word[position] ^= rng.randrange(1, 256)
        received.append(bytes(word))
    clean = [code.encode(w) for w in words]
    buffer = bytearray(N)

    def decode_from(sources, algorithm):
        state = {"i": 0}

        def step():
            buffer[:] = sources[state["i"] % len(sources)]
            code.decode(buffer, algorithm=algorithm)
            state["i"] += 1
        return step

    results.append(("zevdi Code.decode, clean words", rate(decode_from(clean, "bm"), K, seconds), None))
    for algorithm in ("bm", "euclid"):
        results.append(("zevdi Code.decode, 16 errors, %s" % algorithm,
                        rate(decode_from(received, algorithm), K, seconds), None))

    parity = guard.protect(stripe)
    damaged = bytearray(stripe)
    for start in range(0, len(damaged), 64 * 223):
        for i in range(start, min(start + 64 * 8, len(damaged))):
            damaged[i] ^= 0x5A  # a 512-byte burst per stripe: 8 errors in every codeword
    damaged = bytes(damaged)
    results.append(("zevdi Interleaver.repair, 1 MiB, 512-byte burst per stripe",
                    rate(lambda: guard.repair(bytearray(damaged), bytearray(parity)), len(stripe), seconds), None))

    print("RS(%d, %d) over 0x11D, %s, libzevdi %s" % (N, K, sys.version.split()[0], zevdi.library_version()[3]))
    for name, megabytes, ratio in results:
        line = "%-62s %9.2f MB/s" % (name, megabytes)
        if ratio is not None:
            line += "  %7.0fx the plain Python encoder" % ratio
        print(line)
    batches(code, arguments.words, seconds)
    threads(guard, stripe, parity, damaged, seconds)


def best_time(function, seconds):
    """The shortest of repeated runs of function, repeated for at least `seconds` (three runs at least)."""
    best, runs, start = float("inf"), 0, time.perf_counter()
    while runs < 3 or time.perf_counter() - start < seconds:
        began = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - began)
        runs += 1
    return best


def batches(code, count, seconds):
    """The batch API against one call per word, on the same words."""
    try:
        import numpy
    except ImportError:
        print("batches: skipped, numpy not installed (Debian package python3-numpy)")
        return
    generator = numpy.random.default_rng(223)
    data = generator.integers(0, 256, (count, K), dtype=numpy.uint8)
    clean = code.encode_many(data)
    received = clean.copy()
    for row in range(count):
        positions = generator.choice(N, 8, replace=False)
        received[row, positions] ^= generator.integers(1, 256, 8, dtype=numpy.uint8)
    rows = [bytes(row) for row in received]
    words = received.copy()

    def decode_many():
        words[:] = received
        report = code.decode_many(words)
        assert not report.failed

    buffers = [bytearray(row) for row in rows]

    def decode_each():
        for buffer, row in zip(buffers, rows):
            buffer[:] = row
            code.decode(buffer)

    data_rows = [bytes(row) for row in data]
    many = best_time(decode_many, seconds)
    each = best_time(decode_each, seconds)
    assert all(bytes(buffer) == bytes(row) for buffer, row in zip(buffers, clean))
    assert (words == clean).all()
    encode_many = best_time(lambda: code.encode_many(data), seconds)
    encode_each = best_time(lambda: [code.encode(row) for row in data_rows], seconds)
    print("%d words with 8 errors each: decode_many %.1f ms, %d decode calls %.1f ms: %.2fx"
          % (count, many * 1e3, count, each * 1e3, each / many))
    print("%d words: encode_many %.1f ms, %d encode calls %.1f ms: %.2fx"
          % (count, encode_many * 1e3, count, encode_each * 1e3, encode_each / encode_many))


def threads(guard, stripe, parity, damaged, seconds):
    """Interleaver.repair of one buffer per thread: two threads against one."""
    def repair_in(count):
        def run():
            workers = [threading.Thread(target=guard.repair, args=(bytearray(damaged), bytearray(parity)))
                       for _ in range(count)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()
        return run
    one = best_time(repair_in(1), seconds)
    two = best_time(repair_in(2), seconds)
    print("Interleaver.repair of 1 MiB per thread: 1 thread %.1f ms, 2 threads %.1f ms: %.2fx the work per second"
          % (one * 1e3, two * 1e3, 2 * one / two))


if __name__ == "__main__":
    main()
