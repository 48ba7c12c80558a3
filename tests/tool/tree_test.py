#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Directory trees for the zevdi command: one sidecar DIR.zvd for every
regular file below DIR, verified and repaired file by file.

Each case builds seeded random trees in a temporary directory, damages them,
and requires exact outcomes: the tree restored bit for bit with its modes
and times, or the lost files reported and left as they were.
Run one case:  tree_test.py --zevdi PATH CASE [--seed N];  --list names them.
"""
import base64
import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time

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
    for skipped, what in (("link", "a symbolic link, not followed"),
                          ("fifo", "not a regular file (a device, FIFO or socket)")):
        check(f"docs/{skipped}: {what}, not protected" in p.stderr, f"stderr: {p.stderr}")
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


def restore(root, files):
    """Puts the tree back as `files` (a snapshot) holds it; other files go."""
    for name in set(snapshot(root)) - set(files):
        os.remove(os.path.join(root, name))
    for name, (data, mode, mtime) in files.items():
        path = os.path.join(root, name)
        write(path, data)
        os.chmod(path, mode)
        os.utime(path, ns=(0, mtime))


def undo_members(tmp, tree):
    """The member each undo record of the tree beside it names."""
    members = []
    for name in os.listdir(tmp):
        if name.startswith(tree + ".zvd-undo"):
            record = read(os.path.join(tmp, name))
            length, = struct.unpack_from("<I", record, 120)
            members.append(record[136:136 + length].decode())
    return members


def drop_undo_records(tmp):
    for name in os.listdir(tmp):
        if ".zvd-undo" in name:
            os.remove(os.path.join(tmp, name))


@case
def tree_modified_file(tmp, rng):
    # Damaged files modified after protection (edited in place, one grown as
    # well): verify names them and what repair will do; repair rewrites them
    # without --force, keeping what it overwrites (the cut-off tail
    # included) in a record per file beside DIR.zvd, never inside DIR, and
    # repairs the others too.  A full disk while a record is written leaves
    # that file as it was, with exit 4; undo DIR puts the edits back and
    # refuses a file that no longer holds what the repair wrote; --force
    # repairs without a record.
    root = os.path.join(tmp, "t")
    build(root, {"x.bin": 100000, "sub/y.bin": 50000, "z.bin": 60000, "w.bin": 3000}, rng)
    run("protect", "-q", root, expect=0)
    original = snapshot(root)
    # Touched but unchanged: intact, with a note.
    y = os.path.join(root, "sub/y.bin")
    os.utime(y, ns=(0, original["sub/y.bin"][2] + 10**9))
    r = tree_report("verify", root, expect=0)
    check(r["status"] == "intact" and members(r)["sub/y.bin"]["changed_since_protect"], f"report {r}")
    os.utime(y, ns=(0, original["sub/y.bin"][2]))
    for name, grown in (("x.bin", b""), ("z.bin", rng.randbytes(2000))):
        path = os.path.join(root, name)
        write(path, scatter(read(path), 5, rng) + grown)
        os.utime(path, ns=(0, original[name][2] + 10**9))
    os.remove(os.path.join(root, "w.bin"))
    edited = snapshot(root)
    m = members(tree_report("verify", root, expect=1))["x.bin"]
    check(m["changed_since_protect"] and m["damaged"], f"member {m}")
    p = run("verify", root, expect=1)
    for name in ("x.bin", "z.bin"):
        line = next(line for line in p.stdout.splitlines() if line.startswith(os.path.join(root, name) + ":"))
        check("damaged, modified after it was protected, repair keeps the bytes it overwrites in an undo record "
              f"beside {root}.zvd ('zevdi undo {root}' puts them back)" in line, f"{name}: verify says {line}")

    n = 1
    while True:
        p = run("repair", root, env={"ZEVDI_FAULT": f"nospace={n}"})
        if p.returncode == 0:
            break
        check(p.returncode == 4 and "No space left" in p.stdout + p.stderr, f"write {n}: {p.stdout} {p.stderr}")
        now, kept = snapshot(root), undo_members(tmp, "t")
        for name in ("x.bin", "z.bin"):
            check((now[name] == edited[name] and name not in kept) or (now[name] == original[name] and name in kept),
                  f"write {n}: {name} changed without its undo record, records {kept}")
        check(not leftovers(root) and not any(".zvd-undo" in f for f in os.listdir(root)), f"write {n}: left")
        restore(root, edited)
        drop_undo_records(tmp)
        n += 1
    check(n > 3, f"only {n - 1} writes before the repair went through")
    check("x.bin: repaired: damaged, modified after it was protected, the " in p.stdout and
          f"('zevdi undo {root}' puts them back)" in p.stdout, f"stdout: {p.stdout}")
    restore(root, edited)
    drop_undo_records(tmp)

    r = members(tree_report("repair", root, expect=0))
    check(snapshot(root) == original, "the repair did not restore the protected files and times")
    check(sorted(undo_members(tmp, "t")) == ["x.bin", "z.bin"], f"records beside: {os.listdir(tmp)}")
    for name, least in (("x.bin", 5), ("z.bin", 2005)):
        record = read(r[name]["undo_record"])
        kept, = struct.unpack_from("<Q", record, 112)
        check(os.path.dirname(r[name]["undo_record"]) == tmp and r[name]["undo_kept_bytes"] == kept >= least,
              f"{name}: JSON {r[name]}, the record keeps {kept} bytes")
    # x.bin now holds other bytes (its time kept): its record is refused and
    # kept, z.bin's applied.
    x = os.path.join(root, "x.bin")
    other = rng.randbytes(len(original["x.bin"][0]))
    keep_mtime(x, lambda path: write(path, other))
    p = run("undo", root, expect=4)
    check("no longer those the repair wrote" in p.stderr, f"stderr: {p.stderr}")
    now = snapshot(root)
    check(now["z.bin"] == edited["z.bin"] and now["x.bin"][0] == other, "undo DIR")
    check(undo_members(tmp, "t") == ["x.bin"], f"records: {os.listdir(tmp)}")
    drop_undo_records(tmp)

    # Forced, without a record: the cut-off tail is kept beside the file.
    restore(root, edited)
    run("repair", "--force", root, expect=0)
    now = snapshot(root)
    tail = now.pop("z.bin.beyond-60000")[0]
    check(now == original and tail == edited["z.bin"][0][60000:] and not undo_members(tmp, "t"),
          "a forced repair kept a record or did not restore the files")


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


def sanitized():
    with open(t.ZEVDI, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__tsan_init" in image


# ---- what another process does during a run ------------------------------------

def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def stopped_run(point, during, *args):
    """Runs zevdi until it first stops itself at the fault point, calls
    during(), and lets it go on (past that point's later stops as well);
    returns (exit code, stdout, stderr)."""
    env = dict(os.environ, ZEVDI_FAULT=f"stop={point}")
    p = subprocess.Popen([t.ZEVDI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    while process_state(p.pid) not in ("T", "t"):
        check(p.poll() is None, f"zevdi {args} ended before {point}")
        time.sleep(0.005)
    during()
    while p.poll() is None:
        if process_state(p.pid) in ("T", "t"):
            os.kill(p.pid, signal.SIGCONT)
        time.sleep(0.005)
    return p.returncode, p.stdout.read(), p.stderr.read()


@case
def tree_changed_during_repair(tmp, rng):
    # Between a file's check and its commit another process recreates a
    # deleted file, or appends to a damaged one: that file is left exactly as
    # the other process made it and named, exit 4, and the others repaired.
    cases = {
        "repair-half": ("b/c.bin", lambda path: write(path, b"made meanwhile")),
        "tree-file-written": ("a.bin", lambda path: open(path, "ab").write(b"appended meanwhile")),
    }
    for point, (name, change) in cases.items():
        root = os.path.join(tmp, point)
        build(root, {"a.bin": 200000, "b/c.bin": 50000, "d.bin": 400000}, rng)
        run("protect", "-q", root, expect=0)
        original = snapshot(root)
        os.remove(os.path.join(root, "b/c.bin"))
        a = os.path.join(root, "a.bin")
        write(a, scatter(read(a), 20, rng))
        path = os.path.join(root, name)
        code, out, err = stopped_run(point, lambda: change(path), "repair", root)
        check(code == 4, f"{point}: exit {code}: {out} {err}")
        made = read(path)
        check(made.endswith(b"made meanwhile") or made.endswith(b"appended meanwhile"),
              f"{point}: the other process's {name} was overwritten")
        check(f"{name}: " in out and "left alone:" in out.split(f"{name}: ", 1)[1].splitlines()[0],
              f"{point}: {name} not named: {out}")
        now = snapshot(root)
        for other in original:
            if other != name:
                check(now[other] == original[other], f"{point}: {other} was not repaired")
        check(not [f for f in leftovers(tmp)], f"{point}: temporary files left: {leftovers(tmp)}")


@case
def tree_without_unnamed_files(tmp, rng):
    # Where O_TMPFILE is missing the new files are named from the start:
    # a deleted, a damaged and an extended file are restored all the same,
    # and no file is left beside them.
    root = os.path.join(tmp, "t")
    build(root, DAMAGE_SIZES, rng)
    run("protect", "-q", root, expect=0)
    original = snapshot(root)
    damaged = _delete_file(root, rng) | _scatter(root, rng) | _extend(root, rng)
    out = run("repair", root, expect=0, env={"ZEVDI_FAULT": "no-tmpfile"}).stdout
    check(f"{len(damaged)} repaired" in out.splitlines()[-1], f"stdout: {out}")
    now = snapshot(root)
    check(now.pop("h.bin.beyond-700000")[0] == b"appended" * 100, "the bytes past the recorded length were not kept")
    check(now == original, f"not restored: {sorted(k for k in original if now.get(k) != original[k])}")
    check(not leftovers(tmp), f"temporary files left: {leftovers(tmp)}")


@case
def tree_lost_tail_is_not_invented(tmp, rng):
    # x.bin cut from 4,000,000 to 3,530,752 bytes with --depth 4096: the
    # stripe holding the cut point misses 30 rows and is restored, the next
    # one misses 85 and is lost.  The file grows back through the restored
    # bytes only, to the end of that stripe; the lost bytes past it are
    # reported lost, never filled with zeros.
    root = os.path.join(tmp, "t")
    build(root, {"x.bin": 4000000, "y.bin": 1000000}, rng)
    run("protect", "-q", "--depth", "4096", root, expect=0)
    original = snapshot(root)
    stripe = 223 * 4096
    restored_to = 4 * stripe
    x = os.path.join(root, "x.bin")
    keep_mtime(x, lambda p: os.truncate(p, restored_to - 30 * 4096))
    r = tree_report("repair", root, expect=2)
    m = members(r)["x.bin"]
    now = read(x)
    check(len(now) == restored_to and now == original["x.bin"][0][:restored_to],
          f"x.bin is {len(now)} bytes, not the {restored_to} restored")
    check(m["status"] == "lost" and m["length"] == restored_to and m["lost"]
          and m["lost"][0][0] == restored_to and sum(n for _, n in m["lost"]) == 4000000 - restored_to,
          f"member {m}")
    out = run("verify", root, expect=2).stdout
    check(f"{4000000 - restored_to} bytes lost past its end at {restored_to}" in out, f"report: {out}")
    check(read(os.path.join(root, "y.bin")) == original["y.bin"][0], "y.bin changed")


@case
def tree_hard_links(tmp, rng):
    # Two names of one damaged file in the tree: repaired once, in place, so
    # both names see it and stay one file; the report names both.
    root = os.path.join(tmp, "t")
    build(root, {"a.bin": 100000, "other.bin": 5000}, rng)
    os.makedirs(os.path.join(root, "sub"))
    os.link(os.path.join(root, "a.bin"), os.path.join(root, "sub/link.bin"))
    run("protect", "-q", root, expect=0)
    original = read(os.path.join(root, "a.bin"))
    a = os.path.join(root, "a.bin")
    write(a, scatter(original, 30, rng))
    inode = os.stat(a).st_ino
    p = run("repair", root, expect=0)
    for name in ("a.bin", "sub/link.bin"):
        check(read(os.path.join(root, name)) == original, f"{name} not repaired")
        check(os.stat(os.path.join(root, name)).st_ino == inode, f"{name} is no longer the same file")
    check("t/a.bin: repaired" in p.stdout and "t/sub/link.bin: repaired" in p.stdout and
          "the same file as a.bin" in p.stdout, f"stdout: {p.stdout}")
    run("verify", root, expect=0)
    # Killed at each point of the in-place repair, which goes through a
    # journal beside t.zvd: each byte old or restored, and a plain repair
    # completes it, for a file modified after protection too (its undo
    # record written first).
    journal = os.path.join(tmp, ".t.zvd-journal")
    protected_mtime = os.stat(a).st_mtime_ns
    for point, modified in (("tree-journal-synced", False), ("tree-inplace-range", False),
                            ("data-committed", False), ("tree-inplace-range", True)):
        damaged = scatter(original, 30, rng)
        write(a, damaged)
        os.utime(a, ns=(0, protected_mtime + (10**9 if modified else 0)))
        p = run("repair", root, env={"ZEVDI_FAULT": f"kill={point}"})
        check(p.returncode == -signal.SIGKILL, f"{point}: exit {p.returncode}, not killed")
        now = read(a)
        check(all(x in (y, z) for x, y, z in zip(now, damaged, original)) and os.path.exists(journal),
              f"{point}: a killed in-place repair wrote other bytes, or left no journal")
        p = run("repair", root, expect=0)
        check(read(os.path.join(root, "sub/link.bin")) == original and os.stat(a).st_ino == inode and
              os.stat(a).st_mtime_ns == protected_mtime and not os.path.exists(journal) and
              "completed an interrupted repair first" in p.stdout, f"{point}: not completed: {p.stdout} {p.stderr}")
        check(bool(undo_members(tmp, "t")) == modified, f"{point}: undo records {os.listdir(tmp)}")
        drop_undo_records(tmp)
    # A journal there that does not check is set aside, never replayed.
    write(journal, b"not a journal of zevdi" * 20)
    before = snapshot(root)
    r = tree_report("repair", root, expect=0)
    check(snapshot(root) == before and r["journal_set_aside"] == journal + ".set-aside" and
          read(journal + ".set-aside") == b"not a journal of zevdi" * 20, f"report {r}")


@case
def tree_beyond_path_max(tmp, rng):
    # A tree whose files' absolute paths exceed PATH_MAX (4096): protect,
    # verify and repair work through directory descriptors.
    long_part = "d" * 250
    top = tmp
    fd = os.open(tmp, os.O_RDONLY)
    for _ in range(15):
        os.mkdir(long_part, dir_fd=fd)
        fd, old = os.open(long_part, os.O_RDONLY, dir_fd=fd), fd
        os.close(old)
        top = os.path.join(top, long_part)
    os.mkdir("t", dir_fd=fd)
    root = os.path.join(top, "t")
    inner = f"{'a' * 200}/{'b' * 200}"
    check(len(root) < 4000 and len(root) + len(inner) > 4096, "the test's geometry")
    rootfd = os.open("t", os.O_RDONLY, dir_fd=fd)
    os.close(fd)

    def at(name):
        parent = rootfd
        for part in name.split("/")[:-1]:
            try:
                os.mkdir(part, dir_fd=parent)
            except FileExistsError:
                pass
            parent, old = os.open(part, os.O_RDONLY, dir_fd=parent), parent
            if old != rootfd:
                os.close(old)
        return parent, name.split("/")[-1]

    def put(name, data):
        parent, last = at(name)
        f = os.open(last, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=parent)
        os.write(f, data)
        os.close(f)

    def get(name):
        parent, last = at(name)
        f = os.open(last, os.O_RDONLY, dir_fd=parent)
        data = os.read(f, 1 << 20)
        os.close(f)
        return data

    data = rng.randbytes(30000)
    put(f"{inner}/deep.bin", data)
    put("top.bin", rng.randbytes(600000))
    run("protect", "-q", root, expect=0)
    parent, last = at(f"{inner}/deep.bin")
    os.unlink(last, dir_fd=parent)
    check(tree_report("verify", root, expect=1)["tree"]["missing"] == 1, "the deep file not missing")
    run("repair", root, expect=0)
    check(get(f"{inner}/deep.bin") == data, "the deep file was not recreated")
    run("verify", root, expect=0)
    os.close(rootfd)


@case
def tree_report_wording(tmp, rng):
    # A deleted file counts as repairable in the summary as on its own line,
    # a modified file is named in the summary, and a file of the tree named
    # by itself points to the tree's sidecar.
    root = os.path.join(tmp, "docs")
    build(root, {"a.txt": 200000, "sub/b.bin": 3000, "c.dat": 100000}, rng)
    run("protect", "-q", root, expect=0)
    os.remove(os.path.join(root, "sub/b.bin"))
    later = os.stat(os.path.join(root, "c.dat")).st_mtime_ns + 10**9
    os.utime(os.path.join(root, "c.dat"), ns=(later, later))
    out = run("verify", root, expect=1).stdout
    check(f"{root}/sub/b.bin: repairable: missing" in out and
          f"{root}: 3 files: 2 intact, 0 repaired, 1 repairable, 0 lost (1 of them missing)" in out and
          "modified after protection: c.dat" in out and "the file was modified" not in out, f"verify: {out}")
    r = tree_report("verify", root, expect=1)["tree"]
    check(r["repairable"] == 1 and r["missing"] == 1 and r["intact"] == 2, f"counts: {r}")
    for named, cwd in ((os.path.join(root, "a.txt"), None), ("docs/a.txt", tmp)):
        p = run("verify", named, expect=3, cwd=cwd)
        shown_root = root if cwd is None else "docs"
        check(f"{named} is protected by {shown_root}.zvd: run 'zevdi verify {shown_root}'" in p.stderr,
              f"{named}: {p.stderr}")
    write(os.path.join(tmp, "alone.txt"), b"not in any tree")
    p = run("verify", os.path.join(tmp, "alone.txt"), expect=3)
    check("protected by" not in p.stderr and "no sidecar" in p.stderr, f"alone: {p.stderr}")


@case
def tree_names_in_reports(tmp, rng):
    # A name that is no UTF-8 and one holding a newline and a summary-looking
    # line: the JSON report (of a versioned format) parses, gives UTF-8 text
    # and the exact bytes in base64; the text report keeps each name on its
    # own line, so no line can be forged.
    root = os.path.join(tmp, "t")
    os.makedirs(root)
    forged = "x: 9 files: 9 intact, 0 repaired, 0 repairable, 0 lost"
    raw = os.fsencode(root) + b"/bad-\xff\xfe.bin"
    for path, size in ((raw, 3000), (os.path.join(root, "nl\n" + forged), 3000), (os.path.join(root, "plain"), 90000)):
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
    run("protect", "-q", root, expect=0)
    for path in (raw, os.path.join(root, "nl\n" + forged)):
        os.remove(path)
    os.makedirs(os.path.join(root, b"added-\xc3\x28".decode(errors="surrogateescape")))
    with open(os.fsencode(root) + b"/added-\xc3\x28/n\x07ew", "wb") as f:
        f.write(b"new")
    p = run("verify", "--json", root, expect=1)
    report = json.loads(p.stdout)
    check(report["report_format"] == 2, f"no report format: {p.stdout}")
    tree = report["files"][0]["tree"]
    by_bytes = {base64.b64decode(m["name_bytes"]) if "name_bytes" in m else m["name"].encode(): m
                for m in tree["members"]}
    check(set(by_bytes) == {b"bad-\xff\xfe.bin", ("nl\n" + forged).encode()}, f"members: {tree['members']}")
    check(by_bytes[b"bad-\xff\xfe.bin"]["name"] == "bad-\ufffd\ufffd.bin", f"{tree['members']}")
    check([base64.b64decode(a["name_bytes"]) for a in tree["added"]] == [b"added-\xc3\x28/n\x07ew"], f"{tree}")
    out = run("verify", root, expect=1).stdout
    lines = out.splitlines()
    check(not any(line.startswith("x: 9 files") for line in lines), f"a forged line: {out}")
    check(len(lines) == 5 and "nl\\nx: 9 files" in out and "bad-\\xff\\xfe.bin" in out and "n\\x07ew" in out,
          f"names not escaped: {out}")


@case
def tree_user_file_named_like_a_temporary(tmp, rng):
    # A file of the user's named as zevdi's temporary files once were is a
    # file like any other: protected, verified and repaired, never removed.
    root = os.path.join(tmp, "T")
    build(root, {"notes": 4000, ".notes.zevdi-tmp.4000000.abcdef": 30000, "b/.x.zevdi-new.AAAAAAAAAA": 100,
                 "big": 100000}, rng)
    original = snapshot(root)
    p = run("protect", root, expect=0)
    check("4 files" in p.stdout and "removed" not in p.stderr, f"protect: {p.stdout} {p.stderr}")
    os.remove(os.path.join(root, "notes"))
    run("verify", root, expect=1)
    run("repair", root, expect=0)
    check(snapshot(root) == original, "the tree was not restored with the user's files")


@case
def tree_sparse_sidecar_refused(tmp, rng):
    # RS(2,1) at depth 1: a checksum record of 24 bytes for each byte of the
    # tree.  The same sidecar with its records (and parity) as holes of a
    # sparse file is refused before any unit is read; with them it verifies.
    root = os.path.join(tmp, "t")
    build(root, {"a.bin": 60000, "b.bin": 40000}, rng)
    run("protect", "-q", "--code", "2,1", "--depth", "1", root, expect=0)
    sidecar = read(root + ".zvd")
    a, b, length = file_tables(sidecar)
    kept = [(0, 4096)] + [(c, 4096) for c in header_copies(sidecar)[1:]] + [(a, length), (b, length)]
    with open(root + ".zvd", "wb") as f:
        f.truncate(len(sidecar))
        for offset, size in kept:
            f.seek(offset)
            f.write(sidecar[offset:offset + size])
    check(os.stat(root + ".zvd").st_blocks * 512 < len(sidecar) // 8, "the file system keeps no holes")
    for command in ("verify", "repair"):
        p = run(command, root, expect=3)
        check("lie in holes" in p.stderr, f"{command}: {p.stderr}")
    write(root + ".zvd", sidecar)
    run("verify", root, expect=0)


@case
def tree_large_table_bounded(tmp, rng):
    # 100,000 files, all deleted since protection: verify reports each as
    # missing within 320 bytes of memory per entry beyond three copies of its
    # name, measured against the same run on a tree of one file.
    def peak(root):
        p = subprocess.Popen([t.ZEVDI, "verify", "-q", "-j", "1", root], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        check(os.waitstatus_to_exitcode(status) == 1, f"verify {root}: exit {status}")
        return usage.ru_maxrss * 1024

    if sanitized():
        print("skipped: under a sanitizer its own allocator sets the memory a run takes")
        return
    count, name = 100000, "d/file-number-{:07}"
    for label, files in (("small", 1), ("large", count)):
        root = os.path.join(tmp, label)
        os.makedirs(os.path.join(root, "d"))
        for i in range(files):
            open(os.path.join(root, name.format(i)), "w").close()
        open(os.path.join(root, "kept"), "w").close()
        run("protect", "-q", root, expect=0)
        shutil.rmtree(os.path.join(root, "d"))
    base, large = peak(os.path.join(tmp, "small")), peak(os.path.join(tmp, "large"))
    per_entry = (large - base) / count
    check(per_entry <= 320 + 3 * len(name.format(0)), f"{per_entry:.0f} bytes per entry")


@case
def tree_open_file_limit(tmp, rng):
    # 19,000 files under a limit of 256 open files: each is checked, restored
    # and closed in turn.
    root = os.path.join(tmp, "t")
    sizes = {f"d{i // 1000:02}/f{i:05}": 1 + i % 50 for i in range(19000)}
    build(root, sizes, rng)

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    def limited(*args, expect):
        p = subprocess.run([t.ZEVDI, *args], capture_output=True, text=True, preexec_fn=limit)
        check(p.returncode == expect, f"{args}: exit {p.returncode}: {p.stderr}")

    limited("protect", "-q", root, expect=0)
    original = snapshot(root)
    for name in ("d03/f03000", "d18/f18999"):
        os.remove(os.path.join(root, name))
    limited("verify", "-q", root, expect=1)
    limited("repair", "-q", root, expect=0)
    check(snapshot(root) == original, "the tree was not restored")


if __name__ == "__main__":
    sys.exit(t.main(CASES))
