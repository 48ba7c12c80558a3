#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The damage table: zevdi against par2 (Debian's par2cmdline, -r14, the same
overhead as RS(255,223)) on the same damage to the same file.

    bench/damage-table.py [--zevdi PATH] [--size MIB] [--source DIR] [--seed N]

The file is a tar of --source (default /usr/share/doc), cut or padded with
seeded bytes to --size MiB (default: the tar as it is).  Each row damages a
fresh copy of the file (and of the protection data where the row says so)
the same way for both tools, runs their repair and compares the result with
the original.  Damage keeps the file's modification time, as bit rot does.

The tree rows protect a copy of --source itself (its directories and regular
files; symbolic links are left out, since zevdi does not follow them) with
one sidecar, against par2's recursive mode (par2 create -R -r14 with the
tree as base path, and a block count of its default or two for each file).
Each row deletes a file or a directory, chosen by the seed, from a fresh copy
of the protected tree; a row is repaired when afterwards the tree holds the
same regular files with the same contents as before.
Prints a Markdown table; exits 1 when zevdi fails a row that par2 repairs.
"""
import argparse
import glob
import os
import random
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(*args, cwd):
    started = time.monotonic()
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, time.monotonic() - started, p.stdout


def keep_mtime(path, change):
    st = os.stat(path)
    change(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def patch(path, writes):
    def apply(p):
        with open(p, "r+b") as f:
            for at, data in writes:
                f.seek(at)
                f.write(data)
    keep_mtime(path, apply)


def bit_flips(count):
    def damage(work, rng, size, protection):
        writes = []
        with open(os.path.join(work, "data.bin"), "rb") as f:
            for at in sorted(rng.sample(range(size), count)):
                f.seek(at)
                writes.append((at, bytes([f.read(1)[0] ^ (1 << rng.randrange(8))])))
        patch(os.path.join(work, "data.bin"), writes)
    return damage


def truncation(cut):
    def damage(work, rng, size, protection):
        keep_mtime(os.path.join(work, "data.bin"), lambda p: os.truncate(p, size - cut(size)))
    return damage


def burst(length):
    def damage(work, rng, size, protection):
        n = length(size)
        patch(os.path.join(work, "data.bin"), [(rng.randrange(0, size - n), bytes(n))])
    return damage


def sidecar_and_sectors(sidecar_bytes, sectors):
    def damage(work, rng, size, protection):
        target = max(protection, key=os.path.getsize)  # zevdi's sidecar, or par2's largest volume
        side = os.path.getsize(target)
        n = min(sidecar_bytes, side)
        patch(target, [(rng.randrange(0, side - n + 1), bytes(n))])
        patch(os.path.join(work, "data.bin"),
              [(s * 4096, bytes(4096)) for s in rng.sample(range(size // 4096), sectors)])
    return damage


ROWS = [
    ("1000 bit flips", bit_flips(1000)),
    ("20000 bit flips", bit_flips(20000)),
    ("truncated by 200,000 bytes", truncation(lambda size: 200000)),
    ("truncated by 1 MB", truncation(lambda size: 1000000)),
    ("truncated by 10 %", truncation(lambda size: size // 10)),
    ("one 2 MiB zeroed burst", burst(lambda size: 2 << 20)),
    ("one zeroed burst of 10 % of the file", burst(lambda size: size // 10)),
    ("1 MiB zeroed in the sidecar, and 50 zeroed sectors in the file", sidecar_and_sectors(1 << 20, 50)),
]


def regular_files(root):
    """The regular files below root: relative name -> path."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                found[os.path.relpath(path, root)] = path
    return found


def same_contents(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def same_tree(tree, pristine):
    have, want = regular_files(tree), regular_files(pristine)
    return have.keys() == want.keys() and all(same_contents(have[n], want[n]) for n in want)


def copy_regular_tree(source, dest):
    """Directories and regular files of source as dest; os.walk does not
    descend into symlinked directories, and symlinked or special files are
    left out."""
    for directory, _, names in os.walk(source):
        target = os.path.join(dest, os.path.relpath(directory, source))
        os.makedirs(target, exist_ok=True)
        for name in names:
            path = os.path.join(directory, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                shutil.copy2(path, os.path.join(target, name))


def delete_file(low, high):
    def damage(tree, rng):
        files = regular_files(tree)
        candidates = sorted(n for n, p in files.items() if low <= os.path.getsize(p) <= high)
        name = rng.choice(candidates)
        size = os.path.getsize(files[name])
        os.remove(files[name])
        return f"{size:,} bytes"
    return damage


def delete_directory(low_share, high_share):
    """A directory holding between low_share and high_share of the tree's
    bytes (at least two files), or, when there is none, the largest one
    below high_share."""
    def damage(tree, rng):
        files = {n: os.path.getsize(p) for n, p in regular_files(tree).items()}
        total = sum(files.values())
        below = {}
        for name, size in files.items():
            parent = os.path.dirname(name)
            while parent:
                count, held = below.get(parent, (0, 0))
                below[parent] = (count + 1, held + size)
                parent = os.path.dirname(parent)
        fitting = sorted(d for d, (count, held) in below.items() if held < high_share * total and count >= 2)
        candidates = [d for d in fitting if below[d][1] >= low_share * total] or \
            [max(fitting, key=lambda d: below[d][1])]
        chosen = rng.choice(candidates)
        shutil.rmtree(os.path.join(tree, chosen))
        count, held = below[chosen]
        return f"{count} files, {held:,} bytes, {100 * held / total:.1f} % of the tree"
    return damage


TREE_ROWS = [
    ("a deleted file in the tree", delete_file(10_000, 1_000_000)),
    ("a deleted directory in the tree", delete_directory(0.01, 0.10)),
]


def make_file(path, source, size_mib, rng):
    with tarfile.open(path, "w") as tar:
        tar.add(source, arcname=os.path.basename(source))
    if size_mib:
        want = size_mib << 20
        with open(path, "r+b") as f:
            have = f.seek(0, 2)
            if have < want:
                f.write(rng.randbytes(want - have))
            f.truncate(want)
    os.utime(path, ns=(1_700_000_000_000_000_000, 1_700_000_000_000_000_000))


def tree_rows(tmp, args, zevdi):
    """Prints the tree rows; returns how many of them zevdi fails and par2 repairs."""
    pristine = os.path.join(tmp, "pristine-tree")
    copy_regular_tree(args.source, pristine)
    files = regular_files(pristine)
    size = sum(os.path.getsize(p) for p in files.values())
    for tool in ("zevdi-tree", "par2-tree"):
        os.mkdir(os.path.join(tmp, tool))
        shutil.copytree(pristine, os.path.join(tmp, tool, "tree"))
    code, zevdi_protect, out = run(zevdi, "protect", "-q", "tree", cwd=os.path.join(tmp, "zevdi-tree"))
    assert code == 0, out
    # par2 refuses fewer blocks than files, and with one block for each the
    # block is as large as the largest file: its default count of 2000 is
    # raised to two blocks for each file, within its maximum of 32768.
    blocks = max(2000, min(32768, 2 * len(files)))
    code, par2_create, out = run("par2", "create", "-q", "-q", "-R", "-r14", f"-b{blocks}", "-Btree", "tree.par2",
                                 "tree", cwd=os.path.join(tmp, "par2-tree"))
    assert code == 0, out
    zevdi_side = os.path.getsize(os.path.join(tmp, "zevdi-tree", "tree.zvd"))
    par2_side = sum(os.path.getsize(p) for p in glob.glob(os.path.join(tmp, "par2-tree", "*.par2")))
    worse = 0
    for name, damage in TREE_ROWS:
        results = {}
        for tool in ("zevdi", "par2"):
            work = os.path.join(tmp, f"{tool}-tree-row")
            shutil.copytree(os.path.join(tmp, f"{tool}-tree"), work)
            what = damage(os.path.join(work, "tree"), random.Random(f"{args.seed}:{name}"))
            if tool == "zevdi":
                code, seconds, out = run(zevdi, "repair", "-q", "tree", cwd=work)
            else:
                code, seconds, out = run("par2", "repair", "-q", "-q", "-Btree", "tree.par2", cwd=work)
            results[tool] = (same_tree(os.path.join(work, "tree"), pristine), code, seconds)
            shutil.rmtree(work)
        worse += results["par2"][0] and not results["zevdi"][0]
        print(f"| {name} ({what}) | {' | '.join(cell(results[tool]) for tool in ('zevdi', 'par2'))} |")
    print()
    print(f"tree: the regular files of {args.source}, {len(files)} files, {size} bytes; zevdi sidecar "
          f"{100 * zevdi_side / size:.1f} %, par2 -R -r14 -b{blocks} {100 * par2_side / size:.1f} %; protect "
          f"{zevdi_protect:.1f} s, par2 create {par2_create:.1f} s")
    return worse


def cell(result):
    same, code, seconds = result
    return f"{'repaired' if same else '**lost**'} (exit {code}, {seconds:.1f} s)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zevdi", default=os.path.join(ROOT, "build", "tools", "zevdi", "zevdi"))
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--source", default="/usr/share/doc")
    parser.add_argument("--seed", type=int, default=20261226)
    args = parser.parse_args()
    zevdi = os.path.abspath(args.zevdi)
    subprocess.run([os.path.join(ROOT, "scripts", "ensure-packages"), "par2"], check=True)
    with tempfile.TemporaryDirectory(prefix="damage-table-") as tmp:
        rng = random.Random(args.seed)
        pristine = os.path.join(tmp, "pristine.bin")
        make_file(pristine, args.source, args.size, rng)
        size = os.path.getsize(pristine)
        # Protection made once per tool, copied fresh for every row.
        for tool in ("zevdi", "par2"):
            os.mkdir(os.path.join(tmp, tool))
            shutil.copy2(pristine, os.path.join(tmp, tool, "data.bin"))
        code, zevdi_protect, out = run(zevdi, "protect", "-q", "data.bin", cwd=os.path.join(tmp, "zevdi"))
        assert code == 0, out
        code, par2_create, out = run("par2", "create", "-q", "-q", "-r14", "data.bin.par2", "data.bin",
                                     cwd=os.path.join(tmp, "par2"))
        assert code == 0, out
        zevdi_side = os.path.getsize(os.path.join(tmp, "zevdi", "data.bin.zvd"))
        par2_side = sum(os.path.getsize(p) for p in glob.glob(os.path.join(tmp, "par2", "*.par2")))
        print(f"file: tar of {args.source}, {size} bytes; zevdi sidecar {100 * zevdi_side / size:.1f} %, "
              f"par2 -r14 {100 * par2_side / size:.1f} %; protect {zevdi_protect:.1f} s, par2 create "
              f"{par2_create:.1f} s; seed {args.seed}")
        print()
        print("| damage | zevdi | par2 -r14 |")
        print("|---|---|---|")
        worse = 0
        for name, damage in ROWS:
            results = {}
            for tool in ("zevdi", "par2"):
                work = os.path.join(tmp, f"{tool}-row")
                shutil.copytree(os.path.join(tmp, tool), work)
                protection = [os.path.join(work, "data.bin.zvd")] if tool == "zevdi" else \
                    glob.glob(os.path.join(work, "*.par2"))
                damage(work, random.Random(f"{args.seed}:{name}"), size, protection)
                if tool == "zevdi":
                    code, seconds, out = run(zevdi, "repair", "-q", "data.bin", cwd=work)
                else:
                    code, seconds, out = run("par2", "repair", "-q", "-q", "data.bin.par2", cwd=work)
                with open(os.path.join(work, "data.bin"), "rb") as a, open(pristine, "rb") as b:
                    same = a.read() == b.read()
                results[tool] = (same, code, seconds)
                shutil.rmtree(work)
            cells = [cell(results[tool]) for tool in ("zevdi", "par2")]
            worse += results["par2"][0] and not results["zevdi"][0]
            print(f"| {name} | {cells[0]} | {cells[1]} |")
        worse += tree_rows(tmp, args, zevdi)
        return 1 if worse else 0


if __name__ == "__main__":
    sys.exit(main())
