#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The zevdi command racing another process, without test hooks.

While `zevdi repair` runs on a damaged tree (or file), a second process swaps,
in a tight loop, a directory of the tree with a symlink to a directory
outside, files with symlinks to files outside, and files with hard links of
files outside.  Sentinel files outside, named like the tree's files, must
keep their bytes and modification times, and no file may appear outside:
whatever the repair decides, it writes only inside what it checked.

  race_test.py --zevdi PATH [--seed N] [--iterations N] [--mode tree|file|both]
"""
import argparse
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ZEVDI = None


def make(path, size, rng):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))


def damage(path, rng, count):
    """Flips `count` bytes and gives the file back its mtime, as bit rot does."""
    st = os.stat(path)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for at in rng.sample(range(len(data)), count):
            data[at] ^= 1 + rng.randrange(255)
        f.seek(0)
        f.write(data)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def state_of(directory):
    """Every entry below a directory: bytes and mtime of files, targets of symlinks."""
    seen = {}
    for top, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            if os.path.islink(path):
                seen[path] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    seen[path] = ("file", f.read(), st.st_mtime_ns)
            else:
                seen[path] = ("dir",)
    return seen


def swap_once(rng, inside, outside, step, tight):
    """One swap and its undoing: the tree's entry goes aside, something
    leading outside takes its name for a moment, then the entry comes back.
    Whatever zevdi made under the name meanwhile is kept aside in the tree."""
    kind = rng.randrange(3)  # a directory for a symlink, a file for a symlink, a file for a hard link
    name = "sub" if kind == 0 else rng.choice(["a.bin", "sub/c.bin", "z.bin"])
    here = os.path.join(inside, name)
    aside = os.path.join(inside, f".aside-{step}")
    there = os.path.join(outside, name)
    try:
        os.rename(here, aside)
    except OSError:
        return
    try:
        if kind == 2 and os.path.isfile(there):
            os.link(there, here)
        else:
            os.symlink(there, here)
    except OSError:
        pass
    if not tight:
        time.sleep(rng.random() / 50)
    # What now has the name is whatever this process or zevdi put there.
    try:
        if os.path.islink(here) or (os.path.isfile(here) and os.stat(here).st_ino == os.stat(there).st_ino):
            os.unlink(here)
        elif os.path.lexists(here):
            os.rename(here, os.path.join(inside, f".made-{step}"))
    except OSError:
        pass
    try:
        os.rename(aside, here)
    except OSError:
        pass


def racer(inside, outside, seed, stop):
    rng = random.Random(seed)
    step = 0
    time.sleep(rng.random() / 100)
    # Slow swaps held for milliseconds, or a burst of quick ones.
    tight = rng.randrange(2)
    while not stop.is_set():
        if not tight:
            time.sleep(rng.random() / 30)
        swap_once(rng, inside, outside, step, tight)
        step += 1


def race(tmp, rng, mode, iteration):
    work = os.path.join(tmp, f"{mode}-{iteration}")
    inside, outside = os.path.join(work, "T"), os.path.join(work, "outside")
    sizes = {"a.bin": 600000, "sub/c.bin": 400000, "sub/d.bin": 20000, "z.bin": 500000}
    for name, size in sizes.items():
        make(os.path.join(inside, name), size, rng)
        make(os.path.join(outside, name), size, rng)  # sentinels named like the tree's files
    target = inside if mode == "tree" else os.path.join(inside, "a.bin")
    subprocess.run([ZEVDI, "protect", "-q", "--depth", "4096", target], check=True)
    for name in (["a.bin", "sub/c.bin", "z.bin"] if mode == "tree" else ["a.bin"]):
        damage(os.path.join(inside, name), rng, 5)
    if mode == "tree" and rng.randrange(2):
        os.remove(os.path.join(inside, "sub/d.bin"))
    sentinels = state_of(outside)
    stop = multiprocessing.Event()
    swapper = multiprocessing.Process(target=racer, args=(inside, outside, rng.getrandbits(32), stop))
    swapper.start()
    try:
        p = subprocess.run([ZEVDI, "repair", target], capture_output=True, text=True)
    finally:
        stop.set()
        swapper.join()
    problems = []
    if p.returncode not in (0, 1, 2, 3, 4):
        problems.append(f"repair ended with {p.returncode}: {p.stderr}")
    now = state_of(outside)
    for path in sorted(set(sentinels) | set(now)):
        if sentinels.get(path) != now.get(path):
            problems.append(f"outside changed: {path}")
    shutil.rmtree(work)
    return p.returncode, problems


def main():
    global ZEVDI
    parser = argparse.ArgumentParser()
    parser.add_argument("--zevdi", required=True)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--iterations", type=int, default=150)
    parser.add_argument("--mode", choices=("tree", "file", "both"), default="both")
    args = parser.parse_args()
    ZEVDI = os.path.abspath(args.zevdi)
    seed = args.seed if args.seed is not None else random.SystemRandom().getrandbits(32)
    print(f"race_test: seed {seed}, {args.iterations} iterations per mode (rerun with --seed {seed})", flush=True)
    rng = random.Random(seed)
    failed = 0
    with tempfile.TemporaryDirectory(prefix="zevdi-race-") as tmp:
        for mode in (("tree", "file") if args.mode == "both" else (args.mode,)):
            exits = {}
            for iteration in range(args.iterations):
                code, problems = race(tmp, rng, mode, iteration)
                exits[code] = exits.get(code, 0) + 1
                for problem in problems:
                    print(f"race_test: {mode} iteration {iteration}: {problem}", flush=True)
                failed += bool(problems)
            print(f"race_test: {mode}: {args.iterations} repairs raced, exit codes {dict(sorted(exits.items()))}",
                  flush=True)
    if failed:
        print(f"race_test: FAILED in {failed} iterations (seed {seed})")
        return 1
    print("race_test: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
