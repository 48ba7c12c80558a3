#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The repair journal, the undo record and temporary files of the zevdi
command on one file: a journal is input, checked before it is replayed; a
repair after an edit keeps what it overwrites; nothing outside the file and
its sidecar is ever written, and no file merely named like zevdi's is removed.
Run one case:  journal_test.py --zevdi PATH CASE [--seed N];  --list names them.
"""
import fcntl
import json
import os
import signal
import struct
import subprocess
import sys
import threading
import time

import tool_test as t
from tool_test import ROW, V1_GEOMETRY, check, read, run, scatter, write, xxh3

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


JOURNAL_HEADER = 160
HEADER_BLOCK = 512  # a format 2 header copy


def journal_name(path):
    return os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".zvd-journal")


def journal_v2(path, sidecar, entries, length=None, version=2, flags=0, sidecar_hash=None, identity=None):
    """A journal with every checksum right (FORMAT.md), for `path` as it is now."""
    st = os.stat(path)
    dev, ino, size, mtime = identity or (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    length = st.st_size if length is None else length
    body = b"".join(struct.pack("<QQ", offset, len(data)) + data for offset, data in entries)
    head = bytearray(JOURNAL_HEADER)
    struct.pack_into("<8sIIQII", head, 0, b"\x89ZVDJNL\n", version, JOURNAL_HEADER, length, flags, 0)
    head[32:48] = sidecar[80:96]
    struct.pack_into("<QQQQ", head, 48, st.st_atime_ns // 10**9, st.st_atime_ns % 10**9,
                     mtime // 10**9, mtime % 10**9)
    struct.pack_into("<QQQ", head, 80, len(entries), len(body), xxh3(body))
    struct.pack_into("<QQQQQQ", head, 104, xxh3(sidecar[:HEADER_BLOCK]) if sidecar_hash is None else sidecar_hash,
                     dev, ino, size, mtime // 10**9, mtime % 10**9)
    struct.pack_into("<Q", head, 152, xxh3(head[:152]))
    return bytes(head) + body


def cells(data, row=ROW):
    """Every cell of a file protected with --depth 4096: its rows, in order."""
    return [(at, data[at:at + row]) for at in range(0, len(data), row)]


def edit(path, offset, data):
    """An edit as a user makes it: in place, the modification time now."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)
    later = os.stat(path).st_mtime_ns + 10**9  # past the protected time, on coarse clocks too
    os.utime(path, ns=(later, later))


def stopped_repair(path, point, *options, faults=""):
    """A repair started with ZEVDI_FAULT=FAULTSstop=POINT, once it has stopped there."""
    env = dict(os.environ, ZEVDI_FAULT=f"{faults}stop={point}")
    p = subprocess.Popen([t.ZEVDI, "repair", *options, path], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while p.poll() is None and time.monotonic() < deadline:
        with open(f"/proc/{p.pid}/stat") as f:
            if f.read().rsplit(") ", 1)[1].startswith("T"):
                return p
        time.sleep(0.005)
    raise t.Failure(f"the repair did not stop at {point} (exit {p.poll()})")


def resume(p):
    os.kill(p.pid, signal.SIGCONT)
    out, err = p.communicate()
    return p.returncode, out, err


def undo_records(directory):
    return sorted(n for n in os.listdir(directory) if ".zvd-undo" in n)


def set_aside(directory):
    return sorted(n for n in os.listdir(directory) if ".zvd-journal.set-aside" in n)


@case
def symlink_swapped_in_during_repair(tmp, rng):
    # Row 1: at journal-synced FILE becomes a symlink to another file.  The
    # repair holds the file's directory and checks what it reopens: the
    # other file is never written, in this run or the next.
    outside = os.path.join(tmp, "outside")
    os.mkdir(outside)
    other = os.path.join(outside, "other.bin")
    other_data = t.make(other, 688290, rng)
    for stop in (True, False):
        path, data, sidecar = t.protected(tmp, f"s{int(stop)}.bin", 700000, rng)
        damaged = scatter(data, 2000, rng)
        write(path, damaged)
        if stop:
            p = stopped_repair(path, "journal-synced")
        else:
            p = run("repair", path, env={"ZEVDI_FAULT": "kill=journal-synced"})
            check(p.returncode == -signal.SIGKILL, f"not killed: {p.returncode}")
        os.rename(path, path + ".moved")
        os.symlink(other, path)
        if stop:
            code, _, err = resume(p)
            check(code == 4 and "symbolic link" in err, f"exit {code}: {err}")
        else:
            run("repair", path)
            run("verify", path)
        check(read(other) == other_data, f"the file outside was written (stop={stop})")
        check(read(path + ".moved") == damaged, "the moved file was written")
        os.remove(path)
        os.rename(path + ".moved", path)
        run("repair", path, expect=0)
        check(read(path) == data, "not repaired afterwards")


@case
def edit_while_journal_pending(tmp, rng):
    # Row 6: 1 MB written in place while the repair waits at journal-synced:
    # the edit stays whole with its time, the run exits 4; the next repair
    # sets the stale journal aside and keeps the edit in an undo record.
    path, data, sidecar = t.protected(tmp, "e.bin", 8 * 1024 * 1024, rng)
    damaged = scatter(data, 5, rng)
    write(path, damaged)
    p = stopped_repair(path, "journal-synced")
    new = rng.randbytes(1 << 20)
    edit(path, 1 << 20, new)
    edited, mtime = read(path), os.stat(path).st_mtime_ns
    code, _, err = resume(p)
    check(code == 4 and "changed by another process" in err, f"exit {code}: {err}")
    check(read(path) == edited and os.stat(path).st_mtime_ns == mtime, "the edit was overwritten")
    out = run("verify", path, expect=1)
    check("modified after it was protected" in out.stdout and "undo" in out.stdout, out.stdout)
    check("another state" in out.stderr and read(path) == edited, f"verify: {out.stderr}")
    r = run("repair", path, expect=0)
    check("set aside" in r.stderr and len(set_aside(tmp)) == 1, f"journal not set aside: {r.stderr}")
    check(read(path) == data and "zevdi undo" in r.stdout, f"repair output: {r.stdout}")
    run("undo", path, expect=0)
    check(read(path) == edited and os.stat(path).st_mtime_ns == mtime, "undo did not give the edit back")


@case
def edit_after_killed_repair(tmp, rng):
    # Row 7: killed at journal-synced, the file is then edited: the journal
    # is not replayed over the edit; repair goes through an undo record.
    path, data, sidecar = t.protected(tmp, "k.bin", 1000000, rng)
    damaged = scatter(data, 500, rng)
    write(path, damaged)
    p = run("repair", path, env={"ZEVDI_FAULT": "kill=journal-synced"})
    check(p.returncode == -signal.SIGKILL, f"not killed: {p.returncode}")
    edit(path, 5000, b"the user's own words")
    edited = read(path)
    r = run("repair", path, expect=0)
    check("set aside" in r.stderr and "completed an interrupted repair" not in r.stdout, r.stderr + r.stdout)
    check(read(path) == data and len(undo_records(tmp)) == 1, f"{r.stdout} {undo_records(tmp)}")
    run("undo", path, expect=0)
    check(read(path) == edited and not undo_records(tmp), "the edit is not back")


@case
def crafted_journals(tmp, rng):
    # Rows 8 and 9: a journal whose own checksums are right but which is not
    # this file's repair is set aside, never replayed; the sidecar still
    # repairs the file.  protect never replays one.
    path, data, sidecar = t.protected(tmp, "c.bin", 300000, rng, *V1_GEOMETRY)
    journal = journal_name(path)
    st = os.stat(path)
    zeros = [(at, bytes(len(cell))) for at, cell in cells(data)]
    good = journal_v2(path, sidecar, cells(data)[:2])
    v1 = bytearray(journal_v2(path, sidecar, zeros))
    struct.pack_into("<I", v1, 8, 1)
    crafted = {
        "zeros over the whole file": journal_v2(path, sidecar, zeros),
        "a version 1 journal": bytes(v1),
        "another sidecar": journal_v2(path, sidecar, cells(data)[:2], sidecar_hash=12345),
        "another inode": journal_v2(path, sidecar, cells(data)[:2],
                                    identity=(st.st_dev, st.st_ino + 1, st.st_size, st.st_mtime_ns)),
        "half a cell": journal_v2(path, sidecar, [(0, data[:ROW // 2])]),
        "a cell one byte off": journal_v2(path, sidecar, [(1, data[1:1 + ROW])]),
        "damaged": good[:-1] + bytes([good[-1] ^ 1]),
        "cut short": good[:-3],
    }
    for damage in (False, True):
        contents = scatter(data, 50, rng) if damage else data
        for name, content in crafted.items():
            write(path, contents)
            write(journal, content)
            for args in (("protect", path), ("protect", "--force", path)):
                p = run(*args, expect=3)
                check(read(path) == contents and read(journal) == content, f"{name}: {args} wrote")
            p = run("verify", path, expect=1 if damage else 0)
            check("repair journal" in p.stderr and read(journal) == content, f"{name}: verify: {p.stderr}")
            p = run("repair", "--json", path, expect=0)
            check("set aside" in p.stderr and not os.path.exists(journal), f"{name}: {p.stderr}")
            check(read(path) == data and read(path + ".zvd") == sidecar, f"{name}: the file was not left whole")
            reported = json.loads(p.stdout)["files"][0]["journal_set_aside"]
            check([os.path.basename(reported)] == set_aside(tmp), f"{name}: JSON says {reported}")
            for aside in set_aside(tmp):
                check(read(os.path.join(tmp, aside)) == content, f"{name}: set-aside journal changed")
                os.remove(os.path.join(tmp, aside))
    # One that checks is replayed, and said so; a symlink or a FIFO is set aside.
    write(path, scatter(data, 50, rng))
    write(journal, journal_v2(path, sidecar, cells(data)[:2]))
    p = run("repair", path, expect=0)
    check("completed an interrupted repair first (8192 bytes)" in p.stdout and read(path) == data, p.stdout)
    # Two runs at once: the journal is locked while it is replayed.
    write(path, scatter(data, 50, rng))
    write(journal, journal_v2(path, sidecar, cells(data)[:2]))
    with open(journal, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        p = run("repair", path, expect=4)
        check("another zevdi is completing this repair" in p.stderr, p.stderr)
    run("repair", path, expect=0)
    check(read(path) == data, "not repaired after the lock")
    for special in (lambda: os.symlink(path, journal), lambda: os.mkfifo(journal)):
        special()
        write(path, scatter(data, 50, rng))
        p = run("repair", path, expect=0)
        check("set aside" in p.stderr and read(path) == data, p.stderr)
        for aside in set_aside(tmp):
            os.remove(os.path.join(tmp, aside))


@case
def repair_after_edit_keeps_undo(tmp, rng):
    # The new users' wall: damage that changed the time (an ordinary write)
    # is repaired without --force, through an undo record; undo puts the
    # edit back, and refuses once the file changed again.
    for change in ("overwrite", "truncate", "append"):
        path, data, sidecar = t.protected(tmp, f"u-{change}.bin", 900000, rng)
        protected_mtime = os.stat(path).st_mtime_ns
        if change == "overwrite":
            edit(path, 1000, rng.randbytes(30000))
        elif change == "truncate":
            os.truncate(path, 850000)
            edit(path, 0, b"")
        else:
            edit(path, 900000, rng.randbytes(5000))
        edited, edited_mtime = read(path), os.stat(path).st_mtime_ns
        out = run("verify", path, expect=1).stdout
        check("modified after it was protected" in out and "undo record" in out, f"{change}: verify: {out}")
        reported = json.loads(run("repair", "--json", path, expect=0).stdout)["files"][0]
        check(read(path) == data and os.stat(path).st_mtime_ns == protected_mtime, f"{change}: not repaired")
        records = undo_records(tmp)
        check(len(records) == 1 and f"'zevdi undo {path}'" in reported["wrote"], f"{change}: {reported} {records}")
        record = read(os.path.join(tmp, records[0]))
        record_size = len(record)
        kept, = struct.unpack_from("<Q", record, 112)
        check(reported["undo_record"] == os.path.join(tmp, records[0]) and reported["undo_kept_bytes"] == kept and
              (kept > 0) == (change != "truncate"),
              f"{change}: JSON {reported}, the record keeps {kept} bytes")
        check(record_size < 200000, f"{change}: an undo record of {record_size} bytes for a small edit")
        run("verify", path, expect=0)
        u = run("undo", path, expect=0)
        check(read(path) == edited and os.stat(path).st_mtime_ns == edited_mtime, f"{change}: undo: {u.stdout}")
        check(not undo_records(tmp), f"{change}: record left after undo")
        p = run("undo", path, expect=3)
        check("no undo record" in p.stderr, p.stderr)
        os.remove(path + ".zvd")
    # A later edit, or a record that does not check: refused, nothing changed.
    path, data, sidecar = t.protected(tmp, "later.bin", 500000, rng)
    edit(path, 0, b"first edit")
    run("repair", path, expect=0)
    record = os.path.join(tmp, undo_records(tmp)[0])
    kept = read(record)
    edit(path, 100, b"second edit")
    later = read(path)
    p = run("undo", path, expect=4)
    check("changed after the repair" in p.stderr and read(path) == later and read(record) == kept, p.stderr)
    for at in (0, 130, len(kept) - 1):
        write(record, kept[:at] + bytes([kept[at] ^ 1]) + kept[at + 1:])
        p = run("undo", path, expect=3)
        check("undo record" in p.stderr and read(path) == later, f"a damaged record at {at}: {p.stderr}")
    write(record, kept)
    # A record beside another file is not that file's.
    other, _, _ = t.protected(tmp, "other.bin", 500000, rng)
    write(other + ".zvd-undo", kept)
    p = run("undo", other, expect=3)
    check("belongs to 'later.bin'" in p.stderr, p.stderr)
    os.remove(other + ".zvd-undo")
    # Records of two repairs: undo takes the newest; the older then no
    # longer matches the file and is refused.
    run("repair", path, expect=0)
    check(len(undo_records(tmp)) == 2, f"records: {undo_records(tmp)}")
    run("undo", path, expect=0)
    check(read(path) == later and undo_records(tmp) == [os.path.basename(record)], "the newest was not undone")
    run("undo", path, expect=4)
    check(read(path) == later, "the older record was applied over a later edit")
    # --force: no undo record.
    path, data, _ = t.protected(tmp, "forced.bin", 300000, rng)
    edit(path, 0, b"x" * 100)
    before = undo_records(tmp)
    run("repair", "--force", path, expect=0)
    check(read(path) == data and undo_records(tmp) == before, "--force kept a record")


def undo_record(path, member, offset, old):
    """An undo record for `path` as it is now: `old` was at `offset` before a
    repair that wrote what the file holds there now (FORMAT.md)."""
    st = os.stat(path)
    now = read(path)[offset:offset + len(old)]
    body = struct.pack("<QQQQ", offset, len(now), len(old), xxh3(now)) + old
    name = member.encode()
    head = bytearray(136)
    struct.pack_into("<8sIIQQQQQQQQQQQQQII", head, 0, b"\x89ZVDUNDO", 1, 136, st.st_dev, st.st_ino,
                     st.st_size, 1_600_000_000, 0, st.st_size, st.st_mtime_ns // 10**9, st.st_mtime_ns % 10**9,
                     0, 1, len(body), xxh3(body), len(old), len(name), 0)
    struct.pack_into("<Q", head, 128, xxh3(bytes(head[:128]) + name))
    return bytes(head) + name + body


@case
def undo_tree_records(tmp, rng):
    # A tree's records beside DIR.zvd, each naming its file: undo DIR
    # applies them, reaching each file one directory at a time; a name
    # that leaves the tree, or a symlink in its path, is refused.
    tree = os.path.join(tmp, "T")
    os.makedirs(os.path.join(tree, "sub"))
    inside = os.path.join(tree, "sub", "f.bin")
    contents = t.make(inside, 5000, rng)
    outside_dir = os.path.join(tmp, "outside")
    os.mkdir(outside_dir)
    outside = os.path.join(outside_dir, "f.bin")
    outside_data = t.make(outside, 5000, rng)
    os.symlink(outside_dir, os.path.join(tree, "link"))
    record = os.path.join(tmp, "T.zvd-undo")
    for member in ("link/f.bin", "sub/../../outside/f.bin"):
        write(record, undo_record(outside, member, 100, b"O" * 50))
        p = run("undo", tree, expect=4)
        check(read(outside) == outside_data and os.path.exists(record), f"{member}: {p.stderr}")
    write(record, undo_record(inside, "sub/f.bin", 100, b"O" * 50))
    write(record + ".1", undo_record(inside, "sub/f.bin", 1000, b"P" * 10))
    run("undo", tree, expect=4)  # the newer applies; the older no longer matches the file
    check(read(inside) == contents[:1000] + b"P" * 10 + contents[1010:], "the newest record not applied")
    check(os.path.exists(record) and not os.path.exists(record + ".1"), "records")
    before = read(inside)
    write(record, undo_record(inside, "sub/f.bin", 0, b"Q" * 20))
    run("undo", tree, expect=0)
    check(read(inside) == b"Q" * 20 + before[20:] and not os.path.exists(record), "not undone")


@case
def full_disk_changes_nothing(tmp, rng):
    # A full disk while the undo record or the journal is written, or while
    # undo writes the bytes back: exit 4, and the files as they were.
    path, data, sidecar = t.protected(tmp, "d.bin", 2 * 1024 * 1024, rng)
    edit(path, 4096, rng.randbytes(100000))
    edited = read(path)
    n, failed = 1, 0
    while True:
        p = run("repair", path, env={"ZEVDI_FAULT": f"nospace={n}"})
        if p.returncode == 0 or os.path.exists(journal_name(path)):
            # The journal went in whole: what fails after it (a write into
            # the file itself) the next run completes.
            break
        check(p.returncode == 4 and "No space left" in p.stderr, f"write {n}: exit {p.returncode} {p.stderr}")
        check(read(path) == edited and read(path + ".zvd") == sidecar, f"write {n}: files changed")
        check(not t.leftovers(tmp) and not undo_records(tmp), f"write {n}: left {os.listdir(tmp)}")
        check(not os.path.exists(journal_name(path)), f"write {n}: journal left")
        failed += 1
        n += 1
    run("repair", path, expect=0)
    check(failed >= 4 and read(path) == data, f"only {failed} writes before the journal went in")
    repaired_mtime = os.stat(path).st_mtime_ns
    # undo rewrites bytes in place: a failed write leaves the record, and
    # the next undo completes it.
    p = run("undo", path, env={"ZEVDI_FAULT": "nospace=1"}, expect=4)
    check(read(path) == data and os.stat(path).st_mtime_ns == repaired_mtime and undo_records(tmp), p.stderr)
    run("undo", path, expect=0)
    check(read(path) == edited, "not undone afterwards")


@case
def kill_at_every_point(tmp, rng):
    # Killed at each point of a repair after an edit, and of an undo: the
    # file is the old or the new one, and the next run completes.
    points = ("repair-half", "undo-synced", "journal-synced", "inplace-range", "data-committed")
    for point in points:
        path, data, sidecar = t.protected(tmp, f"p-{point}.bin", 3 * t.STRIPE, rng)
        edit(path, 10000, rng.randbytes(20000))
        write(path, scatter(read(path), 200, rng))
        edited = read(path)
        p = run("repair", path, env={"ZEVDI_FAULT": f"kill={point}"})
        check(p.returncode == -signal.SIGKILL, f"{point}: exit {p.returncode}")
        r = run("repair", path, expect=0)
        check(read(path) == data and read(path + ".zvd") == sidecar, f"{point}: not repaired: {r.stderr}")
        check(not os.path.exists(journal_name(path)), f"{point}: journal left")
        records = [n for n in undo_records(tmp) if n.startswith(os.path.basename(path))]
        check(len(records) >= 1, f"{point}: no undo record")
        for undo_point in ("undo-range", "undo-committed"):
            p = run("undo", path, env={"ZEVDI_FAULT": f"kill={undo_point}"})
            check(p.returncode == -signal.SIGKILL, f"{undo_point}: exit {p.returncode}")
            run("undo", path, expect=0)
            if read(path) == edited:
                break
            check(read(path) == data, f"{point}, {undo_point}: undo left a mixed file")
        check(read(path) == edited, f"{point}: the edit is not back")
        for name in os.listdir(tmp):
            if name.startswith(os.path.basename(path)) and ".zvd-undo" in name:
                os.remove(os.path.join(tmp, name))
    # A cut-off tail, its time kept: a replay killed while the file grows
    # back is completed from its journal, not set aside.
    path, data, sidecar = t.protected(tmp, "grow.bin", 3 * t.STRIPE, rng)
    st = os.stat(path)
    os.truncate(path, len(data) - 3 * ROW - 100)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    p = run("repair", path, env={"ZEVDI_FAULT": "kill=inplace-range"})
    check(p.returncode == -signal.SIGKILL and len(data) - 3 * ROW - 100 < os.path.getsize(path) <= len(data),
          f"exit {p.returncode}, size {os.path.getsize(path)}")
    r = run("repair", path, expect=0)
    check("completed an interrupted repair" in r.stdout and "set aside" not in r.stderr, r.stdout + r.stderr)
    check(read(path) == data and os.stat(path).st_mtime_ns == st.st_mtime_ns, "not completed")


@case
def temporaries_proven_ours(tmp, rng):
    # Row 15 for one file: a user's file named like a temporary of zevdi is
    # never removed; the temporaries a killed run left, with their claims,
    # are.  Without O_TMPFILE the temporaries are named from the start.
    path, data, sidecar = t.protected(tmp, "notes.bin", 400000, rng)
    users = [f".notes.bin.zevdi-tmp.4000000.abcdef", f".notes.bin.zvd.zevdi-tmp.4000001.ghijkl",
             f".notes.bin.zevdi-tmp.4000002.mnopqr.claim"]
    for name in users:
        write(os.path.join(tmp, name), b"the user's own file")
    for command in (("protect", "--force", path), ("repair", path), ("verify", path)):
        p = run(*command)
        check(p.returncode in (0, 1), f"{command}: {p.stderr}")
        for name in users:
            kept = os.path.join(tmp, name)
            check(os.path.exists(kept) and read(kept) == b"the user's own file", f"{command} removed {name}")
    sidecar = read(path + ".zvd")
    for fault in ("", "no-tmpfile,"):
        write(path, scatter(data, 300, rng))
        p = run("repair", path, env={"ZEVDI_FAULT": fault + "kill=repair-half"})
        check(p.returncode == -signal.SIGKILL, f"exit {p.returncode}")
        left = sorted(set(t.leftovers(tmp)) - set(users))
        check(left and all(n.endswith(".claim") for n in left) == (fault == ""), f"{fault}: left {left}")
        r = run("repair", path, expect=0)
        for name in left:
            check(f"removed {os.path.join(tmp, name)}" in r.stderr, f"{fault}: {name} not removed: {r.stderr}")
        check(sorted(t.leftovers(tmp)) == sorted(users) and read(path) == data, f"{fault}: {os.listdir(tmp)}")


@case
def terminate_removes_beneath_directory(tmp, rng):
    # SIGTERM while the repair waits: its temporaries and claims go, found
    # through the directory it holds, though the directory was renamed.
    for fault in ("", "no-tmpfile,"):
        work = os.path.join(tmp, f"work{len(fault)}")
        os.mkdir(work)
        path, data, sidecar = t.protected(work, "term.bin", 2 * 1024 * 1024, rng)
        damaged = scatter(data, 2000, rng)
        write(path, damaged)
        p = stopped_repair(path, "repair-half", "-j", "2", faults=fault)
        moved = work + ".moved"
        os.rename(work, moved)
        left = t.leftovers(moved)
        os.kill(p.pid, signal.SIGTERM)
        os.kill(p.pid, signal.SIGCONT)
        p.communicate()
        check(p.returncode == -signal.SIGTERM, f"exit {p.returncode}")
        check(left and not t.leftovers(moved), f"{fault}: left {t.leftovers(moved)}")
        # With O_TMPFILE only the claims have names while the run writes.
        check(any(not n.endswith(".claim") for n in left) == (fault != ""), f"{fault}: named {left}")
        check(read(os.path.join(moved, "term.bin")) == damaged, "the file changed")


@case
def racing_symlink_swaps(tmp, rng):
    # Row 2, bounded: another process swaps FILE and a symlink to a sentinel
    # in a loop while repair runs.  The sentinel never changes.
    race = rng
    sentinel = os.path.join(tmp, "sentinel.bin")
    sentinel_data = t.make(sentinel, 500000, race)
    path, data, sidecar = t.protected(tmp, "race.bin", 500000, race)
    for attempt in range(12):
        write(path, scatter(data, 400, race))
        stop = threading.Event()
        pause = race.uniform(0, 0.002)

        def swap():
            while not stop.is_set():
                os.rename(path, path + ".real")
                os.symlink(sentinel, path)
                time.sleep(pause)
                os.remove(path)
                os.rename(path + ".real", path)
                time.sleep(pause)

        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            run("repair", path)
        finally:
            stop.set()
            swapper.join()
        check(read(sentinel) == sentinel_data, f"attempt {attempt}: the sentinel changed")
    for name in os.listdir(tmp):
        if ".zvd-journal.set-aside" in name:
            os.remove(os.path.join(tmp, name))
    run("repair", path, expect=0)
    check(read(path) == data and read(sentinel) == sentinel_data, "not repaired afterwards")


if __name__ == "__main__":
    sys.exit(t.main(CASES))
