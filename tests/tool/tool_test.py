#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Damage cases for the zevdi command, on real files in a temporary directory.

Each case protects seeded random files, damages them, and requires an exact
outcome: repaired bit for bit, or reported lost with both files untouched.
Run one case:  tool_test.py --zevdi PATH CASE [--seed N];  --list names them.
"""
import argparse
import ctypes
import ctypes.util
import json
import struct
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zlib

ZEVDI = None
CASES = {}

# Geometry of the default code with --depth 4096 (V1_GEOMETRY): stripes of
# 223 data rows and 32 parity rows of 4096 bytes.  By default the whole file
# is one stripe of 223 rows.
ROW = 4096
STRIPE = 223 * ROW
V1_GEOMETRY = ("--depth", "4096")
MAGIC = b"\x89ZVD\r\n\x1a\n"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

_xxhash = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
_xxhash.XXH3_64bits.restype = ctypes.c_uint64
_xxhash.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]


def xxh3(data):
    """XXH3-64 of bytes, from the same libxxhash the command uses."""
    return _xxhash.XXH3_64bits(bytes(data), len(data))


class _Hash128(ctypes.Structure):
    _fields_ = [("low", ctypes.c_uint64), ("high", ctypes.c_uint64)]


_xxhash.XXH3_128bits.restype = _Hash128
_xxhash.XXH3_128bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]


def xxh128(data):
    """XXH3-128 of bytes as the sidecar stores it: low 64 bits, then high, little-endian."""
    h = _xxhash.XXH3_128bits(bytes(data), len(data))
    return struct.pack("<QQ", h.low, h.high)


class Failure(Exception):
    pass


def case(function):
    CASES[function.__name__] = function
    return function


def run(*args, expect=None, env=None, cwd=None):
    full_env = dict(os.environ)
    full_env.pop("ZEVDI_FAULT", None)
    if env:
        full_env.update(env)
    p = subprocess.run([ZEVDI, *args], capture_output=True, text=True, env=full_env, cwd=cwd)
    if expect is not None and p.returncode != expect:
        raise Failure(f"zevdi {' '.join(args)}: exit {p.returncode}, expected {expect}\n"
                      f"stdout: {p.stdout}\nstderr: {p.stderr}")
    return p


def run_measured(*args):
    """Runs zevdi; its exit code, stderr and peak resident memory in KiB."""
    env = dict(os.environ)
    env.pop("ZEVDI_FAULT", None)
    p = subprocess.Popen([ZEVDI, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    stderr = p.stderr.read().decode()
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, stderr, usage.ru_maxrss


def check(condition, message):
    if not condition:
        raise Failure(message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Rewrites a file in place, keeping its modification time as bit rot does."""
    times = os.stat(path) if os.path.exists(path) else None
    with open(path, "wb") as f:
        f.write(data)
    if times:
        os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


def make(path, size, rng):
    data = rng.randbytes(size)
    write(path, data)
    return data


def flip(data, positions, rng):
    """Each position gets a different byte."""
    out = bytearray(data)
    for p in positions:
        out[p] ^= rng.randrange(1, 256)
    return bytes(out)


def scatter(data, count, rng, start=0, end=None):
    end = len(data) if end is None else end
    return flip(data, rng.sample(range(start, end), count), rng)


def protected(tmp, name, size, rng, *options):
    path = os.path.join(tmp, name)
    data = make(path, size, rng)
    run("protect", "-q", *options, path, expect=0)
    return path, data, read(path + ".zvd")


def expect_repaired(path, original, sidecar=None):
    """verify says repairable, repair restores the file (and sidecar) bit for bit."""
    run("verify", path, expect=1)
    run("repair", path, expect=0)
    check(read(path) == original, f"{path}: repaired contents differ from the original")
    if sidecar is not None:
        check(read(path + ".zvd") == sidecar, f"{path}.zvd: repaired sidecar differs from the original")
    run("verify", path, expect=0)


def expect_lost(path, exit_code=2):
    """verify and repair report it lost; neither file changes."""
    before, side_before = read(path), read(path + ".zvd")
    run("verify", path, expect=exit_code)
    run("repair", path, expect=exit_code)
    check(read(path) == before, f"{path}: changed by a failed repair")
    check(read(path + ".zvd") == side_before, f"{path}.zvd: changed by a failed repair")


def report(*args, expect=None):
    return json.loads(run(*args, "--json", expect=expect).stdout)["files"][0]


def align(v, a=512):
    return -(-v // a) * a


def tables(sidecar_length, units, n=255):
    """Offsets of checksum tables A and B in a format 2 sidecar."""
    table = align(units * 8 * (n + 1))
    return 512, sidecar_length - 512 - table


def leftovers(tmp):
    return [n for n in os.listdir(tmp) if ".zevdi-" in n]


# ---- cases -------------------------------------------------------------------

@case
def intact_round_trip(tmp, rng):
    path, data, _ = protected(tmp, "a.bin", 3 * STRIPE // 2, rng)
    mtime = os.stat(path).st_mtime_ns
    check(read(path) == data and os.stat(path).st_mtime_ns == mtime, "protect changed the file")
    # The last stripe, half full, still carries whole parity rows.
    check(os.path.getsize(path + ".zvd") < len(data) * 0.22, "sidecar larger than expected")
    out = run("verify", path, expect=0).stdout
    check("intact" in out, f"verify output: {out}")
    run("repair", path, expect=0)
    check(read(path) == data and os.stat(path).st_mtime_ns == mtime, "repair of an intact file changed it")
    run("protect", path, expect=3)
    run("protect", "--force", "-q", path, expect=0)
    run("verify", path + ".zvd", expect=0)  # the sidecar's name names the pair too


@case
def scattered_errors(tmp, rng):
    # 1 % of the bytes: every row of every stripe is hit, far beyond what
    # whole-block recovery survives; each codeword still holds few errors.
    size = 2 * 1024 * 1024
    path, data, sidecar = protected(tmp, "s.bin", size, rng)
    write(path, scatter(data, size // 100, rng))
    expect_repaired(path, data, sidecar)
    # Errors in the sidecar's parity as well.
    side = bytearray(read(path + ".zvd"))
    write(path + ".zvd", scatter(bytes(side), 2000, rng, 8192, len(side) - 8192))
    write(path, scatter(data, 3000, rng))
    expect_repaired(path, data, sidecar)


@case
def too_many_errors(tmp, rng):
    size = 1024 * 1024
    path, data, _ = protected(tmp, "t.bin", size, rng)
    write(path, scatter(data, size * 15 // 100, rng))
    expect_lost(path)


@case
def bursts(tmp, rng):
    size = 3 * STRIPE + 12345
    path, data, sidecar = protected(tmp, "b.bin", size, rng, *V1_GEOMETRY)
    # 31 rows anywhere cover at most 32 rows of a stripe: repaired, across a
    # stripe boundary as well.
    for start in (rng.randrange(0, size - 31 * ROW), STRIPE - 10 * ROW - 7, size - 31 * ROW):
        damaged = bytearray(data)
        damaged[start:start + 31 * ROW] = rng.randbytes(31 * ROW)
        write(path, bytes(damaged))
        expect_repaired(path, data, sidecar)
    # A burst of 20 rows with scattered errors in the same stripe: more bad
    # rows than erasures, the burst's run erased, each codeword within 20
    # erasures and a few errors.
    damaged = bytearray(scatter(data, 40, rng, STRIPE, 2 * STRIPE))
    damaged[STRIPE + 50 * ROW:STRIPE + 70 * ROW] = bytes(20 * ROW)
    write(path, bytes(damaged))
    expect_repaired(path, data, sidecar)
    # 34 rows inside one stripe: beyond the code, reported lost.
    damaged = bytearray(data)
    start = STRIPE + 5 * ROW
    damaged[start:start + 34 * ROW] = rng.randbytes(34 * ROW)
    write(path, bytes(damaged))
    expect_lost(path)


@case
def burst_option(tmp, rng):
    burst = 300 * 1024
    path, data, sidecar = protected(tmp, "o.bin", 3 * 1024 * 1024, rng, "--burst", "300K")
    report = json.loads(run("verify", "--json", path, expect=0).stdout)["files"][0]
    depth = report["depth"]
    check(depth == -(-burst // 31), f"depth {depth} for a burst of {burst} bytes")
    damaged = bytearray(data)
    start = rng.randrange(0, len(data) - burst)
    damaged[start:start + burst] = bytes(burst)
    write(path, bytes(damaged))
    expect_repaired(path, data, sidecar)


@case
def zeroed_sectors(tmp, rng):
    size = 4 * 1024 * 1024
    path, data, sidecar = protected(tmp, "z.bin", size, rng, *V1_GEOMETRY)
    damaged = bytearray(data)
    sectors = rng.sample(range(size // 4096), 100)  # about 22 per stripe
    for s in sectors:
        damaged[s * 4096:(s + 1) * 4096] = bytes(4096)
    write(path, bytes(damaged))
    expect_repaired(path, data, sidecar)
    # Sectors of the sidecar too, its first one (a header copy) among them.
    side = bytearray(read(path + ".zvd"))
    for s in [0] + rng.sample(range(1, len(side) // 4096), 10):
        side[s * 4096:(s + 1) * 4096] = bytes(4096)
    write(path + ".zvd", bytes(side))
    write(path, bytes(damaged))
    expect_repaired(path, data, sidecar)


@case
def truncated_and_extended(tmp, rng):
    size = 2 * STRIPE + 5000
    path, data, sidecar = protected(tmp, "c.bin", size, rng)
    # The last 20 rows missing: erasures, restored.
    write(path, data[:size - 20 * ROW])
    out = run("verify", path, expect=1).stdout
    check("short" in out, f"verify output: {out}")
    expect_repaired(path, data, sidecar)
    write(path, data + rng.randbytes(777))
    out = run("verify", path, expect=1).stdout
    check("long" in out, f"verify output: {out}")
    expect_repaired(path, data, sidecar)
    # Half the file missing: lost, and the stump is left as it is.
    write(path, data[:size // 2])
    expect_lost(path)
    # A truncated sidecar loses its last header copy and the second table.
    write(path, data)
    write(path + ".zvd", sidecar[:len(sidecar) - 10000])
    expect_repaired(path, data, sidecar)


@case
def damaged_sidecar(tmp, rng):
    path, data, sidecar = protected(tmp, "d.bin", 2 * 1024 * 1024, rng)
    side = bytearray(sidecar)
    side[100] ^= 0x55                       # header copy 0
    side[4096 + 10] ^= 0x01                 # a checksum record in table A
    side[len(side) // 2:len(side) // 2 + 9000] = bytes(9000)  # parity rows
    write(path + ".zvd", bytes(side))
    report = json.loads(run("verify", "--json", path, expect=1).stdout)["files"][0]
    check(report["sidecar_damaged"] and not report["data_damaged"], f"report: {report}")
    check(report["bad_header_copies"] == 1 and report["bad_checksum_records"] == 1, f"report: {report}")
    check(report["bad_parity_rows"] >= 2, f"report: {report}")
    run("repair", path, expect=0)
    check(read(path + ".zvd") == sidecar and read(path) == data, "sidecar not restored bit for bit")


@case
def untrusted_records(tmp, rng):
    # Both checksum records of a stripe destroyed while its data has errors:
    # the rows cannot be told apart, each codeword corrects its errors and the
    # whole-file hash decides.
    path, data, sidecar = protected(tmp, "u.bin", 2 * STRIPE, rng, *V1_GEOMETRY)
    side = bytearray(sidecar)
    record = 8 * 256
    for table in tables(len(side), 2):
        side[table:table + record] = rng.randbytes(record)  # unit 0 in both tables
    write(path + ".zvd", bytes(side))
    write(path, scatter(data, 2000, rng, 0, STRIPE))
    report = json.loads(run("verify", "--json", path, expect=1).stdout)["files"][0]
    check(report["bad_checksum_records"] == 2, f"report: {report}")
    run("repair", path, expect=0)
    check(read(path) == data and read(path + ".zvd") == sidecar, "not restored bit for bit")


@case
def bad_headers(tmp, rng):
    path, data, sidecar = protected(tmp, "h.bin", 300000, rng)
    layout = json.loads(run("verify", "--json", path, expect=0).stdout)["files"][0]
    check(layout["sidecar_length"] == len(sidecar), "sidecar length")
    # Every copy corrupt: a clear error, nothing written.
    side = bytearray(sidecar)
    offsets = [o for o in range(0, len(side), 512) if side[o:o + 8] == MAGIC]
    check(len(offsets) == 3, f"header copies at {offsets}")
    for o in offsets:
        side[o + 50] ^= 0xFF
    write(path + ".zvd", bytes(side))
    for command in ("verify", "repair"):
        p = run(command, path, expect=3)
        check("every copy of the sidecar header is damaged" in p.stderr and p.stderr.count("\n") == 1,
              f"stderr: {p.stderr}")
    check(read(path + ".zvd") == bytes(side) and read(path) == data, "files changed")
    # The first and last copies gone, the middle one found.
    side = bytearray(sidecar)
    for o in (offsets[0], offsets[2]):
        side[o:o + 512] = bytes(512)
    write(path + ".zvd", bytes(side))
    expect_repaired(path, data, sidecar)
    # Another format version in every copy.
    side = bytearray(sidecar)
    for o in offsets:
        side[o + 8] = 4
    write(path + ".zvd", bytes(side))
    p = run("verify", path, expect=3)
    check("format version 4 is not supported" in p.stderr, f"stderr: {p.stderr}")
    # Not a sidecar at all.
    write(path + ".zvd", rng.randbytes(len(sidecar)))
    p = run("verify", path, expect=3)
    check("not a zevdi sidecar" in p.stderr, f"stderr: {p.stderr}")


@case
def foreign_sidecar(tmp, rng):
    a, a_data, a_side = protected(tmp, "a.bin", 500000, rng)
    b, b_data, b_side = protected(tmp, "b.bin", 500000, rng)
    shutil.copy(b + ".zvd", a + ".zvd")
    for command in ("verify", "repair"):
        p = run(command, a, expect=3)
        check("the sidecar of 'b.bin'" in p.stderr and p.stderr.count("\n") == 1, f"stderr: {p.stderr}")
    check(read(a) == a_data and read(a + ".zvd") == b_side, "files changed")
    # A renamed file keeps its sidecar: same contents, another name, intact;
    # damaged, it is still repaired.
    os.rename(b, os.path.join(tmp, "c.bin"))
    os.rename(b + ".zvd", os.path.join(tmp, "c.bin.zvd"))
    c = os.path.join(tmp, "c.bin")
    out = run("verify", c, expect=0).stdout
    check("records the name 'b.bin'" in out, f"verify output: {out}")
    write(c, scatter(b_data, 100, rng))
    expect_repaired(c, b_data, b_side)


@case
def bad_input(tmp, rng):
    path, data, sidecar = protected(tmp, "i.bin", 10000, rng)
    missing = os.path.join(tmp, "missing.bin")
    # A missing file is lost data (2) to verify and repair, bad input to protect.
    for args, code in ((["verify", missing], 2), (["repair", missing], 2), (["protect", missing], 3)):
        p = run(*args, expect=code)
        check("No such file or directory" in p.stderr and p.stderr.count("\n") == 1, f"stderr: {p.stderr}")
    os.remove(path + ".zvd")
    run("verify", path, expect=3)
    write(path + ".zvd", sidecar)
    if os.geteuid() != 0:
        os.chmod(path, 0)
        run("verify", path, expect=3)
        os.chmod(path, 0o644)
    run("verify", tmp, expect=3)  # a directory
    for args in ([], ["frobnicate", path], ["verify"], ["verify", "--depth", "8", path],
                 ["protect", "--code", "300,200", path], ["protect", "--code", "255", path],
                 ["protect", "--depth", "0", path], ["protect", "--nonsense", path],
                 ["repair", "--output", "x", path, path], ["protect", "--algorithm", "fast", path],
                 ["verify", "--sidecar", "x", path, path]):
        p = run(*args, expect=3)
        check(p.stderr.startswith("zevdi: "), f"zevdi {args}: stderr {p.stderr}")
    # Refused code values say what is wrong with them.
    for option, value, why in (("--spacing", "5", "shares the factor 5 with 255"),
                               ("--polynomial", "0x11b", "not primitive (x has order 51"),
                               ("--polynomial", "0x100", "x divides it"),
                               ("--polynomial", "0x3f", "the degree must be 8")):
        p = run("protect", option, value, path, expect=3)
        check(why in p.stderr, f"{option} {value}: stderr {p.stderr}")
    check(run("--help", expect=0).stdout.startswith("Usage: zevdi"), "--help")
    check(run("--version", expect=0).stdout.startswith("zevdi "), "--version")
    check(read(path) == data and read(path + ".zvd") == sidecar and not leftovers(tmp), "files changed")


@case
def full_disk(tmp, rng):
    path, data, sidecar = protected(tmp, "f.bin", 2 * 1024 * 1024, rng)
    damaged = scatter(data, 500, rng)
    write(path, damaged)
    p = run("repair", "--output", "/dev/full", path, expect=4)
    check("No space left on device" in p.stderr and p.stderr.count("\n") == 1, f"stderr: {p.stderr}")
    # A full disk at the sidecar's first header copy, at the first and last
    # stripe's data and among their parity and records; and in protect.
    for n in (1, 4, 9, 14, 15):
        run("repair", path, env={"ZEVDI_FAULT": f"nospace={n}"}, expect=4)
        check(read(path) == damaged and read(path + ".zvd") == sidecar, f"files changed (write {n} failed)")
        check(not leftovers(tmp), f"temporary files left: {leftovers(tmp)}")
    other = os.path.join(tmp, "g.bin")
    make(other, 100000, rng)
    run("protect", other, env={"ZEVDI_FAULT": "nospace=3"}, expect=4)
    check(not os.path.exists(other + ".zvd") and not leftovers(tmp), "protect left files behind")
    run("repair", path, expect=0)
    check(read(path) == data, "not repaired afterwards")


@case
def kill_during_repair(tmp, rng):
    # Killed at each point, with one link or two, the file is either as it
    # was, or an interrupted repair waits in the journal: verify reports it
    # and writes nothing, the next repair completes it.
    points = ("repair-half", "journal-synced", "inplace-range", "data-committed")
    for point in points:
        for links in (1, 2):
            path, data, sidecar = protected(tmp, f"k-{point}-{links}.bin", 3 * STRIPE, rng)
            if links == 2:
                os.link(path, path + ".link")
            damaged = scatter(data, 3000, rng)
            write(path, damaged)
            mtime = os.stat(path).st_mtime_ns
            side = bytearray(sidecar)
            side[20000] ^= 1  # the sidecar needs repair as well
            write(path + ".zvd", bytes(side))
            p = run("repair", path, env={"ZEVDI_FAULT": f"kill={point}"})
            check(p.returncode == -signal.SIGKILL, f"{point}: exit {p.returncode}, not killed")
            journal = os.path.join(tmp, f".k-{point}-{links}.bin.zvd-journal")
            pending = os.path.exists(journal)
            check(pending == (point != "repair-half"), f"{point}: journal present: {pending}")
            if not pending:
                check(read(path) == damaged, f"{point}: the file changed without a journal")
            check(read(path + ".zvd") == bytes(side), f"{point}: the sidecar changed before the file")
            if pending:
                before = read(path)
                out = run("verify", path).stdout
                check("interrupted repair is pending" in out, f"{point}: verify output {out}")
                check(read(path) == before and os.path.exists(journal), f"{point}: verify wrote")
            for leftover in leftovers(tmp):
                os.remove(os.path.join(tmp, leftover))
            out = run("repair", path, expect=0).stdout
            check(("completed an interrupted repair" in out) == pending, f"{point}: repair output {out}")
            check(read(path) == data and read(path + ".zvd") == sidecar, f"{point}: not repaired afterwards")
            check(not os.path.exists(journal), f"{point}: journal left")
            check(os.stat(path).st_mtime_ns == mtime, f"{point}: timestamps not kept")
            if links == 2:
                check(os.stat(path).st_ino == os.stat(path + ".link").st_ino, f"{point}: hard link broken")


@case
def terminate_removes_temp(tmp, rng):
    # SIGTERM from outside while the repair writes: the temporary file goes
    # with the process, the original stays as it was.
    path, data, _ = protected(tmp, "term.bin", 8 * 1024 * 1024, rng)
    damaged = scatter(data, 5000, rng)
    write(path, damaged)
    env = dict(os.environ, ZEVDI_FAULT="stop=repair-half")
    p = subprocess.Popen([ZEVDI, "repair", "-j", "2", path], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The hook stops the process (SIGSTOP) half way; it is then terminated.
    deadline = time.monotonic() + 120
    while p.poll() is None and time.monotonic() < deadline:
        with open(f"/proc/{p.pid}/stat") as f:
            if f.read().rsplit(") ", 1)[1].startswith("T"):
                break
        time.sleep(0.01)
    check(p.poll() is None, f"the repair ended (exit {p.returncode}) before its stop point")
    check(leftovers(tmp), "no temporary file while repairing")
    os.kill(p.pid, signal.SIGTERM)
    os.kill(p.pid, signal.SIGCONT)
    p.wait()
    check(p.returncode == -signal.SIGTERM, f"exit {p.returncode}")
    check(not leftovers(tmp), f"temporary files left: {leftovers(tmp)}")
    check(read(path) == damaged, "the file changed")


@case
def metadata_symlink_hardlink(tmp, rng):
    path, data, sidecar = protected(tmp, "m.bin", 700000, rng)
    write(path, scatter(data, 300, rng))
    os.chmod(path, 0o640)
    os.utime(path, ns=(1_000_000_000_123, 1_500_000_000_456))
    run("repair", path, expect=0)
    st = os.stat(path)
    check(read(path) == data, "not repaired")
    check(stat.S_IMODE(st.st_mode) == 0o640, f"mode {oct(st.st_mode)}")
    check(st.st_mtime_ns == 1_500_000_000_456 and st.st_atime_ns == 1_000_000_000_123, "timestamps")
    check(st.st_uid == os.getuid(), "owner")
    # A symlink: the target is repaired, the link stays a link.
    target_dir = os.path.join(tmp, "real")
    os.mkdir(target_dir)
    target, tdata, _ = protected(target_dir, "t.bin", 400000, rng)
    link = os.path.join(tmp, "l.bin")
    os.symlink(target, link)
    os.symlink(target + ".zvd", link + ".zvd")
    write(target, scatter(tdata, 200, rng))
    run("repair", link, expect=0)
    check(os.path.islink(link) and read(target) == tdata, "symlink target not repaired")
    check(not leftovers(tmp) and not leftovers(target_dir), "temporary files left")
    # Hard links stay one file.
    other = path + ".other"
    os.link(path, other)
    write(path, scatter(data, 300, rng))  # in place: both names see it
    inode = os.stat(path).st_ino
    run("repair", path, expect=0)
    check(os.stat(path).st_ino == inode == os.stat(other).st_ino, "hard link broken")
    check(read(other) == data, "the other link does not see the repair")
    check(os.stat(path).st_mtime_ns == os.stat(other).st_mtime_ns, "timestamps")


@case
def output_elsewhere(tmp, rng):
    path, data, sidecar = protected(tmp, "w.bin", 1000000, rng)
    damaged = scatter(data, 400, rng)
    write(path, damaged)
    out = os.path.join(tmp, "restored.bin")
    run("repair", "-o", out, path, expect=0)
    check(read(out) == data, "output not repaired")
    check(read(path) == damaged and read(path + ".zvd") == sidecar, "the original changed")
    # Lost, with nothing restorable: no output at all.
    write(path, scatter(data, 200000, rng))
    lost_out = os.path.join(tmp, "never.bin")
    run("repair", "-o", lost_out, path, expect=2)
    check(not os.path.exists(lost_out) and not leftovers(tmp), "a lost repair wrote output")


@case
def short_files(tmp, rng):
    # The empty file, one byte, the edges of a row and of a stripe.
    for size in (0, 1, 222, 223, 224, 4095, 223 * 4096 - 1, 223 * 4096 + 1):
        path, data, sidecar = protected(tmp, f"short{size}.bin", size, rng)
        run("verify", path, expect=0)
        # Redundant headers and tables cost at most 8 KiB beyond the parity.
        depth = report("verify", path)["depth"]
        check(depth > 4096 or len(sidecar) <= 8192 + 32 * depth, f"{size} bytes: a sidecar of {len(sidecar)} bytes")
        if size == 0:
            write(path, b"xyz")
            expect_repaired(path, data, sidecar)
            continue
        write(path, scatter(data, min(size, 3), rng))
        expect_repaired(path, data, sidecar)
        write(path, data[:size - 1])
        expect_repaired(path, data, sidecar)


@case
def other_codes(tmp, rng):
    for options in (["--code", "204,188"], ["--ccsds"], ["--code", "255,239", "-r", "1", "-s", "7"],
                    ["--code", "60,40", "-p", "0x12b", "--depth", "1000"], ["--code", "255,223", "-a", "euclid"]):
        name = "c" + "".join(ch for ch in "".join(options) if ch.isalnum()) + ".bin"
        if "-a" in options:
            path, data, sidecar = protected(tmp, name, 1500000, rng)
            decoder = options[-2:]
        else:
            path, data, sidecar = protected(tmp, name, 1500000, rng, *options)
            decoder = []
        report = json.loads(run("verify", "--json", path, expect=0).stdout)["files"][0]
        if options[0] == "--code":
            n, k = map(int, options[1].split(","))
            check((report["code"]["n"], report["code"]["k"]) == (n, k), f"{options}: {report['code']}")
        if options[0] == "--ccsds":
            check(report["code"]["dual_basis"] and report["code"]["polynomial"] == 0x187, f"{report['code']}")
        write(path, scatter(data, 2000, rng))
        run("verify", *decoder, path, expect=1)
        run("repair", *decoder, path, expect=0)
        check(read(path) == data, f"{options}: not repaired")


@case
def json_and_worst_exit(tmp, rng):
    good, _, _ = protected(tmp, "good.bin", 200000, rng)
    lost, ldata, _ = protected(tmp, "lost.bin", 200000, rng)
    write(lost, scatter(ldata, 60000, rng))
    fixable, fdata, _ = protected(tmp, "fix.bin", 200000, rng)
    write(fixable, scatter(fdata, 50, rng))
    p = run("verify", "--json", good, fixable, expect=1)
    report = json.loads(p.stdout)
    check(report["exit"] == 1 and [f["status"] for f in report["files"]] == ["intact", "repairable"],
          f"report: {report}")
    check(report["files"][1]["restored_bytes"] == 50, f"report: {report}")
    run("verify", good, fixable, lost, expect=2)
    p = run("verify", "--json", good, lost, os.path.join(tmp, "none.bin"), expect=2)
    statuses = [f["status"] for f in json.loads(p.stdout)["files"]]
    check(statuses == ["intact", "lost", "missing"], f"statuses {statuses}")
    p = run("repair", "--quiet", fixable, good, expect=0)
    check(p.stdout == "" and p.stderr == "", "--quiet printed")
    check(read(fixable) == fdata, "not repaired")
    os.remove(good + ".zvd")
    p = run("verify", "--json", good, lost, expect=3)
    statuses = [f["status"] for f in json.loads(p.stdout)["files"]]
    check(statuses == ["bad-input", "lost"], f"statuses {statuses}")


@case
def whole_file_geometry(tmp, rng):
    # One stripe of depth D = size / 223 (rounded up to whole cells): any 32
    # of its rows may go.  A burst of 32 D - 4096 bytes, wherever it starts,
    # touches at most 32 cells of each 4 KiB column block; a cut-off tail of
    # 10 % is erasures only.
    size = 12 * 1024 * 1024 + 777
    path, data, sidecar = protected(tmp, "w.bin", size, rng)
    r = report("verify", path, expect=0)
    depth = r["depth"]
    check(r["format"] == 2 and r["stripes"] == 1 and depth % 4096 == 0 and depth >= size / 223,
          f"geometry: {r}")
    for start, length in ((rng.randrange(0, size - size // 10), size // 10), (0, 32 * depth - 4096),
                          (rng.randrange(0, size - 32 * depth), 32 * depth - 4096),
                          (size - (32 * depth - 4096), 32 * depth - 4096)):
        damaged = bytearray(data)
        damaged[start:start + length] = bytes(length)
        write(path, bytes(damaged))
        expect_repaired(path, data, sidecar)
    write(path, data[:size - size // 10])
    expect_repaired(path, data, sidecar)
    # 10 % of the sidecar zeroed in one burst, and 60 zeroed sectors of the file.
    side = bytearray(sidecar)
    start = rng.randrange(0, len(side) - len(side) // 10)
    side[start:start + len(side) // 10] = bytes(len(side) // 10)
    write(path + ".zvd", bytes(side))
    damaged = bytearray(data)
    for sector in rng.sample(range(size // 4096), 60):
        damaged[sector * 4096:(sector + 1) * 4096] = bytes(4096)
    write(path, bytes(damaged))
    expect_repaired(path, data, sidecar)
    # 33 rows in one burst are beyond the code in every column: lost, untouched.
    damaged = bytearray(data)
    damaged[depth:depth + 33 * depth] = bytes(33 * depth)
    write(path, bytes(damaged))
    expect_lost(path)


@case
def partial_repair(tmp, rng):
    # Four stripes: one damaged beyond repair, the others restored; the lost
    # range is reported exactly and keeps the bytes it had.
    size = 4 * STRIPE
    path, data, sidecar = protected(tmp, "p.bin", size, rng, *V1_GEOMETRY)
    damaged = bytearray(scatter(scatter(data, 2000, rng, 0, 2 * STRIPE), 1000, rng, 3 * STRIPE, size))
    lost_start = 2 * STRIPE + 10 * ROW
    damaged[lost_start:lost_start + 40 * ROW] = rng.randbytes(40 * ROW)
    damaged = bytes(damaged)
    write(path, damaged)
    r = report("verify", path, expect=2)
    check(r["lost"] == [[lost_start, 40 * ROW]] and r["lost_units"] == 1, f"verify: {r}")
    r = report("repair", path, expect=2)
    check(r["lost"] == [[lost_start, 40 * ROW]] and r["status"] == "lost", f"repair: {r}")
    now = read(path)
    for s in range(4):
        part = slice(s * STRIPE, (s + 1) * STRIPE)
        check(now[part] == (damaged if s == 2 else data)[part], f"stripe {s} not as expected")
    check(read(path + ".zvd") == sidecar, "the sidecar changed")
    out = run("verify", path, expect=2).stdout
    check(f"{lost_start}+{40 * ROW}" in out and "1 stripe beyond repair" in out, f"verify output: {out}")
    # Default geometry: a tail cut beyond the parity loses every column
    # block; the stump stays as it is, and the lost ranges cover the tail.
    path, data, sidecar = protected(tmp, "q.bin", 3 * 1024 * 1024, rng)
    depth = report("verify", path)["depth"]
    stump = data[:len(data) - 40 * depth]
    write(path, stump)
    r = report("repair", path, expect=2)
    covered = sum(max(0, min(o + n, len(data)) - max(o, len(stump))) for o, n in r["lost"])
    check(covered == len(data) - len(stump) and all(o + n <= len(data) for o, n in r["lost"]), f"repair: {r}")
    check(read(path) == stump and read(path + ".zvd") == sidecar, "a lost repair changed the files")


def craft_header(block, **fields):
    """A format 2 header copy with fields replaced and its checksum recomputed."""
    b = bytearray(block)
    places = {"n": (24, "<I"), "k": (28, "<I"), "depth": (48, "<Q"), "length": (56, "<Q"),
              "stripes": (64, "<Q"), "units": (72, "<Q"), "sidecar": (96, "<Q"), "table_a": (104, "<Q"),
              "header1": (112, "<Q"), "parity": (120, "<Q"), "table_b": (128, "<Q"), "header2": (136, "<Q"),
              "record": (144, "<I")}
    for name, value in fields.items():
        at, form = places[name]
        struct.pack_into(form, b, at, value & ((1 << (8 * struct.calcsize(form))) - 1))
    struct.pack_into("<Q", b, 504, xxh3(b[:504]))
    return bytes(b)


def layout_fields(n, k, depth, length):
    """Every derived field of a format 2 layout, as the header stores it."""
    stripes = -(-length // (depth * k))
    units = stripes * -(-depth // 4096)
    table = align(units * 8 * (n + 1))
    parity = 512 + table + 512
    table_b = align(parity + stripes * depth * (n - k))
    return dict(n=n, k=k, depth=depth, length=length, stripes=stripes, units=units, table_a=512,
                header1=512 + table, parity=parity, table_b=table_b, header2=table_b + table,
                sidecar=table_b + 2 * table + 512, record=8 * (n + 1))


@case
def crafted_layouts(tmp, rng):
    # Headers whose checksums hold but whose layout no real size explains:
    # refused at once (exit 3, one line naming the field), with no more
    # memory than the real files need, and nothing written.
    path, data, sidecar = protected(tmp, "x.bin", 50000, rng)
    _, _, baseline = run_measured("verify", path)  # resident memory of an honest run
    header = sidecar[:512]
    copies = [o for o in range(0, len(sidecar), 512) if sidecar[o:o + 8] == MAGIC]
    cases = (
        (layout_fields(255, 254, 1 << 20, 50000), "sidecar length"),
        (layout_fields(2, 1, 1, 1 << 34), "sidecar length"),
        (layout_fields(255, 223, 4096, 1 << 40), "sidecar length"),
        (dict(length=(1 << 64) - 1, depth=(1 << 63)), "depth"),
        (dict(length=(1 << 64) - 1, depth=(1 << 40)), "file length"),
        (dict(n=300), "code length n"),
        (dict(parity=12345), "offset of the parity"),
    )
    for fields, name in cases:
        side = bytearray(sidecar)
        for o in copies:
            side[o:o + 512] = craft_header(header, **fields)
        write(path + ".zvd", bytes(side))
        for command in ("verify", "repair"):
            started = time.monotonic()
            code, stderr, rss = run_measured(command, path)
            check(code == 3 and time.monotonic() - started < 10, f"{fields}: {command} exit {code}, too long?")
            check(name in stderr and stderr.count("\n") == 1, f"{fields}: stderr {stderr}")
            check(rss < 2 * baseline + 64 * 1024, f"{fields}: {rss} KiB resident, {baseline} KiB for an honest run")
        check(read(path) == data, "the file changed")
    # A sidecar as long as its header says (sparse), for a file far longer
    # than the real one: refused by the file length.
    fields = layout_fields(255, 223, 1 << 28, 1 << 36)
    side = bytearray(sidecar)
    for o in copies:
        side[o:o + 512] = craft_header(header, **fields)
    write(path + ".zvd", bytes(side))
    os.truncate(path + ".zvd", fields["sidecar"])
    started = time.monotonic()
    p = run("verify", path, expect=3)
    check(time.monotonic() - started < 10 and "file length" in p.stderr, f"stderr: {p.stderr}")
    # No valid header copy in a sparse sidecar of 1 TiB: the search for one
    # reads a bounded prefix and suffix, not the whole sidecar.
    side = bytearray(sidecar)
    for o in range(0, len(side), 512):
        if side[o:o + 8] == MAGIC:
            side[o + 40] ^= 1
    write(path + ".zvd", bytes(side))
    os.truncate(path + ".zvd", 1 << 40)
    started = time.monotonic()
    p = run("verify", path, expect=3)
    check(time.monotonic() - started < 20 and "every copy of the sidecar header is damaged" in p.stderr,
          f"stderr: {p.stderr}")


@case
def newer_file(tmp, rng):
    path, data, sidecar = protected(tmp, "n.bin", 400000, rng)
    recorded = os.stat(path).st_mtime_ns
    edited = scatter(data, 50, rng)
    with open(path, "wb") as f:  # a real edit: a later modification time
        f.write(edited)
    os.utime(path, ns=(recorded + 10**9, recorded + 10**9))
    out = run("verify", path, expect=1).stdout
    check("modified after it was protected" in out, f"verify output: {out}")
    # Repaired, with what it overwrote kept in an undo record (journal_test.py
    # tests the record).
    run("repair", path, expect=0)
    check(read(path) == data and os.stat(path).st_mtime_ns == recorded, "repair after an edit")
    check(os.path.exists(path + ".zvd-undo"), "no undo record")
    run("verify", path, expect=0)


@case
def format_v1(tmp, rng):
    # A sidecar of format 1 (RS(60,40), depth 256, three stripes) still
    # verifies and repairs, and stays format 1.
    import gzip
    with gzip.open(os.path.join(FIXTURES, "v1-small.bin.zvd.gz")) as f:
        sidecar = f.read()
    data = bytes(((i * 2654435761) >> 13) & 0xFF for i in range(30000))
    path = os.path.join(tmp, "v1-small.bin")
    write(path, data)
    write(path + ".zvd", sidecar)
    r = report("verify", path, expect=0)
    check(r["format"] == 1 and r["stripes"] == 3 and r["depth"] == 256, f"report: {r}")
    damaged = bytearray(scatter(data, 200, rng))
    damaged[10240:10240 + 5 * 256] = bytes(5 * 256)
    write(path, bytes(damaged))
    side = bytearray(sidecar)
    side[4096 * 2 + 100] ^= 0xFF  # parity
    write(path + ".zvd", bytes(side))
    expect_repaired(path, data, sidecar)
    damaged = bytearray(data)
    damaged[12000:12000 + 25 * 256] = bytes(25 * 256)  # 25 rows of stripe 1: beyond 20
    write(path, bytes(damaged))
    r = report("repair", path, expect=2)
    check(r["lost"] and all(10240 <= o and o + n <= 20480 for o, n in r["lost"]), f"report: {r}")


@case
def finding_sidecar(tmp, rng):
    path, data, sidecar = protected(tmp, "f.bin", 100000, rng)
    moved = os.path.join(tmp, "elsewhere.zvd")
    os.rename(path + ".zvd", moved)
    p = run("verify", path, expect=3)
    check("elsewhere.zvd records this file's name" in p.stderr, f"stderr: {p.stderr}")
    write(path, scatter(data, 30, rng))
    run("repair", "--sidecar", moved, path, expect=0)
    check(read(path) == data, "not repaired through --sidecar")
    run("verify", "-S", moved, path, expect=0)
    # The file renamed as well: its sidecar is found by the length it records.
    renamed = os.path.join(tmp, "g.bin")
    os.rename(path, renamed)
    p = run("verify", renamed, expect=3)
    check("elsewhere.zvd records 'f.bin', a file of this length" in p.stderr, f"stderr: {p.stderr}")
    out = run("verify", "-S", moved, renamed, expect=0).stdout
    check("records the name 'f.bin'" in out, f"verify output: {out}")


@case
def several_files(tmp, rng):
    a, a_data, _ = protected(tmp, "a.bin", 100000, rng)
    b, b_data, _ = protected(tmp, "b.bin", 100000, rng)
    write(b, scatter(b_data, 20, rng))
    c, _, _ = protected(tmp, "c.bin", 100000, rng)
    os.remove(c)
    # "verify *": each pair once, whether named by the file or its sidecar.
    names = sorted(os.listdir(tmp))
    p = run("verify", *names, cwd=tmp, expect=2)
    lines = p.stdout.splitlines()
    check(len(lines) == 3 and lines[-1] == "3 files: 1 intact, 0 repaired, 1 repairable, 0 lost, 1 missing",
          f"stdout: {p.stdout}")
    check("c.bin: missing" in p.stderr, f"stderr: {p.stderr}")
    p = run("repair", "a.bin", "b.bin", "b.bin.zvd", cwd=tmp, expect=0)
    check(p.stdout.splitlines()[-1] == "2 files: 1 intact, 1 repaired, 0 repairable, 0 lost, 0 missing",
          f"stdout: {p.stdout}")
    check(read(b) == b_data, "not repaired")
    out = run("verify", a, expect=0).stdout
    check("1 stripe)" in out, f"singular: {out}")


@case
def random_damage_properties(tmp, rng):
    # Seeded mixes of geometry and damage.  Whatever the outcome, a repair is
    # never worse than the damage: repaired means both files bit for bit as
    # protected; lost means every byte outside the reported ranges is right
    # and every byte inside them is as the damage left it.
    geometries = ([], ["--depth", "8192"], ["--depth", "5000"], ["--code", "60,40"], ["--ccsds"],
                  ["--code", "255,239", "--depth", "9000"])
    for i in range(24):
        size = rng.choice([1, 4097, 50000, 8192 * 223 + 100, rng.randrange(1, 1 << 20)])
        options = geometries[i % len(geometries)]
        path, data, sidecar = protected(tmp, f"r{i}.bin", size, rng, *options)
        damaged, kind = bytearray(data), i % 4
        if kind == 0:
            damaged = bytearray(scatter(data, rng.randrange(1, max(2, size // 150)), rng))
        elif kind == 1:
            n = rng.randrange(1, max(2, size // 5))
            at = rng.randrange(0, max(1, size - n))
            damaged[at:at + n] = bytes(len(damaged[at:at + n]))
        elif kind == 2:
            damaged = damaged[:size - rng.randrange(0, max(1, size // 5))]
        else:
            side = bytearray(sidecar)
            n = rng.randrange(1, max(2, len(side) // 8))
            at = rng.randrange(0, len(side) - n)
            side[at:at + n] = bytes(n)
            write(path + ".zvd", bytes(side))
        damaged = bytes(damaged)
        write(path, damaged)
        p = run("repair", "--json", path)
        now, what = read(path), f"case {i}: {size} bytes, {options}, damage {kind}"
        if p.returncode == 0:
            check(now == data and read(path + ".zvd") == sidecar, f"{what}: repaired to other contents")
            continue
        check(p.returncode == 2, f"{what}: exit {p.returncode}: {p.stderr}")
        lost = bytearray(len(data))
        for offset, length in json.loads(p.stdout)["files"][0]["lost"]:
            lost[offset:offset + length] = b"\x01" * len(lost[offset:offset + length])
        for at in range(min(len(now), len(data))):
            expected = damaged[at] if lost[at] and at < len(damaged) else data[at]
            check(now[at] == expected or (lost[at] and at >= len(damaged)), f"{what}: byte {at} wrong")


@case
def margin_in_reports(tmp, rng):
    # One stripe, its one block 223 data cells of 4096 bytes (depth 4096, so
    # the report says "stripe" for the block): with d cells of
    # it damaged the parity could absorb 32 - d more, down to 0 at d = 32,
    # still repairable; at 33 the file is lost and no margin is given.
    path = os.path.join(tmp, "one-block.bin")
    data = make(path, STRIPE, rng)
    run("protect", "-q", "--depth=4096", path, expect=0)
    for cells, status, code in ((20, "repairable", 1), (32, "repairable", 1), (33, "lost", 2)):
        damaged = bytearray(data)
        damaged[:cells * ROW] = bytes(b ^ 0x5A for b in damaged[:cells * ROW])
        write(path, bytes(damaged))
        text = run("verify", path, expect=code).stdout
        r = json.loads(run("verify", "--json", path, expect=code).stdout)["files"][0]
        check(r["status"] == status and r["bad_data_cells"] == cells and r["damaged_bytes"] == cells * ROW and
              r["damaged_blocks"] == 1 and r["blocks"] == 1 and abs(r["damaged_share"] - cells / 223) < 1e-6,
              f"{cells} cells: {r}")
        share = f"{100 * cells / 223:.1f}%"
        if status == "lost":
            check(r["margin"] is None and "could absorb" not in text and r["lost_blocks"] == 1, f"{cells}: {text}")
            continue
        check(r["margin"] == {"parity_cells_per_block": 32, "worst_block_bad_cells": cells, "cells": 32 - cells,
                              "bytes": (32 - cells) * ROW} and r["restored_matches_recorded_hash"], f"{cells}: {r}")
        said = (f"the parity could absorb {32 - cells} more damaged cells ({(32 - cells) * 4}.0 KiB) "
                "in the worst stripe" if cells < 32 else "the parity could absorb no more damaged cells in the worst stripe")
        check(f"repairable: {cells * 4}.0 KiB damaged ({share} of the file), all of it repairable: {cells} bad data "
              f"cells in 1 of 1 stripe, {said}" in text, f"{cells} cells: {text}")
    # 100 byte errors in 100 different rows, beyond what erasures restore but
    # within each codeword's error correction: repairable, with no margin.
    scattered = bytearray(data)
    for row in rng.sample(range(223), 100):
        scattered[row * ROW + rng.randrange(ROW)] ^= 1 + rng.randrange(255)
    write(path, bytes(scattered))
    r = json.loads(run("verify", "--json", path, expect=1).stdout)["files"][0]
    text = run("verify", path, expect=1).stdout
    check(r["margin"]["cells"] == 0 and r["margin"]["worst_block_bad_cells"] == 100 and
          "the worst stripe had 100 damaged cells, more than its 32 parity cells restore, and was restored by "
          "correcting byte errors: no margin left" in text, f"scattered: {r}\n{text}")
    write(path, data)
    r = json.loads(run("verify", "--json", path, expect=0).stdout)["files"][0]
    check(r["margin"]["cells"] == 32 and r["margin"]["bytes"] == 32 * ROW and r["damaged_bytes"] == 0, f"intact: {r}")


@case
def progress_on_a_terminal(tmp, rng):
    # On a terminal each long phase shows on stderr (the checksum pass, the
    # damaged blocks, the journal, a tree's reading), cleared when done; on a
    # pipe, or with --quiet, nothing is drawn.
    import pty
    path = os.path.join(tmp, "p.bin")
    data = make(path, 3 * STRIPE, rng)
    run("protect", "-q", "--depth=4096", path, expect=0)
    write(path, scatter(data, 400, rng))

    def on_terminal(*args):
        leader, follower = pty.openpty()
        p = subprocess.Popen([ZEVDI, *args], stdout=subprocess.PIPE, stderr=follower, text=True)
        os.close(follower)
        drawn = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            drawn += chunk
        os.close(leader)
        p.stdout.read()
        p.stdout.close()
        return p.wait(), drawn.decode(errors="replace")

    piped = run("verify", path, expect=1)
    check(piped.stderr == "", f"drawn on a pipe: {piped.stderr!r}")
    tree = os.path.join(tmp, "t")
    os.makedirs(tree)
    for name in ("a", "b"):
        make(os.path.join(tree, name), 70000, rng)
    phases = (
        (["verify", path], 1, ["verify p.bin [", "verify p.bin: damaged blocks ["]),
        (["repair", path], 0, ["repair p.bin [", "repair p.bin: damaged blocks [",
                               "repair p.bin: writing the journal, then the file ..."]),
        (["protect", tree], 0, ["protect t: reading 2 files ...", "protect t ["]),
        (["verify", "--quiet", path], 0, []),
    )
    for args, code, labels in phases:
        status, drawn = on_terminal(*args)
        check(status == code, f"{args} on a terminal: exit {status}")
        for label in labels:
            check(label in drawn, f"{args}: no {label!r} in {drawn!r}")
        check(drawn.endswith("\r\x1b[K") if labels else drawn == "", f"{args}: left on the terminal: {drawn!r}")
    check(read(path) == data, "not repaired")


@case
def man_page(tmp, rng):
    # The page kept in the tree (installed without help2man) says what
    # --help says: the same options, each with the same description.
    import re
    page = read(os.path.join(os.path.dirname(FIXTURES), "..", "..", "tools", "zevdi", "zevdi.1")).decode()
    page = re.sub(r"\\f[BIRP]|\\[/,&]", "", page).replace("\\-", "-")
    flat = " ".join(" ".join(l for l in page.splitlines() if not l.startswith(".")).split())
    help_text = run("--help", expect=0).stdout
    described = re.findall(r"^ +((?:-\w, )?--\S+|    --\S+) +(.*(?:\n {20,}.*)*)", help_text, re.M)
    check(len(described) >= 15, f"options in --help: {described}")
    for option, words in described:
        words = " ".join(words.split())
        check(option.split(", ")[-1] in flat and words in flat, f"the manual page lacks {option}: {words}")
    in_page = set(re.findall(r"--[a-z][\w-]+", flat)) - {"--burst"}
    in_help = set(re.findall(r"--[a-z][\w-]+", help_text))
    check(in_page <= in_help, f"the page has options --help lacks: {in_page - in_help}")


def main(cases=None):
    global ZEVDI
    cases = CASES if cases is None else cases
    parser = argparse.ArgumentParser()
    parser.add_argument("--zevdi")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(cases))
        return 0
    ZEVDI = os.path.abspath(args.zevdi)
    failed = 0
    for name in args.cases or list(cases):
        seed = args.seed if args.seed is not None else zlib.crc32(name.encode())
        with tempfile.TemporaryDirectory(prefix="zevdi-test-") as tmp:
            try:
                cases[name](tmp, random.Random(seed))
                print(f"{name}: ok")
            except Failure as e:
                failed += 1
                print(f"{name}: FAILED (seed {seed}; rerun with --seed {seed})\n{e}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
