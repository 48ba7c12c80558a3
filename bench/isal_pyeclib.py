#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""pyeclib's isa_l_rs_vand 10+4 on 1 MiB segments, over whichever
libisal.so.2 the loader finds: the time of an encode and of a decode missing
two data fragments, and the time the same process spends in ec_encode_data
for the same shapes, called directly on buffers of the fragments' size.

  isal_pyeclib.py [SECONDS]     prints: library encode_us decode_us ec_encode_data_us_per_encode ..._per_decode
"""
import ctypes
import os
import random
import sys
import time

from pyeclib.ec_iface import ECDriver

K, M, SEGMENT = 10, 4, 1 << 20


def per_call(function, seconds):
    calls, start = 0, time.perf_counter()
    while True:
        function()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds and calls >= 5:
            return elapsed / calls * 1e6


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    driver = ECDriver(k=K, m=M, ec_type="isa_l_rs_vand")
    segment = random.Random(31).randbytes(SEGMENT)
    fragments = driver.encode(segment)
    survivors = [f for i, f in enumerate(fragments) if i not in (0, 3)]
    assert driver.decode(survivors) == segment
    mapped = sorted({os.path.realpath(line.split()[-1]) for line in open("/proc/self/maps") if "libisal.so" in line})

    isal = ctypes.CDLL("libisal.so.2")
    length = len(fragments[0]) - 80  # liberasurecode's fragment header
    rows = [ctypes.create_string_buffer(length) for _ in range(K + M)]
    pointers = (ctypes.c_char_p * (K + M))(*[ctypes.addressof(r) for r in rows])
    data = ctypes.cast(pointers, ctypes.POINTER(ctypes.c_char_p))
    coding = ctypes.cast(ctypes.byref(pointers, K * ctypes.sizeof(ctypes.c_char_p)), ctypes.POINTER(ctypes.c_char_p))
    tables = ctypes.create_string_buffer(32 * K * M)
    isal.ec_init_tables(K, M, (ctypes.c_ubyte * (K * M))(*random.Random(1).randbytes(K * M)), tables)

    encode_us = per_call(lambda: driver.encode(segment), seconds)
    decode_us = per_call(lambda: driver.decode(survivors), seconds)
    parity_us = per_call(lambda: isal.ec_encode_data(length, K, M, tables, data, coding), seconds)
    rebuild_us = per_call(lambda: isal.ec_encode_data(length, K, 2, tables, data, coding), seconds)
    print(",".join(mapped), f"{encode_us:.1f} {decode_us:.1f} {parity_us:.1f} {rebuild_us:.1f}")


if __name__ == "__main__":
    main()
