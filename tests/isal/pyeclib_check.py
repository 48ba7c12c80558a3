#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""pyeclib's ISA-L codes over whichever libisal.so.2 the loader finds.

  pyeclib_check.py LIBRARY encode DIR    the fragments of a fixed set of objects into DIR
  pyeclib_check.py LIBRARY compare DIR   the same objects encode to DIR's fragments, byte for
                                         byte, and DIR's fragments decode and rebuild here
  pyeclib_check.py LIBRARY sweep         every fragment count Swift allows, segment sizes from 1
                                         byte to 1 MiB, decoded from sets of k fragments

LIBRARY is the path of the libisal.so.2 this process must have mapped, and
no other.  Inputs are seeded; a failure names the code, the size and the seed.
"""
import hashlib
import itertools
import os
import random
import sys

from pyeclib.ec_iface import ECDriver

EC_TYPES = ("isa_l_rs_vand", "isa_l_rs_cauchy")
# liberasurecode takes at most 32 fragments.
MAX_FRAGMENTS = 32
SEED = 31


def check_mapped(expected):
    mapped = {line.split()[-1] for line in open("/proc/self/maps") if "libisal.so" in line}
    expected = os.path.realpath(expected)
    if {os.path.realpath(path) for path in mapped} != {expected}:
        sys.exit(f"FAILED: this process maps {sorted(mapped)}, not {expected} alone")
    print(f"mapped: {expected}")


def payload(name, size):
    return random.Random(f"{SEED}-{name}-{size}").randbytes(size)


# The objects compared across libraries: the Swift policies of the tests and
# common ones, the widest, and sizes from a byte to Swift's 1 MiB segment.
CROSS_SHAPES = ((4, 2), (6, 3), (8, 3), (10, 4), (12, 4), (17, 3), (28, 4), (16, 16), (1, 1), (31, 1), (2, 30))
CROSS_SIZES = (1, 4099, 1 << 20)


def cross_cases():
    for ec_type in EC_TYPES:
        for k, m in CROSS_SHAPES:
            for size in CROSS_SIZES:
                yield ec_type, k, m, size, f"{ec_type}-{k}+{m}-{size}"


def encode(directory):
    for ec_type, k, m, size, name in cross_cases():
        fragments = ECDriver(k=k, m=m, ec_type=ec_type).encode(payload(name, size))
        for index, fragment in enumerate(fragments):
            with open(os.path.join(directory, f"{name}.{index}"), "wb") as out:
                out.write(fragment)
    print(f"encoded {sum(1 for _ in cross_cases())} objects into {directory}")


def subsets(n, k, rng, limit):
    """Sets of k fragment indices: all of them when there are at most limit,
    otherwise limit of them, the first k, the last k and random ones."""
    total = 1
    for i in range(k):
        total = total * (n - i) // (i + 1)
    if total <= limit:
        return list(itertools.combinations(range(n), k))
    chosen = {tuple(range(k)), tuple(range(n - k, n))}
    while len(chosen) < limit:
        chosen.add(tuple(sorted(rng.sample(range(n), k))))
    return sorted(chosen)


def vandermonde_may_fail(ec_type, k, m):
    """Outside the shapes ISA-L's header names as safe, some k x k matrices
    of its Vandermonde code are singular: liberasurecode refuses those sets."""
    if ec_type != "isa_l_rs_vand":
        return False
    n = k + m
    return not (k <= 3 or (k == 4 and n <= 25) or (k == 5 and n <= 10) or (k <= 21 and m == 4) or m <= 3)


def decode_and_rebuild(driver, fragments, data, k, m, where, rng, limit, may_fail, outcomes=None):
    """Decodes from sets of k fragments and rebuilds one of the others from
    each set; returns how many sets decoded.  With may_fail a set may be
    refused; outcomes, a hash, then takes in which sets were."""
    decoded = 0
    n = k + m
    for chosen in subsets(n, k, rng, limit):
        available = [fragments[i] for i in chosen]
        try:
            result = driver.decode(available)
        except Exception as error:  # pyeclib's errors have no common base but Exception
            if may_fail:
                if outcomes is not None:
                    outcomes.update(f"{where} {chosen} refused\n".encode())
                continue
            sys.exit(f"FAILED: {where}: decode from {chosen} raised {error!r}")
        if result != data:
            sys.exit(f"FAILED: {where}: decode from {chosen} gave other bytes")
        missing = [i for i in range(n) if i not in chosen]
        if missing:
            target = rng.choice(missing)
            if driver.reconstruct(available, [target])[0] != fragments[target]:
                sys.exit(f"FAILED: {where}: fragment {target} rebuilt from {chosen} differs")
        decoded += 1
    return decoded


def compare(directory):
    rng = random.Random(SEED)
    decoded = 0
    for ec_type, k, m, size, name in cross_cases():
        data = payload(name, size)
        driver = ECDriver(k=k, m=m, ec_type=ec_type)
        stored = []
        for index in range(k + m):
            with open(os.path.join(directory, f"{name}.{index}"), "rb") as fragment:
                stored.append(fragment.read())
        if driver.encode(data) != stored:
            sys.exit(f"FAILED: {name}: fragments differ from those in {directory} (seed {SEED})")
        decoded += decode_and_rebuild(driver, stored, data, k, m, name, rng, 8,
                                      vandermonde_may_fail(ec_type, k, m))
    print(f"identical fragments: {sum(1 for _ in cross_cases())} objects; "
          f"decoded and rebuilt from the other library's fragments: {decoded} sets")


def sweep():
    """Every (k, m) with k + m <= 32, each at sizes around 1, k and a few
    KiB; and 1 MiB, Swift's default segment, for every eighth shape.  Prints
    a hash of the sets refused, to compare across libraries."""
    rng = random.Random(SEED)
    outcomes = hashlib.sha256()
    refusable = 0
    shapes = [(k, n - k) for n in range(2, MAX_FRAGMENTS + 1) for k in range(1, n)]
    objects = decoded = 0
    for ec_type in EC_TYPES:
        for number, (k, m) in enumerate(shapes):
            driver = ECDriver(k=k, m=m, ec_type=ec_type)
            sizes = [1, k, k + 1, 4096 + k]
            if number % 8 == 0:
                sizes.append(1 << 20)
            for size in sizes:
                where = f"{ec_type} {k}+{m} size {size} seed {SEED}"
                data = payload(where, size)
                fragments = driver.encode(data)
                if len(fragments) != k + m:
                    sys.exit(f"FAILED: {where}: {len(fragments)} fragments")
                limit = 6 if size > 65536 else 24
                may_fail = vandermonde_may_fail(ec_type, k, m)
                refusable += may_fail
                decoded += decode_and_rebuild(driver, fragments, data, k, m, where, rng, limit, may_fail, outcomes)
                objects += 1
    print(f"sweep: {len(shapes)} shapes, {objects} objects, decoded and rebuilt from {decoded} sets of k fragments")
    print(f"sweep: {refusable} Vandermonde objects of shapes with singular sets; refusals hash {outcomes.hexdigest()}")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    library, mode = sys.argv[1], sys.argv[2]
    ECDriver(k=2, m=1, ec_type="isa_l_rs_vand").encode(b"load")
    check_mapped(library)
    if mode == "encode":
        encode(sys.argv[3])
    elif mode == "compare":
        compare(sys.argv[3])
    elif mode == "sweep":
        sweep()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
