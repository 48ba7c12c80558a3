# SPDX-License-Identifier: MIT
"""A 10 + 4 storage job: an object cut into 10 data shards and 4 parity
shards, each kept in its own file; four files lost, the object rebuilt from
the other ten, then one shard rewritten and the parity brought up to date.

    PYTHONPATH=python python3 examples/shards_storage.py
"""

import hashlib
import os
import random
import sys
import tempfile

import zevdi

DATA_SHARDS, PARITY_SHARDS = 10, 4


def main() -> int:
    shards = zevdi.Shards(DATA_SHARDS, PARITY_SHARDS)
    payload = random.Random(2027).getrandbits(8 * 1_000_003).to_bytes(1_000_003, "little")
    pieces, length = zevdi.split(payload, DATA_SHARDS)
    stored = pieces + shards.encode(pieces)
    with tempfile.TemporaryDirectory() as directory:
        paths = [os.path.join(directory, "shard-%02d" % i) for i in range(len(stored))]
        for path, shard in zip(paths, stored):
            with open(path, "wb") as out:
                out.write(shard)
        print("stored %d bytes as %d shards of %d bytes" % (length, len(stored), len(stored[0])))

        for lost in (0, 6, 11, 13):
            os.remove(paths[lost])
        read = []
        for path in paths:
            try:
                with open(path, "rb") as file:
                    read.append(file.read())
            except FileNotFoundError:
                read.append(None)
        missing = [i for i, shard in enumerate(read) if shard is None]
        print("lost shards", " ".join(map(str, missing)))
        shards.reconstruct(read)
        restored = zevdi.join(read[:DATA_SHARDS], length)
        if restored != payload or not shards.verify(read):
            print("the object was not restored", file=sys.stderr)
            return 1
        print("object restored, sha256 %s" % hashlib.sha256(restored).hexdigest()[:16])

    # Shard 3 rewritten: the parity follows from its old and new bytes alone.
    parity = [bytearray(p) for p in read[DATA_SHARDS:]]
    new = bytes(reversed(read[3]))
    shards.update(3, read[3], new, parity)
    read[3] = new
    if parity != shards.encode(read[:DATA_SHARDS]):
        print("the updated parity is not the encoding", file=sys.stderr)
        return 1
    print("shard 3 rewritten, parity updated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
