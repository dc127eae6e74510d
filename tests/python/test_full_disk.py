"""A home on a file system that fills up, in every oplog and logging mode.

Each fill runs in a child process on a small tmpfs of its own: the child
inserts large documents until a call raises, checks that the handle goes on
(a read is answered, a small write answered or refused as the room allows),
and releases the handle. A child that outlives its time limit is killed
and the fill fails as hung: a call spinning in native code would never see a
Python alarm. The tmpfs is mounted by the test, so it needs root; elsewhere
the test is skipped. CRASH_MODES picks modes by name, as for the kill tests.

After the ballast file is removed, the home is reopened (in a child again)
and must hold every acknowledged document, each with its oplog entry or its
number marked as lost.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager

import bson
import pytest

from crash_cycle import MODES as KILL_MODES, chosen_modes

MiB = 1 << 20
# What the handle keeps free by default (storage/common/disk_space.hpp): two
# log files, the cache's dirty trigger (a fifth of it) and three spares; and
# the drainers' floor, a spare below the lowest its own writes reach.
LOG_FILE_BYTES = 128 * MiB
SPARE_BYTES = 16 * MiB


def dirty_bytes(cache_bytes):
    return cache_bytes * 20 // 100


def needed_reserve(cache_bytes=256 * MiB, log_file_bytes=LOG_FILE_BYTES):
    return 2 * log_file_bytes + dirty_bytes(cache_bytes) + 3 * SPARE_BYTES


def drain_floor(cache_bytes=256 * MiB, log_file_bytes=LOG_FILE_BYTES):
    return (needed_reserve(cache_bytes, log_file_bytes) - log_file_bytes
            - dirty_bytes(cache_bytes) - 2 * SPARE_BYTES)


DEFAULT_RESERVE = needed_reserve()
# Room enough for the log file the home starts with, the one the log moves
# to, and the default reserve; the ballast takes some of it away.
TMPFS_SIZE = "720m"
BALLAST_BYTES = 100 * MiB
# The tmpfs grown for the reopen: the reserve and more above what the fill used.
REOPEN_TMPFS_SIZE = "1200m"
# Far above what a fill takes (seconds), even on a loaded machine.
FILL_SECONDS_AT_MOST = 240
FILLS_PER_MODE = int(os.environ.get("ORVANDEL_FULL_DISK_FILLS", "3"))

# Named as the kill tests' modes (crash_cycle.MODES), so that CRASH_MODES
# picks among both.
MODES = {
    "default": {},
    "nonlogged": {"ORVANDEL_DATA_NONLOGGED": "1"},
    "async": {"ORVANDEL_OPLOG_ASYNC": "1"},
    "async-nonlogged": {"ORVANDEL_OPLOG_ASYNC": "1", "ORVANDEL_DATA_NONLOGGED": "1"},
}

LOST_ENTRY = "lost oplog entry"
MAYBE_LOST = "oplog entries may have been lost"

# Ends a child: each of CALLS (made after the disk filled) prints "answered",
# or "refused" with its error; then the handle `s` is released, and
# "released" printed once that has returned, with the free space of the home's
# file system then ("free N").
AFTER_THE_FILL = """
for call in CALLS:
    try:
        call()
        print("answered", flush=True)
    except ValueError as error:
        print("refused", json.dumps(str(error)), flush=True)
del s
print("released", flush=True)
info = os.statvfs(sys.argv[1])
print("free", info.f_bavail * info.f_frsize, flush=True)
"""

# Defines free_bytes(), the free space of the file system that holds the
# child's `ballast` file (its home's, or the log folder's when that is where
# the ballast lies), and set_free_space(wanted, within): after the pause past
# which the handle reads the free space again, the ballast follows until the
# free space holds still within `within` bytes of `wanted` (the cache writes
# what a load left in it meanwhile).
SET_FREE_SPACE = """
import os, time

def free_bytes():
    info = os.statvfs(os.path.dirname(ballast))
    return info.f_bavail * info.f_frsize

def set_free_space(wanted, within):
    time.sleep(1.1)
    with open(ballast, "wb") as file:
        for _ in range(100):
            off = free_bytes() - wanted
            if abs(off) < within:
                break
            size = os.fstat(file.fileno()).st_size + off
            if off > 0:
                os.posix_fallocate(file.fileno(), 0, size)
            else:
                os.ftruncate(file.fileno(), max(size, 0))
            time.sleep(0.2)
"""

# The oplog as a list `oplog` of [number, op, ns, o._id, o.msg], read from
# the handle `s`.
OPLOG_ROWS = """
oplog = []
for seq, raw in s.read_oplog(1, 1000000):
    entry = bson.decode(raw)
    o = entry.get("o") or {}
    oplog.append([seq, entry["op"], entry.get("ns"), o.get("_id"), o.get("msg")])
"""

# Prints the oplog's last number before the fill ("base N"), then each
# acknowledged _id ("ack N"), then "raised" with the error of the call that
# failed, "refused" for each later call that failed the same way, and
# "released" once the release has returned.
FILL_CHILD = """
import os, sys
import bson
import _orvandel_storage as native

enc = bson.encode
s = native.NativeStorage(sys.argv[1])
s.create_index("db", "c", "a_1", enc({"a": 1}), enc({}))
s.create_index("db", "c", "b_1", enc({"b": 1}), enc({"unique": True}))
s.create_index("db", "c", "c_1", enc({"c": 1}), enc({}))
base = s.oplog_tail_seq()
seen = 0
while seen < base:
    seen = s.wait_for_oplog(seen, 1000)
print("base", base, flush=True)
pad = os.urandom(100000).hex()
i = 0
while True:
    try:
        s.insert_one("db", "c", enc({"_id": i, "a": i % 7, "b": i, "c": str(i), "pad": pad}))
    except ValueError as error:
        print("raised", json.dumps(str(error)), flush=True)
        break
    print("ack", i, flush=True)
    i += 1
CALLS = (lambda: s.find_by_id("db", "c", enc({"v": 0})),
         lambda: s.insert_one("db", "c", enc({"_id": -1})),
         lambda: s.create_collection("db", "d"))
""" + AFTER_THE_FILL

# Prints the stored _ids and the oplog as JSON.
READ_CHILD = """
import json, sys
import bson
import _orvandel_storage as native

s = native.NativeStorage(sys.argv[1])
ids = sorted(bson.decode(raw)["_id"] for raw in s.find_matching("db", "c", bson.encode({})))
""" + OPLOG_ROWS + """
print(json.dumps({"ids": ids, "oplog": oplog}))
"""


def _child(code, home, env, timeout, args=()):
    full_env = dict(os.environ)
    full_env.update(env)
    proc = subprocess.Popen([sys.executable, "-c", "import json\n" + textwrap.dedent(code), home,
                             *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=full_env)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return None, out, err
    return proc.returncode, out, err


class Tmpfs:
    """A tmpfs of `size` mounted on `path` (a folder there, or made), or
    on a new folder under the temporary one."""
    def __init__(self, size=TMPFS_SIZE, path=None):
        self.path = path or tempfile.mkdtemp(prefix="orvandel-full-disk-")
        os.makedirs(self.path, exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs",
                               self.path], capture_output=True, text=True)
        if done.returncode != 0:
            os.rmdir(self.path)
            raise OSError(done.stderr.strip() or "mount failed")

    def close(self):
        subprocess.run(["umount", self.path], check=False)
        shutil.rmtree(self.path, ignore_errors=True)


@contextmanager
def home_on_tmpfs(size=TMPFS_SIZE, ballast_bytes=0):
    """A home folder on a tmpfs of its own, and the path of a ballast file
    beside it (written with `ballast_bytes` when not 0); the tmpfs goes at
    the end."""
    fs = Tmpfs(size)
    try:
        home = os.path.join(fs.path, "home")
        os.mkdir(home)
        ballast = os.path.join(fs.path, "ballast")
        if ballast_bytes:
            with open(ballast, "wb") as file:
                file.write(bytes(ballast_bytes))
        yield home, ballast
    finally:
        fs.close()


@pytest.fixture(scope="module")
def can_mount():
    try:
        Tmpfs().close()
    except OSError as error:
        pytest.skip("fills a tmpfs of its own, which this user cannot mount (root can): %s" % error)


def fill_and_reopen(env):
    """One fill and its reopen; returns a list of problems, empty when all is well."""
    with home_on_tmpfs(ballast_bytes=BALLAST_BYTES) as (home, ballast):
        code, out, err = _child(FILL_CHILD, home, env, FILL_SECONDS_AT_MOST)
        lines = out.splitlines()
        if code is None:
            return ["hung: killed after %ds; last lines %r; stderr %r"
                    % (FILL_SECONDS_AT_MOST, lines[-3:], err[-2000:])]
        if code != 0 or "released" not in lines:
            return ["fill child failed (exit %s): %r %r" % (code, lines[-3:], err[-2000:])]
        problems = []
        base = int(lines[0].split()[1])
        acked = [int(line.split()[1]) for line in lines if line.startswith("ack ")]
        raised = [json.loads(line.split(" ", 1)[1]) for line in lines if line.startswith("raised ")]
        after = [line for line in lines if line.startswith(("answered", "refused "))]
        if not acked:
            problems.append("nothing was acknowledged before the disk filled")
        if len(raised) != 1 or not raised[0].startswith("disk full: "):
            problems.append("the fill ended with %r" % raised)
        problems += calls_after_a_refusal(after, raised)
        if "WT_PANIC" in err:
            problems.append("WiredTiger panicked: %r" % err[-2000:])

        # An open that marks lost entries asks for the reserve as a write
        # does: free more than the ballast held.
        os.remove(ballast)
        subprocess.run(["mount", "-o", "remount,size=" + REOPEN_TMPFS_SIZE, os.path.dirname(home)],
                       check=True)
        code, out, err = _child(READ_CHILD, home, env, FILL_SECONDS_AT_MOST)
        if code != 0:
            return problems + ["reopen failed (exit %s): %r" % (code, err[-2000:])]
        found = json.loads(out)
        small_insert_answered = after[1:2] == ["answered"]
        ids = [_id for _id in found["ids"] if _id != -1 or not small_insert_answered]
        return problems + check_reopened(base, acked, ids, found["oplog"])


def calls_after_a_refusal(after, raised):
    """A refused write leaves the handle going on: the read after it is
    answered; a small write is answered, or refused as the first was when
    the room left is smaller still."""
    if not after or after[0] != "answered":
        return ["the read after the refusal: %r" % after[:1]]
    for line in after[1:]:
        if line != "answered" and not (raised and line.startswith('refused "disk full: ')
                                       and "the handle goes on" in line):
            return ["a write after the refusal: %r" % line]
    return []


def check_reopened(base, acked, ids, oplog):
    """Every acknowledged document is there, and its entry (number base + 1 +
    _id: one writer, numbered in commit order) is there, marked lost, or above
    the last stored entry with the open's "may have been lost" after them."""
    problems = []
    if ids != acked:
        problems.append("stored _ids differ from the acknowledged ones: missing %r, extra %r"
                        % (sorted(set(acked) - set(ids)), sorted(set(ids) - set(acked))))
    entries = {seq: (op, ns, _id, msg) for seq, op, ns, _id, msg in oplog}
    stored = [seq for seq, (op, _, _, msg) in entries.items() if msg not in (LOST_ENTRY, MAYBE_LOST)]
    highest_stored = max(stored, default=0)
    maybe_lost = any(msg == MAYBE_LOST for _, _, _, msg in entries.values())
    for _id in acked:
        seq = base + 1 + _id
        entry = entries.get(seq)
        if entry is not None and entry[0] == "i" and entry[1] == "db.c" and entry[2] == _id:
            continue
        if entry is not None and entry[0] == "n" and entry[3] == LOST_ENTRY:
            continue
        if seq > highest_stored and maybe_lost and (entry is None or entry[3] == MAYBE_LOST):
            continue
        problems.append("document %d: entry %d is %r" % (_id, seq, entry))
        break
    return problems


def test_the_modes_are_named_as_the_kill_tests_modes():
    assert set(MODES) <= set(KILL_MODES)
    for name, env in MODES.items():
        assert env == {k: v for k, v in KILL_MODES[name].env.items()
                       if k != "ORVANDEL_CHECKPOINT_SECONDS"}, name


@pytest.mark.parametrize("mode", chosen_modes(MODES))
def test_a_full_disk_ends_every_call_with_an_error_and_loses_nothing_acknowledged(can_mount, mode):
    with ThreadPoolExecutor(FILLS_PER_MODE) as pool:
        results = list(pool.map(lambda _: fill_and_reopen(MODES[mode]), range(FILLS_PER_MODE)))
    failed = [problems for problems in results if problems]
    assert failed == [], "%d of %d fills failed: %r" % (len(failed), len(results), failed)
