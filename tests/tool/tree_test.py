#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Directory trees for the zevdi command: one sidecar DIR.zvd for every
regular file below DIR, verified and repaired file by file.

Each case builds seeded random trees in a temporary directory, damages them,
and requires exact outcomes: the tree restored bit for bit with its modes
and times, or the lost files reported and left as they were.
Run one case:  tree_test.py --zevdi PATH CASE [--seed N];  --list names them.
"""
import json
import os
import shutil
import signal
import stat
import struct
import sys

import tool_test as t
from tool_test import check, read, run, scatter, write, xxh128

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


def build(root, sizes, rng):
    """Files of the given sizes below root; returns their contents."""
    contents = {}
    for name, size in sizes.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        contents[name] = t.make(path, size, rng)
    return contents


def snapshot(root):
    """Every regular file below root: contents, permission bits, mtime."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                files[os.path.relpath(path, root)] = (read(path), stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return files


def tree_report(*args, expect=None):
    return json.loads(run(*args, "--json", expect=expect).stdout)["files"][0]


def members(report):
    return {m["name"]: m for m in report["tree"]["members"]}


def added(report):
    return [a["name"] for a in report["tree"]["added"]]


def leftovers(root):
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names if ".zevdi-" in n]


def keep_mtime(path, change):
    """Changes a file by `change(path)` and gives it back its mtime, as bit rot would."""
    st = os.stat(path)
    change(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


# ---- the sidecar's file table ---------------------------------------------------

HEADER_CHECKSUM = 504
TABLE_BYTES, TABLE_HASH, TABLE_A, TABLE_B = 424, 440, 456, 464
HEADER1, HEADER2 = 112, 136


def header_copies(sidecar):
    return [0, *struct.unpack_from("<Q", sidecar, HEADER1), *struct.unpack_from("<Q", sidecar, HEADER2)]


def file_tables(sidecar):
    """Offsets of the two file table copies and the table's length."""
    length, = struct.unpack_from("<Q", sidecar, TABLE_BYTES)
    a, = struct.unpack_from("<Q", sidecar, TABLE_A)
    b, = struct.unpack_from("<Q", sidecar, TABLE_B)
    return a, b, length


def with_table(sidecar, table):
    """The sidecar with both file table copies replaced by `table` (of the
    same length) and every header's checksums recomputed: only the entries
    themselves can refuse it."""
    side = bytearray(sidecar)
    a, b, length = file_tables(sidecar)
    assert len(table) == length
    side[a:a + length] = table
    side[b:b + length] = table
    for copy in header_copies(sidecar):
        side[copy + TABLE_HASH:copy + TABLE_HASH + 16] = xxh128(table)
        struct.pack_into("<Q", side, copy + HEADER_CHECKSUM, t.xxh3(side[copy:copy + HEADER_CHECKSUM]))
    return bytes(side)


# ---- cases -----------------------------------------------------------------------

@case
def tree_round_trip(tmp, rng):
    root = os.path.join(tmp, "docs")
    sizes = {"a.txt": 70000, "sub/b.bin": 5000, "sub/deep/c.dat": 300000, "empty": 0, "name with spaces ü": 1234}
    build(root, sizes, rng)
    os.symlink("a.txt", os.path.join(root, "link"))
    os.mkfifo(os.path.join(root, "fifo"))
    p = run("protect", root, expect=0)
    check("protected by" in p.stdout and "5 files" in p.stdout, f"stdout: {p.stdout}")
    for skipped in ("link", "fifo"):
        check(f"docs/{skipped}: not a regular file" in p.stderr, f"stderr: {p.stderr}")
    before = snapshot(root)
    r = tree_report("verify", root, expect=0)
    check(r["format"] == 3 and r["status"] == "intact" and r["tree"]["files"] == 5 and r["tree"]["intact"] == 5,
          f"report: {r}")
    # The tree is named by DIR, DIR/ or DIR.zvd; one pair is checked once.
    for names in ([root + "/"], [root + ".zvd"], [root, root + ".zvd"]):
        out = run("verify", *names, expect=0).stdout
        check(out.count(": 5 files: 5 intact") == 1 and out.count("\n") == 2, f"{names}: {out}")
    p = run("protect", root, expect=3)
    check("already exists" in p.stderr, f"stderr: {p.stderr}")
    # A tree's sidecar is no file's, and the other way round.
    p = run("verify", "--sidecar", root + ".zvd", os.path.join(root, "a.txt"), expect=3)
    check("the sidecar of a directory" in p.stderr, f"stderr: {p.stderr}")
    single = os.path.join(tmp, "single.bin")
    t.make(single, 1000, rng)
    run("protect", "-q", single, expect=0)
    p = run("verify", "--sidecar", single + ".zvd", root, expect=3)
    check("the sidecar of a file" in p.stderr, f"stderr: {p.stderr}")
    p = run("repair", "--output", os.path.join(tmp, "copy"), root, expect=3)
    check("repaired in place" in p.stderr, f"stderr: {p.stderr}")
    check(snapshot(root) == before, "a check changed the tree")


DAMAGE_SIZES = {"a.bin": 200000, "b/c.bin": 50000, "b/d.bin": 3000, "b/e/f.bin": 60000, "b/empty": 0,
               "g.txt": 10, "h.bin": 700000, "z": 0}


def _delete_file(root, rng):
    os.remove(os.path.join(root, "b/d.bin"))
    return {"b/d.bin"}


def _delete_empty_file(root, rng):
    os.remove(os.path.join(root, "b/empty"))
    return {"b/empty"}


def _delete_directory(root, rng):
    shutil.rmtree(os.path.join(root, "b/e"))
    return {"b/e/f.bin"}


def _truncate(root, rng):
    keep_mtime(os.path.join(root, "a.bin"), lambda p: os.truncate(p, 150000))
    return {"a.bin"}


def _extend(root, rng):
    def append(path):
        with open(path, "ab") as f:
            f.write(b"appended" * 100)
    keep_mtime(os.path.join(root, "h.bin"), append)
    return {"h.bin"}


def _scatter(root, rng):
    for name, count in (("a.bin", 500), ("b/e/f.bin", 300)):
        path = os.path.join(root, name)
        write(path, scatter(read(path), count, rng))
    return {"a.bin", "b/e/f.bin"}


def _burst_across_files(root, rng):
    c, d = os.path.join(root, "b/c.bin"), os.path.join(root, "b/d.bin")
    write(c, read(c)[:30000] + bytes(20000))
    write(d, bytes(3000))
    return {"b/c.bin", "b/d.bin"}


def _sidecar_and_file(root, rng):
    side = bytearray(read(root + ".zvd"))
    a, _, length = file_tables(side)
    side[a:a + length] = bytes(length)        # file table copy A
    side[0:512] = bytes(512)                  # header copy 0
    side[a + length + 700:a + length + 900] = rng.randbytes(200)  # parity
    write(root + ".zvd", bytes(side))
    os.remove(os.path.join(root, "g.txt"))
    return {"g.txt"}


@case
def tree_damage_repaired(tmp, rng):
    # Each kind of damage on a fresh tree: verify names exactly the damaged
    # files, repair restores the tree (contents, modes, times) and the
    # sidecar bit for bit, and a file added since is reported and left alone.
    damages = {"deleted file": _delete_file, "deleted empty file": _delete_empty_file,
               "deleted directory": _delete_directory, "truncated": _truncate,
               "extended": _extend, "scattered errors": _scatter, "burst across files": _burst_across_files,
               "sidecar and a file": _sidecar_and_file}
    for label, damage in damages.items():
        root = os.path.join(tmp, label.replace(" ", "-"))
        build(root, DAMAGE_SIZES, rng)
        os.chmod(os.path.join(root, "b/d.bin"), 0o640)
        run("protect", "-q", root, expect=0)
        original, sidecar = snapshot(root), read(root + ".zvd")
        damaged = damage(root, rng)
        with open(os.path.join(root, "added.txt"), "w") as f:
            f.write("new")
        r = tree_report("verify", root, expect=1)
        check(set(members(r)) == damaged and added(r) == ["added.txt"], f"{label}: report {r}")
        if label == "deleted empty file":
            check(r["damaged_units"] == 0 and r["bad_data_rows"] == 0, f"{label}: cells reported bad: {r}")
        out = run("repair", root, expect=0).stdout
        check(f"{len(damaged)} repaired" in out.splitlines()[-1], f"{label}: {out}")
        now = snapshot(root)
        check(now.pop("added.txt")[0] == b"new", f"{label}: the added file changed")
        if label == "extended":
            kept = now.pop("h.bin.beyond-700000")
            check(kept[0] == b"appended" * 100, f"{label}: the bytes past the recorded length were not kept")
        check(now == original, f"{label}: not restored: {sorted(k for k in original if now.get(k) != original[k])}")
        check(read(root + ".zvd") == sidecar, f"{label}: the sidecar was not restored")
        check(not leftovers(root) and not leftovers(tmp), f"{label}: temporary files left")
        r = tree_report("verify", root)
        check(r["status"] == "intact", f"{label}: after repair {r}")


@case
def tree_partial_loss(tmp, rng):
    # A thousand files of 4000 bytes: each row of the whole-tree stripe is
    # D = 17938 bytes, five blocks of columns.  Zeroing block 0 of 40 rows
    # (more than the 32 parity rows) loses that block; scattered errors in
    # block 2 are repaired.  The files hit by the lost block are reported
    # lost and left exactly as they are.
    root = os.path.join(tmp, "many")
    size, count, depth = 4000, 1000, -(-4000000 // 223)
    sizes = {f"f{i:04}": size for i in range(count)}
    build(root, sizes, rng)
    run("protect", "-q", root, expect=0)
    original = snapshot(root)
    zeroed = set()
    for row in range(40):
        at = row * depth
        for offset in range(at, at + 4096):
            name = f"f{offset // size:04}"
            zeroed.add(name)
        for index in range(at // size, (at + 4096 - 1) // size + 1):
            path = os.path.join(root, f"f{index:04}")
            data = bytearray(read(path))
            start, end = max(at, index * size) - index * size, min(at + 4096, (index + 1) * size) - index * size
            data[start:end] = bytes(end - start)
            write(path, bytes(data))
    repairable_at = 100 * depth + 2 * 4096 + 50
    repairable = f"f{repairable_at // size:04}"
    check(repairable not in zeroed, "the test's geometry")
    path = os.path.join(root, repairable)
    data = bytearray(read(path))
    data[repairable_at % size] ^= 0x5A
    write(path, bytes(data))
    damaged = snapshot(root)
    r = tree_report("verify", root, expect=2)
    lost = {name for name, m in members(r).items() if m["status"] == "lost"}
    check(lost == zeroed, f"lost {sorted(lost ^ zeroed)} differ from the zeroed files")
    r = tree_report("repair", root, expect=2)
    check(members(r)[repairable]["status"] == "repaired", f"report {members(r).get(repairable)}")
    now = snapshot(root)
    check(now[repairable] == original[repairable], "the repairable file was not repaired")
    for name in zeroed:
        check(now[name] == damaged[name], f"{name}: a lost file was changed")
        ranges = members(r)[name]["lost"]
        zero_bytes = [i for i, (x, y) in enumerate(zip(original[name][0], damaged[name][0])) if x != y]
        check(all(any(o <= i < o + n for o, n in ranges) for i in zero_bytes), f"{name}: lost ranges {ranges}")
    check(all(now[n] == original[n] for n in sizes if n not in zeroed), "an intact file changed")


@case
def tree_deleted_beyond_parity(tmp, rng):
    # A deleted file larger than the parity: lost, and not made up with
    # holes; the files beside it are untouched.
    root = os.path.join(tmp, "t")
    build(root, {"big.bin": 400000, "small.bin": 2000, "tail.bin": 100000}, rng)
    run("protect", "-q", root, expect=0)
    original = snapshot(root)
    os.remove(os.path.join(root, "big.bin"))
    for command in ("verify", "repair"):
        r = tree_report(command, root, expect=2)
        m = members(r)["big.bin"]
        check(m["status"] == "lost" and m["missing"] and m["lost"] == [[0, 400000]], f"{command}: {m}")
    check(not os.path.exists(os.path.join(root, "big.bin")), "a lost file was recreated")
    now = snapshot(root)
    check(all(now[n] == original[n] for n in ("small.bin", "tail.bin")), "the intact files changed")


@case
def tree_modified_file(tmp, rng):
    # A damaged file modified after protection: verify says so; repair leaves
    # it alone without --force (the report names it and every other one
    # left alone) and still repairs the other damaged files; forced, it
    # restores the protected contents and time.
    root = os.path.join(tmp, "t")
    build(root, {"x.bin": 100000, "y.bin": 50000, "z.bin": 60000, "w.bin": 3000}, rng)
    run("protect", "-q", root, expect=0)
    original = snapshot(root)
    # Touched but unchanged: intact, with a note.
    y = os.path.join(root, "y.bin")
    os.utime(y, ns=(0, original["y.bin"][2] + 10**9))
    r = tree_report("verify", root, expect=0)
    check(r["status"] == "intact" and members(r)["y.bin"]["changed_since_protect"], f"report {r}")
    os.utime(y, ns=(0, original["y.bin"][2]))
    for name in ("x.bin", "z.bin"):
        path = os.path.join(root, name)
        write(path, scatter(read(path), 5, rng))
        os.utime(path, ns=(0, original[name][2] + 10**9))
    os.remove(os.path.join(root, "w.bin"))
    m = members(tree_report("verify", root, expect=1))["x.bin"]
    check(m["changed_since_protect"] and m["damaged"], f"member {m}")
    damaged = snapshot(root)
    p = run("repair", root, expect=1)
    for name in ("x.bin", "z.bin"):
        check(f"{name}: repairable: damaged, modified after it was protected, left alone: modified after it was "
              "protected" in p.stdout, f"{name} not named: {p.stdout}")
    check("1 repaired" in p.stdout and "2 left alone" in p.stdout, f"stdout: {p.stdout}")
    now = snapshot(root)
    check(now["w.bin"] == original["w.bin"], "the deleted file was not recreated beside the modified ones")
    check(all(now[n] == damaged[n] for n in damaged), "a file left alone changed")
    run("repair", "--force", root, expect=0)
    check(snapshot(root) == original, "a forced repair did not restore the protected files and times")


@case
def tree_unsafe_tables(tmp, rng):
    # File tables whose entries would reach outside the tree, name one file
    # twice, or disagree with the header are refused, whatever their
    # checksums say; nothing is written anywhere.
    root = os.path.join(tmp, "t")
    build(root, {"ab/x": 3000, "p1": 1000, "p2": 1000}, rng)
    run("protect", "-q", root, expect=0)
    sidecar = read(root + ".zvd")
    a, _, length = file_tables(sidecar)
    table = sidecar[a:a + length]
    bad = {
        "a name above the tree": (table.replace(b"ab/x", b"../x"), "is not a relative name below the tree"),
        "an absolute name": (table.replace(b"ab/x", b"/tmp"), "is not a relative name below the tree"),
        "a name twice": (table.replace(b"p1", b"p2"), "out of order or named twice"),
        "a size beyond the recorded length": (_with_size(table, "p2", 10**9), "sizes beyond the recorded length"),
    }
    before = snapshot(tmp)
    for label, (crafted, message) in bad.items():
        write(root + ".zvd", with_table(sidecar, crafted))
        for command in ("verify", "repair"):
            p = run(command, root, expect=3)
            check(message in p.stderr, f"{label}, {command}: stderr {p.stderr}")
    write(root + ".zvd", sidecar)
    check(snapshot(tmp) == before and not os.path.exists(os.path.join(tmp, "x")), "a refused table wrote")
    # Both copies damaged: the files cannot be told apart.
    side = bytearray(sidecar)
    _, b, _ = file_tables(sidecar)
    side[a + 10] ^= 1
    side[b + 10] ^= 1
    write(root + ".zvd", bytes(side))
    p = run("verify", root, expect=3)
    check("both copies of the file table are damaged" in p.stderr, f"stderr: {p.stderr}")


def _with_size(table, name, size):
    """The table with the recorded size of `name` replaced."""
    encoded = name.encode()
    at = table.index(struct.pack("<I", len(encoded)) + encoded) + 4 + len(encoded)
    return table[:at] + struct.pack("<Q", size) + table[at + 8:]


@case
def tree_symlinked_directory(tmp, rng):
    # A directory of the tree replaced by a symlink to elsewhere: repair
    # never writes through it, and says the file is left alone; the other
    # damaged file is repaired all the same.
    root = os.path.join(tmp, "t")
    contents = build(root, {"s/f.bin": 3000, "top.bin": 50000}, rng)
    run("protect", "-q", root, expect=0)
    outside = os.path.join(tmp, "outside")
    os.mkdir(outside)
    shutil.rmtree(os.path.join(root, "s"))
    os.symlink(outside, os.path.join(root, "s"))
    top = os.path.join(root, "top.bin")
    write(top, scatter(contents["top.bin"], 50, rng))
    for command in ("verify", "repair"):
        m = members(tree_report(command, root, expect=2))["s/f.bin"]
        check(m["status"] == "lost" and m["not_regular"], f"{command}: {m}")
    check(os.listdir(outside) == [], f"written outside the tree: {os.listdir(outside)}")
    check(read(top) == contents["top.bin"], "the damaged file beside it was not repaired")


@case
def tree_kill_during_repair(tmp, rng):
    # Killed while the analysis restores, after a new file is written, after
    # it is linked under a temporary name or after the first file is
    # replaced: every file is either as damaged or wholly repaired, verify
    # names the temporary file its record proves to be the killed run's
    # without counting it as a file, and the next repair removes exactly that
    # one and completes the repair.  A user's file named like a temporary
    # file is a file like any other.
    for point in ("repair-half", "tree-file-written", "tree-file-linked", "tree-file-committed"):
        root = os.path.join(tmp, point)
        build(root, DAMAGE_SIZES, rng)
        decoy = os.path.join(root, "b", ".d.bin.zevdi-new.AAAAAAAAAA")
        write(decoy, b"mine")
        run("protect", "-q", root, expect=0)
        original, sidecar = snapshot(root), read(root + ".zvd")
        _scatter(root, rng)
        _delete_file(root, rng)
        side = bytearray(sidecar)
        side[3000] ^= 1
        write(root + ".zvd", bytes(side))
        damaged = snapshot(root)
        p = run("repair", root, env={"ZEVDI_FAULT": f"kill={point}"})
        check(p.returncode == -signal.SIGKILL, f"{point}: exit {p.returncode}, not killed")
        now = snapshot(root)
        temporary = sorted(set(now) - set(original))
        check(len(temporary) == (point == "tree-file-linked"), f"{point}: files beyond the tree's: {temporary}")
        for name in original:
            check(now.get(name) in (damaged.get(name), original[name]), f"{point}: {name} is neither old nor new")
        check(read(root + ".zvd") == bytes(side), f"{point}: the sidecar changed before the files")
        p = run("verify", "--json", root, expect=1)
        r = json.loads(p.stdout)["files"][0]
        check(added(r) == [], f"{point}: temporary files counted as added: {added(r)}")
        if temporary:
            check(f"{temporary[0]}, left by an interrupted repair" in p.stderr, f"{point}: stderr {p.stderr}")
        out = run("repair", root, expect=0)
        check(snapshot(root) == original and read(root + ".zvd") == sidecar, f"{point}: not repaired afterwards")
        check(read(decoy) == b"mine", f"{point}: the user's file named like a temporary one was touched")
        left = [f for f in leftovers(tmp) if os.path.basename(f) != os.path.basename(decoy)]
        check(not left, f"{point}: temporary files left: {left}")
        if leftovers_seen := [line for line in out.stderr.splitlines() if "interrupted" in line]:
            check(all("removed" in line for line in leftovers_seen), f"{point}: {out.stderr}")


if __name__ == "__main__":
    sys.exit(t.main(CASES))
