#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The zevdi command against hostile input and a hostile environment.

Sidecars are crafted with their checksums recomputed, so that they pass every
check a damaged sidecar fails; files are FIFOs; other processes write the
file during a repair or hold it; runs are killed half way.  Each test requires
an exact outcome: a clean refusal within bounded time and memory, or a
correct verify or repair, and nothing changed that should not be.

Run:  hardening_test.py --zevdi PATH [unittest options and test names];
ZEVDI_TEST_SEED=N reruns with one seed (each failure prints its seed).
"""
import ctypes
import ctypes.util
import fcntl
import functools
import os
import random
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from tool_test import read, scatter, write, xxh128

ZEVDI = None

ROW = 4096
STRIPE = 223 * ROW
MASK = (1 << 64) - 1
MAGIC = b"\x89ZVD\r\n\x1a\n"
FIELDS = ("file length", "depth", "stripes", "sidecar length", "parity", "table", "record size")
KILL_POINTS = ("repair-half", "journal-synced", "inplace-range", "data-committed")

# Bounds for a run on a file of some 50 KB: what it may use is set by the real
# sizes, whatever a sidecar claims.
MEMORY_LIMIT = 256 << 20
ADDRESS_LIMIT = 1 << 30
SECONDS = 10


# ---- XXH3 from libxxhash, as the command computes it --------------------------

_xxh = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
_xxh.XXH3_64bits_withSeed.restype = ctypes.c_uint64
_xxh.XXH3_64bits_withSeed.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]


def xxh64(data, seed=0):
    return _xxh.XXH3_64bits_withSeed(bytes(data), len(data), seed & MASK)


# ---- the version 1 sidecar, written independently of the command --------------

def align(v):
    return ((v + 4095) // 4096 * 4096) & MASK


def layout(n, k, depth, length):
    """Every offset as 64-bit arithmetic gives it, wrapping included."""
    l = {"stripe_data": depth * k, "stripe_parity": depth * (n - k), "record": 8 * (n + 1)}
    l["stripes"] = ((length + l["stripe_data"] - 1) & MASK) // l["stripe_data"]
    table = align((l["stripes"] * l["record"]) & MASK)
    l["table_a"] = 4096
    l["header1"] = (4096 + table) & MASK
    l["parity"] = (l["header1"] + 4096) & MASK
    l["table_b"] = align((l["parity"] + l["stripes"] * l["stripe_parity"]) & MASK)
    l["header2"] = (l["table_b"] + table) & MASK
    l["sidecar"] = (l["header2"] + 4096) & MASK
    return l


def header(name, n, k, depth, length, file_hash=bytes(16)):
    l = layout(n, k, depth, length)
    b = bytearray(4096)
    b[0:8] = MAGIC
    struct.pack_into("<IIIIIIIIII", b, 8, 1, 4096, 8, 0x11D, n, k, 0, 1, 0, depth)
    struct.pack_into("<QQ", b, 48, length, l["stripes"])
    b[64:80] = file_hash
    struct.pack_into("<QQQQQQ", b, 80, l["sidecar"], l["table_a"], l["header1"], l["parity"], l["table_b"],
                     l["header2"])
    encoded = name.encode()
    struct.pack_into("<II", b, 128, l["record"], len(encoded))
    b[136:136 + len(encoded)] = encoded
    struct.pack_into("<Q", b, 4088, xxh64(b[:4088]))
    return bytes(b)


def single_parity_sidecar(name, data, depth):
    """The sidecar of RS(n, n - 1) over 0x11D with first root 0: its generator
    is x + 1, so the parity symbol of each codeword is the sum (XOR) of its
    data symbols, and parity row j of a stripe is the XOR of its data rows."""
    n, k = 255, 254
    l = layout(n, k, depth, len(data))
    out = bytearray(l["sidecar"])
    digests = b""
    for s in range(l["stripes"]):
        stripe = data[s * l["stripe_data"]:(s + 1) * l["stripe_data"]]
        rows = [stripe[r * depth:(r + 1) * depth] for r in range(k)]
        parity = 0
        for row in rows:
            parity ^= int.from_bytes(row.ljust(depth, b"\0"), "little")
        parity_row = parity.to_bytes(depth, "little")
        at = l["parity"] + s * depth
        out[at:at + depth] = parity_row
        sums = [xxh64(row, s * n + r) for r, row in enumerate(rows + [parity_row])]
        record = struct.pack(f"<{n}Q", *sums)
        record += struct.pack("<Q", xxh64(record, s))
        for table in (l["table_a"], l["table_b"]):
            out[table + s * len(record):table + (s + 1) * len(record)] = record
        digests += xxh128(stripe)
    block = header(name, n, k, depth, len(data), xxh128(digests))
    for at in (0, l["header1"], l["header2"]):
        out[at:at + 4096] = block
    return bytes(out)


def write_sparse(path, blocks, length):
    """A file of `length` bytes holding `blocks` ({offset: bytes}), zeros elsewhere."""
    with open(path, "wb") as f:
        f.truncate(length)
        for offset, block in blocks.items():
            os.pwrite(f.fileno(), block, offset)


# ---- running the command ------------------------------------------------------

@functools.cache
def _sanitized():
    with open(ZEVDI, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__tsan_init" in image


def environment(extra=None):
    env = dict(os.environ)
    env.pop("ZEVDI_FAULT", None)
    if _sanitized():
        # The sanitizers reserve terabytes of address space: their own limits
        # bound the process instead of RLIMIT_AS.
        limit = f"hard_rss_limit_mb={ADDRESS_LIMIT >> 20}:max_allocation_size_mb={ADDRESS_LIMIT >> 20}" \
                ":allocator_may_return_null=1"
        for name in ("ASAN_OPTIONS", "TSAN_OPTIONS"):
            env[name] = (env[name] + ":" if env.get(name) else "") + limit
    env.update(extra or {})
    return env


def _limit_address_space():
    if not _sanitized():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))


class Run:
    def __init__(self, returncode, stdout, stderr, seconds, peak):
        self.returncode, self.stdout, self.stderr, self.seconds, self.peak = returncode, stdout, stderr, seconds, peak

    def __str__(self):
        return (f"exit {self.returncode} after {self.seconds:.1f} s, peak {self.peak >> 20} MiB\n"
                f"stdout: {self.stdout}\nstderr: {self.stderr}")


def bounded(*args):
    """Runs zevdi within the memory bound, killing it past SECONDS."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([ZEVDI, "-j", "2", *args], stdout=out, stderr=err, env=environment(),
                             preexec_fn=_limit_address_space)
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > SECONDS:
                p.kill()
                _, status, usage = os.wait4(p.pid, 0)
                break
            time.sleep(0.01)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Run(p.returncode, out.read().decode(errors="replace"), err.read().decode(errors="replace"),
                   time.monotonic() - start, usage.ru_maxrss * 1024)


def run(*args, env=None):
    return subprocess.run([ZEVDI, *args], capture_output=True, text=True, env=environment(env))


def temporaries(directory):
    return sorted(n for n in os.listdir(directory) if ".zevdi-" in n)


def wait_stopped(process):
    """Until the process stops itself at its fault point (SIGSTOP)."""
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        with open(f"/proc/{process.pid}/stat") as f:
            if f.read().rsplit(") ", 1)[1].startswith("T"):
                return
        time.sleep(0.01)
    raise AssertionError(f"zevdi did not reach its stop point (exit {process.poll()})")


def resume(process):
    os.kill(process.pid, signal.SIGCONT)
    stdout, stderr = process.communicate(timeout=120)
    return process.returncode, stdout, stderr


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class CommandTest(unittest.TestCase):
    @property
    def seed(self):
        return int(os.environ.get("ZEVDI_TEST_SEED", zlib.crc32(self._testMethodName.encode())))

    def setUp(self):
        self.rng = random.Random(self.seed)
        self._dir = tempfile.TemporaryDirectory(prefix="zevdi-hardening-")
        self.tmp = self._dir.name
        self.addCleanup(self._dir.cleanup)

    def __str__(self):
        return f"{self._testMethodName} (seed {self.seed}; rerun with ZEVDI_TEST_SEED={self.seed})"

    def path(self, name):
        """A path in the test's directory; NAME may start with a directory of its own, made here."""
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def stopped_repair(self, path):
        """A repair stopped half way, still holding its files; killed if the test ends first."""
        p = subprocess.Popen([ZEVDI, "repair", "-j", "2", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=environment({"ZEVDI_FAULT": "stop=repair-half"}))
        self.addCleanup(lambda: p.poll() is not None or (p.kill(), p.communicate()))
        wait_stopped(p)
        return p

    def protected(self, name, size, *options):
        path = self.path(name)
        data = self.rng.randbytes(size)
        write(path, data)
        p = run("protect", "-q", *options, path)
        self.assertEqual(p.returncode, 0, p.stderr)
        return path, data, read(path + ".zvd")

    def assertRefused(self, r, *, text=None):
        """Exit 3, one line naming the field (or the given text), in bounds."""
        self.assertEqual(r.returncode, 3, r)
        self.assertTrue(r.stderr.startswith("zevdi: ") and r.stderr.count("\n") == 1, r)
        if text is not None:
            self.assertIn(text, r.stderr, r)
        else:
            self.assertTrue(any(f in r.stderr for f in FIELDS), f"no field named: {r}")
        self.assertBounded(r)

    def assertBounded(self, r):
        self.assertLess(r.seconds, SECONDS, r)
        self.assertLess(r.peak, MEMORY_LIMIT, r)

    def assertUntouched(self, files):
        """The files hold these contents, and no temporary file lies beside them."""
        for path, contents in files.items():
            self.assertEqual(read(path), contents, f"{path} changed")
            self.assertEqual(temporaries(os.path.dirname(path)), [])


class CraftedSidecars(CommandTest):
    def test_single_parity_sidecars_are_read_as_written(self):
        # The crafted sidecars below are only as good as this encoder: the
        # command must find its sidecars intact, and rebuild an overwritten
        # row (one erasure per codeword) from their parity.
        for size, depth in ((50000, 1000), (3 * 254 * 64 + 17, 64)):
            with self.subTest(size=size, depth=depth):
                path = self.path(f"m{depth}.bin")
                data = self.rng.randbytes(size)
                write(path, data)
                sidecar = single_parity_sidecar(os.path.basename(path), data, depth)
                write(path + ".zvd", sidecar)
                r = run("verify", path)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                row = self.rng.randrange(size // depth)
                damaged = bytearray(data)
                damaged[row * depth:(row + 1) * depth] = self.rng.randbytes(depth)
                write(path, bytes(damaged))
                r = run("repair", path)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertUntouched({path: data, path + ".zvd": sidecar})

    def test_deep_geometry_is_bounded_by_the_real_sizes(self):
        # RS(255,254) with rows of 1 MiB on a 50 KB file: a stripe of 254 MiB
        # holds 50 KB of data and 1 MiB of parity, and that is all it may cost.
        depth = 1 << 20
        path = self.path("deep.bin")
        data = self.rng.randbytes(50000)
        write(path, data)
        sidecar = single_parity_sidecar("deep.bin", data, depth)
        write(path + ".zvd", sidecar)
        r = bounded("verify", path)
        self.assertEqual(r.returncode, 0, r)
        self.assertBounded(r)
        write(path, scatter(data, 300, self.rng))
        r = bounded("repair", path)
        self.assertEqual(r.returncode, 0, r)
        self.assertBounded(r)
        self.assertEqual(read(path), data)
        # The same header alone: a parity area of 1 MiB in a sidecar of 4 KiB
        # is a sidecar cut short (within 8 times and 1 MiB of its claim), so
        # all of the file is lost, within the same bounds, and nothing is written.
        write(path + ".zvd", sidecar[:4096])
        for command in ("verify", "repair"):
            r = bounded(command, path)
            self.assertEqual(r.returncode, 2, r)
            self.assertIn(f"offset+length 0+{len(data)}", r.stdout, r)
            self.assertBounded(r)
        self.assertUntouched({path: data, path + ".zvd": sidecar[:4096]})

    def test_claimed_file_lengths_far_beyond_the_file(self):
        # RS(2,1), depth 1: one stripe per byte, so a claimed length sizes
        # every per-stripe table; the real file is 50 KB.
        path = self.path("long.bin")
        data = self.rng.randbytes(50000)
        write(path, data)
        for length in (1 << 34, 1 << 40, 1 << 50):
            block = header("long.bin", 2, 1, 1, length)
            write(path + ".zvd", block)
            for command in ("verify", "repair"):
                with self.subTest(length=length, command=command):
                    self.assertRefused(bounded(command, path))
            self.assertUntouched({path: data, path + ".zvd": block})

    def test_claimed_length_against_the_real_sidecar(self):
        # The default geometry claiming 1 TiB for a 50 KB file: in a sidecar
        # as long as the claim (sparse), and in a sidecar of one header copy.
        path = self.path("tera.bin")
        data = self.rng.randbytes(50000)
        write(path, data)
        length = 1 << 40
        l = layout(255, 223, 4096, length)
        block = header("tera.bin", 255, 223, 4096, length)
        for blocks, size in (({0: block, l["header1"]: block, l["header2"]: block}, l["sidecar"]),
                             ({0: block}, 4096)):
            write_sparse(path + ".zvd", blocks, size)
            for command in ("verify", "repair"):
                with self.subTest(sidecar=size, command=command):
                    self.assertRefused(bounded(command, path))
            self.assertEqual(os.path.getsize(path + ".zvd"), size)
            self.assertUntouched({path: data})

    def test_header_search_in_a_huge_sidecar_is_bounded(self):
        path, data, sidecar = self.protected("h.bin", 50000)
        side = bytearray(sidecar)
        copies = [o for o in range(0, len(side), 512) if side[o:o + 8] == MAGIC]
        self.assertEqual(len(copies), 3)
        for o in copies:
            side[o + 50] ^= 0xFF
        write_sparse(path + ".zvd", {0: bytes(side)}, 1 << 40)
        for command in ("verify", "repair"):
            with self.subTest(command=command):
                self.assertRefused(bounded(command, path), text="every copy of the sidecar header is damaged")
        self.assertEqual(os.path.getsize(path + ".zvd"), 1 << 40)
        self.assertUntouched({path: data})

    def test_layouts_that_wrap_around_are_bad_input(self):
        path = self.path("wrap.bin")
        data = self.rng.randbytes(50000)
        write(path, data)
        for n, k, depth, length in (
                (2, 1, 1, 1 << 63),            # the checksum tables wrap to nothing
                (255, 223, 4096, MASK),        # the stripe count wraps to zero
                (255, 1, 1 << 20, 1 << 56)):   # the parity area wraps
            block = header("wrap.bin", n, k, depth, length)
            write(path + ".zvd", block)
            for command in ("verify", "repair"):
                with self.subTest(code=(n, k), depth=depth, length=length, command=command):
                    self.assertRefused(bounded(command, path))
            self.assertUntouched({path: data, path + ".zvd": block})


class SpecialFiles(CommandTest):
    def test_special_files_are_refused_without_blocking(self):
        path, data, sidecar = self.protected("f.bin", 100000)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        write(fifo + ".zvd", sidecar)
        os.rename(path + ".zvd", path + ".zvd.real")
        os.mkfifo(path + ".zvd")
        for args, named in ((["verify", path], path + ".zvd"), (["repair", path], path + ".zvd"),
                            (["verify", fifo], fifo), (["repair", fifo], fifo),
                            (["protect", fifo], fifo), (["protect", "--force", fifo], fifo)):
            with self.subTest(args=args):
                r = bounded(*args)
                self.assertRefused(r, text="not a regular file")
                self.assertIn(named + ":", r.stderr, r)
        # A directory is a tree, and this one has no sidecar.
        self.assertRefused(bounded("verify", self.tmp), text=self.tmp + ".zvd: no sidecar")
        self.assertTrue(stat.S_ISFIFO(os.stat(path + ".zvd").st_mode) and stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertUntouched({path: data, fifo + ".zvd": sidecar})


class ConcurrentRuns(CommandTest):
    def test_a_file_changed_during_repair_is_left_alone(self):
        # Another process appends while the repair runs, on the rename path
        # and on the in-place path of a file with two links: the repair stops
        # with exit 4 and changes nothing, and the appended bytes stay.
        for links in (1, 2):
            with self.subTest(links=links):
                path, data, sidecar = self.protected(f"{links}/grow.bin", 4 * STRIPE)
                if links == 2:
                    os.link(path, path + ".link")
                damaged = scatter(data, 4000, self.rng)
                write(path, damaged)
                appended = self.rng.randbytes(1 << 20)
                p = self.stopped_repair(path)
                with open(path, "ab") as f:
                    f.write(appended)
                code, stdout, stderr = resume(p)
                self.assertEqual(code, 4, stderr)
                self.assertIn("changed by another process", stderr)
                self.assertUntouched({path: damaged + appended, path + ".zvd": sidecar})

    def test_a_second_run_refuses_while_one_rewrites(self):
        path, data, sidecar = self.protected("busy.bin", 3 * STRIPE)
        damaged = scatter(data, 3000, self.rng)
        write(path, damaged)
        # Another file whose sidecar is a link to this one's: its own lock is
        # free, the sidecar's is not.
        twin = self.path("twin.bin")
        write(twin, damaged)
        os.symlink(path + ".zvd", twin + ".zvd")
        first = self.stopped_repair(path)
        running = temporaries(self.tmp)
        self.assertTrue(running, "no temporary file while the first repair runs")
        for args in (["repair", path], ["protect", "--force", path], ["repair", twin]):
            with self.subTest(args=args):
                r = bounded(*args)
                self.assertEqual(r.returncode, 4, r)
                self.assertIn("another zevdi run", r.stderr, r)
                self.assertEqual(read(args[-1]), damaged)
        # Reading needs no lock; the running repair's files are not stale.
        r = bounded("verify", path)
        self.assertEqual((r.returncode, r.stderr), (1, ""), r)
        self.assertEqual(temporaries(self.tmp), running)
        code, stdout, stderr = resume(first)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(read(path), data)
        self.assertUntouched({path: data, path + ".zvd": sidecar})

    def test_bytes_past_the_recorded_length_are_kept(self):
        # Repair restores the recorded length; what lay beyond it goes to
        # FILE.beyond-LENGTH (then .1, .2, ...), named in the report.
        for links, damage in ((1, 0), (1, 500), (2, 500)):
            with self.subTest(links=links, damage=damage):
                path, data, sidecar = self.protected(f"{links}-{damage}/x.bin", STRIPE + 999)
                if links == 2:
                    os.link(path, path + ".link")
                for attempt in range(2):
                    extra = self.rng.randbytes(self.rng.randrange(1, 3 * ROW))
                    write(path, scatter(data, damage, self.rng) + extra)
                    r = run("repair", path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    name = path + ".beyond-" + str(len(data)) + ("" if attempt == 0 else ".1")
                    self.assertIn(name, r.stdout)
                    self.assertEqual(read(name), extra)
                    self.assertEqual(read(path), data)
                if links == 2:
                    self.assertEqual(os.stat(path).st_ino, os.stat(path + ".link").st_ino)
                self.assertUntouched({path: data, path + ".zvd": sidecar})


class KilledRuns(CommandTest):
    def test_kill_at_each_write_point_with_hard_links(self):
        # Killed anywhere, a file with two links is old or new bit for bit,
        # or a pending journal says how the next run completes it.
        for point in KILL_POINTS:
            with self.subTest(point=point):
                path, data, sidecar = self.protected(f"{point}/k.bin", 3 * STRIPE)
                os.link(path, path + ".link")
                damaged = scatter(data, 3000, self.rng)
                write(path, damaged)
                p = run("repair", path, env={"ZEVDI_FAULT": f"kill={point}"})
                self.assertEqual(p.returncode, -signal.SIGKILL, p.stderr)
                now = read(path)
                if now not in (data, damaged):
                    report = run("verify", path)
                    self.assertIn("an interrupted repair is pending", report.stdout, "the file is left mixed")
                    self.assertEqual(read(path), now, "verify wrote")
                p = run("repair", path)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(os.stat(path).st_ino, os.stat(path + ".link").st_ino)
                self.assertUntouched({path: data, path + ".zvd": sidecar})

    def test_killed_runs_leave_nothing_behind(self):
        # Repairs killed at their write points and at random moments leave
        # temporary copies; verify reports them, the next repair or protect
        # removes them and says so, and neither touches a live writer's.
        path, data, sidecar = self.protected("r.bin", 3 * STRIPE)
        side = bytearray(sidecar)
        side[20000] ^= 1  # the sidecar is rewritten as well
        for kill in range(8):
            write(path, scatter(data, 2000, self.rng))
            write(path + ".zvd", bytes(side))
            if kill < len(KILL_POINTS) or self.rng.random() < 0.5:
                point = KILL_POINTS[kill % len(KILL_POINTS)]
                p = run("repair", path, env={"ZEVDI_FAULT": f"kill={point}"})
                self.assertEqual(p.returncode, -signal.SIGKILL, p.stderr)
            else:
                p = subprocess.Popen([ZEVDI, "repair", path], env=environment(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                time.sleep(self.rng.uniform(0, 0.1))
                p.kill()
                p.wait()
        left = temporaries(self.tmp)
        self.assertTrue(left, "the kills left nothing to remove")
        report = run("verify", path)
        self.assertEqual(temporaries(self.tmp), left, "verify removed files")
        for name in left:
            self.assertIn(name + ", left by an interrupted run", report.stderr)
        # Not stale: one named for a process that still runs (this one), and
        # one whose lock is held.
        alive = f".r.bin.zevdi-tmp.{os.getpid()}.aaaaaa"
        locked = f".r.bin.zevdi-tmp.{dead_pid()}.bbbbbb"
        for name in (alive, locked):
            write(self.path(name), b"x")
        with open(self.path(locked), "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            r = run("repair", path)
            self.assertEqual(r.returncode, 0, r.stderr)
        for name in left:
            self.assertIn("removed " + self.path(name), r.stderr)
        self.assertNotIn(alive, r.stderr + r.stdout)
        self.assertNotIn(locked, r.stderr + r.stdout)
        self.assertEqual(temporaries(self.tmp), sorted([alive, locked]))
        os.remove(self.path(alive))
        os.remove(self.path(locked))
        # protect removes them too, the sidecar's among them; it never
        # replays the journal left, and protects nothing beside it.
        write(path, scatter(data, 2000, self.rng))
        write(path + ".zvd", bytes(side))
        run("repair", path, env={"ZEVDI_FAULT": "kill=data-committed"})
        left = temporaries(self.tmp)
        self.assertTrue(any(".r.bin.zvd.zevdi-tmp." in n for n in left), left)
        r = run("protect", "--force", path)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("'zevdi repair' completes it", r.stderr)
        for name in left:
            self.assertIn("removed " + self.path(name), r.stderr)
        self.assertEqual(temporaries(self.tmp), [])
        self.assertEqual(run("repair", path).returncode, 0)
        self.assertUntouched({path: data, path + ".zvd": sidecar})


def main():
    global ZEVDI
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--zevdi":
        sys.exit("usage: hardening_test.py --zevdi PATH [unittest arguments]")
    ZEVDI = os.path.abspath(args[1])
    unittest.main(argv=[sys.argv[0], *args[2:]], verbosity=2)


if __name__ == "__main__":
    main()
