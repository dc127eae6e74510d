"""What a refusal by the disk reserve refuses, and what it says, on tmpfs
file systems of their own (test_full_disk.py's).

- The asynchronous oplog filled by one writer from levels of free space just
  above the reserve plus a log file: the handle's own writes never bring the
  free space down to the drainers' floor, so no acknowledged entry is given
  up; with the default cache and with a cache four times larger, whose
  dirty share the reserve follows. A default run tries three levels;
  ORVANDEL_FULL_DISK_LEVELS=all tries all nineteen.
- A write larger than the room is refused alone: reads and smaller writes go
  on, and the same write succeeds once space is freed.
- A drop of indexes whose entry removals are refused is committed, and says
  so; the handle then takes no more calls.
- TTL pruning over every collection raises a refusal instead of counting it.

Each case runs in a child process killed after a time limit, as a call
spinning in native code would never see a Python alarm.
"""
import json
import os

import pytest

from test_full_disk import (AFTER_THE_FILL, LOG_FILE_BYTES, LOST_ENTRY, MAYBE_LOST, MiB,
                            READ_CHILD, SET_FREE_SPACE, SPARE_BYTES, _child,
                            can_mount,  # noqa: F401 (a fixture)
                            drain_floor, home_on_tmpfs, needed_reserve)

SECONDS_AT_MOST = 240

# Opens the handle `s` on argv[1] (OPEN_THE_HOME), runs PREPARE(), then sets
# the ballast (argv[2]) so that the free space of its file system is the
# bytes given (argv[3]), and prints "start N" with the free space then.
SET_THE_FREE_SPACE = """
import sys
import bson
import _orvandel_storage as native

enc = bson.encode
home, ballast, wanted = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = OPEN_THE_HOME
""" + SET_FREE_SPACE + """
PREPARE()
set_free_space(wanted, 256 << 10)
print("start", free_bytes(), flush=True)
"""

# Runs each of STEPS in order, printing "ok" with its result's repr or
# "raised" with its error.
RUN_STEPS = """
for step in STEPS:
    try:
        print("ok", json.dumps(repr(step())), flush=True)
    except ValueError as error:
        print("raised", json.dumps(str(error)), flush=True)
CALLS = ()
"""


def child_with(prepare, body, config=None):
    """The child: opened with the default configuration, or with `config`
    as the open's text."""
    opening = ("native.NativeStorage(home)" if config is None
               else "native.NativeStorage.open_with_config(home, %r)" % config)
    return (SET_THE_FREE_SPACE.replace("OPEN_THE_HOME", opening)
            .replace("PREPARE()", prepare or "pass") + body + AFTER_THE_FILL)


def run(code, home, ballast, free, env=None):
    """The child's lines as (word, value) pairs and its stderr; problems
    when it hung or failed."""
    status, out, err = _child(code, home, env or {}, SECONDS_AT_MOST, [ballast, str(free)])
    lines = out.splitlines()
    if status is None:
        return [], err, ["hung: killed after %ds; last lines %r; stderr %r"
                         % (SECONDS_AT_MOST, lines[-3:], err[-2000:])]
    problems = []
    if status != 0 or "released" not in lines:
        problems.append("child failed (exit %s): %r %r" % (status, lines[-3:], err[-2000:]))
    if "WT_PANIC" in err or "fatal" in err.lower():
        problems.append("WiredTiger panicked: %r" % err[-2000:])
    pairs = []
    for line in lines:
        word, _, rest = line.partition(" ")
        pairs.append((word, json.loads(rest) if rest else None))
    return pairs, err, problems


def values(pairs, word):
    return [value for w, value in pairs if w == word]


def reopened(home, env=None):
    status, out, err = _child(READ_CHILD, home, env or {}, SECONDS_AT_MOST)
    if status != 0:
        return None, ["reopen failed (exit %s): %r" % (status, err[-2000:])]
    return json.loads(out), []


# The indexes of db.c, its document count and the oplog's command entries, as
# JSON.
LIST_INDEXES = """
import json, sys
import bson
import _orvandel_storage as native

s = native.NativeStorage(sys.argv[1])
print(json.dumps({
    "indexes": sorted(bson.decode(raw)["name"] for raw in s.list_indexes("db", "c")),
    "count": len(s.find_matching("db", "c", bson.encode({}))),
    "commands": [bson.decode(raw)["o"] for _, raw in s.read_oplog(1, 1000000)
                 if bson.decode(raw)["op"] == "c"]}, default=str))
"""


# --- the asynchronous oplog filled from just above the reserve ---------------

LEVELS_MIB = [103 + 1.5 * step for step in range(19)]
if os.environ.get("ORVANDEL_FULL_DISK_LEVELS") != "all":
    LEVELS_MIB = [LEVELS_MIB[0], LEVELS_MIB[9], LEVELS_MIB[18]]

# The cache as the default configuration has it, and four times larger
# (WIREDTIGER_CONFIG wins over the open's text).
CACHES = {"default": (256 * MiB, {}),
          "cache_1G": (1024 * MiB, {"WIREDTIGER_CONFIG": "cache_size=1G"})}

# One writer of documents of 100 KB until a call raises; "ack N" for each
# acknowledged _id, "lowest N" for the least free space seen after any call.
ONE_WRITER_FILL = """
pad = os.urandom(50000).hex()
lowest = free_bytes()
i = 0
while True:
    try:
        s.insert_one("db", "c", enc({"_id": i, "pad": pad}))
    except ValueError as error:
        print("raised", json.dumps(str(error)), flush=True)
        break
    print("ack", i, flush=True)
    lowest = min(lowest, free_bytes())
    i += 1
print("lowest", lowest, flush=True)
CALLS = ()
"""


def fill_with_one_writer(home, ballast, start, floor, env, config=None):
    """One writer from `start` bytes free on the ballast's file system until
    a call raises (the open's text `config`, else the default one), then the
    reopen: the figures, the error that ended the fill, and the problems
    (empty when all is well). The handle's own writes keep the free space S
    above the drainers' `floor`, the drainers give nothing up, and every
    acknowledged insert is stored with its entry."""
    pairs, err, problems = run(child_with(None, ONE_WRITER_FILL, config), home, ballast, start,
                               env)
    if not pairs:
        return {}, None, problems
    acked = values(pairs, "ack")
    raised = values(pairs, "raised")
    lowest = min(values(pairs, "lowest") + values(pairs, "free"))
    numbers = {"start": values(pairs, "start")[0], "lowest": lowest, "floor": floor,
               "acked": len(acked)}
    if len(raised) != 1 or not raised[0].startswith("disk full: "):
        problems.append("the fill ended with %r" % raised)
    if "not persisted" in err:
        problems.append("the drainers gave entries up: %r" % err[-2000:])
    if lowest < floor + SPARE_BYTES:
        problems.append("the free space fell to %d, within %d of the drainers' floor %d"
                        % (lowest, SPARE_BYTES, floor))
    os.remove(ballast)
    found, failed = reopened(home, env)
    if failed:
        return numbers, raised[0] if raised else None, problems + failed
    if found["ids"] != sorted(acked):
        problems.append("stored _ids differ from the acknowledged ones")
    inserted = {_id for _, op, ns, _id, _ in found["oplog"] if op == "i" and ns == "db.c"}
    missing = sorted(set(acked) - inserted)
    if missing:
        problems.append("%d acknowledged inserts lack their entry: %r..."
                        % (len(missing), missing[:5]))
    marks = [entry for entry in found["oplog"] if entry[4] in (LOST_ENTRY, MAYBE_LOST)]
    if marks:
        problems.append("entries marked lost: %r" % marks[:5])
    return numbers, raised[0] if raised else None, problems


def in_mib(numbers):
    return {k: round(v / MiB, 1) if k != "acked" else v for k, v in numbers.items()}


def async_fill(cache, level_mib):
    cache_bytes, env = CACHES[cache]
    env = dict(env, ORVANDEL_OPLOG_ASYNC="1")
    reserve = needed_reserve(cache_bytes)
    start = reserve + LOG_FILE_BYTES + int(level_mib * MiB)
    # The log file the home starts with, the free space asked, and slack.
    size = "%dm" % ((LOG_FILE_BYTES + start) // MiB + 64)
    with home_on_tmpfs(size) as (home, ballast):
        numbers, _, problems = fill_with_one_writer(home, ballast, start,
                                                    drain_floor(cache_bytes), env)
        return numbers, problems


@pytest.mark.parametrize("level_mib", LEVELS_MIB)
@pytest.mark.parametrize("cache", list(CACHES))
def test_the_handles_own_writes_never_reach_the_drainers_floor(can_mount, cache, level_mib):
    numbers, problems = async_fill(cache, level_mib)
    print("%s at %.1f MiB: %s" % (cache, level_mib, in_mib(numbers)))
    assert problems == [], problems


# --- a write larger than the room ---------------------------------------------

ROOM_BYTES = 315 * MiB
BATCH_DOCS = 160
DOC_BYTES = MiB
BALLAST_ABOVE_BYTES = 400 * MiB

# With the oplog off: an insert of 160 documents of 1 MiB (charged twice,
# 320 MiB, more than the room), a read, a small insert, the ballast removed,
# and the large insert again. "ok" with the step's result, or "raised" with
# its error, for each step in order.
OVERSIZE_PREPARE = """
s.set_enable_oplog(False)
s.insert_one("db", "c", enc({"_id": "first"}))
"""
OVERSIZE = """
docs = [enc({"_id": i, "pad": os.urandom(%d).hex()}) for i in range(%d)]
STEPS = (lambda: s.insert("db", "c", docs, True),
         lambda: bson.decode(s.find_by_id("db", "c", enc({"v": "first"})))["_id"],
         lambda: s.insert_one("db", "c", enc({"_id": "second"})) is not None,
         lambda: os.remove(ballast),
         lambda: s.insert("db", "c", docs, True))
""" % (DOC_BYTES // 2, BATCH_DOCS) + RUN_STEPS


def test_a_write_larger_than_the_room_is_refused_alone(can_mount):
    reserve = needed_reserve()
    start = reserve + ROOM_BYTES
    size = "%dm" % ((LOG_FILE_BYTES + start + BALLAST_ABOVE_BYTES) // MiB + 64)
    with home_on_tmpfs(size) as (home, ballast):
        pairs, err, problems = run(child_with(OVERSIZE_PREPARE, OVERSIZE), home, ballast, start)
        steps = [(word, value) for word, value in pairs if word in ("ok", "raised")]
        assert problems == []
        assert len(steps) == 5, steps
        word, text = steps[0]
        assert word == "raised" and text.startswith("disk full: "), steps[0]
        assert text.endswith("it was not stored, and the handle goes on"), text
        assert steps[1:4] == [("ok", "'first'"), ("ok", "True"), ("ok", "None")], steps
        assert steps[4] == ("ok", repr((BATCH_DOCS, []))), steps[4]
        status, out, err = _child(LIST_INDEXES, home, {}, SECONDS_AT_MOST)
        assert status == 0, err[-2000:]
    assert json.loads(out)["count"] == BATCH_DOCS + 2


# --- a drop of indexes whose entry removals are refused ------------------------

# Log files of 2 MB, allocated one after another as the removals fill them:
# the room above the reserve goes within a few batches.
SMALL_LOG_FILE_BYTES = 2 * MiB
SMALL_LOG = {"WIREDTIGER_CONFIG": "log=(file_max=2MB)"}
DROP_DOCS = 2000
DROP_ROOM_BYTES = 4 * MiB

# 2000 documents with a key of 10 KB each, indexed: their entries are 20 MB.
DROP_PREPARE = """
s.create_index("db", "c", "k_1", enc({"k": 1}), enc({}))
s.create_index("db", "c", "n_1", enc({"n": 1}), enc({}))
s.insert("db", "c", [enc({"_id": i, "n": i, "k": os.urandom(5000).hex()})
                     for i in range(%d)], True)
""" % DROP_DOCS
DROP = """
DROPS = {"drop_index": lambda: s.drop_index("db", "c", "k_1"),
         "drop_all_indexes": lambda: s.drop_all_indexes("db", "c")}
try:
    print("ok", json.dumps(repr(DROPS[sys.argv[4]]())), flush=True)
except ValueError as error:
    print("raised", json.dumps(str(error)), flush=True)
CALLS = (lambda: s.find_by_id("db", "c", enc({"v": 0})),)
"""


@pytest.mark.parametrize("method", ["drop_index", "drop_all_indexes"])
def test_a_drop_of_indexes_refused_among_its_entries_says_it_is_committed(can_mount, method):
    reserve = needed_reserve(log_file_bytes=SMALL_LOG_FILE_BYTES)
    start = reserve + DROP_ROOM_BYTES
    with home_on_tmpfs("%dm" % ((start + 256 * MiB) // MiB)) as (home, ballast):
        status, out, err = _child(child_with(DROP_PREPARE, DROP), home, SMALL_LOG,
                                  SECONDS_AT_MOST, [ballast, str(start), method])
        assert status == 0, (out[-2000:], err[-2000:])
        lines = dict(line.partition(" ")[::2] for line in out.splitlines())
        assert "WT_PANIC" not in err, err[-2000:]
        assert "raised" in lines, out[-2000:]
        text = json.loads(lines["raised"])
        assert text.startswith("disk full: "), text
        assert ("; %s is committed, and the rest of its work is done when the home is next "
                "opened; the handle takes no more calls" % method) in text, text
        assert "goes on" not in text, text
        # Every later call answers the same.
        assert json.loads(lines["refused"]) == text
        os.remove(ballast)
        status, out, err = _child(LIST_INDEXES, home, SMALL_LOG, SECONDS_AT_MOST)
        assert status == 0, err[-2000:]
    found = json.loads(out)
    assert found["count"] == DROP_DOCS
    assert found["indexes"] == (["_id_", "n_1"] if method == "drop_index" else ["_id_"])
    dropped = sorted(command["index"] for command in found["commands"] if "dropIndexes" in command)
    assert dropped == (["k_1"] if method == "drop_index" else ["k_1", "n_1"])


# --- TTL pruning over every collection ------------------------------------------

TTL_DOCS = 200
NOW_MILLIS = 1_700_000_000_000

TTL_PREPARE = """
for coll in ("a", "b"):
    s.create_index("db", coll, "at_1", enc({"at": 1}), enc({"expireAfterSeconds": 0}))
    s.insert("db", coll, [enc({"_id": i, "at": EXPIRED, "pad": "x" * 1000})
                          for i in range(%d)], True)
""" % TTL_DOCS
TTL = """
STEPS = (lambda: s.prune_ttl_all_collections(%d),
         lambda: s.find_by_id("db", "a", enc({"v": 0})) is not None,
         lambda: os.remove(ballast),
         lambda: s.prune_ttl_all_collections(%d))
""" % (NOW_MILLIS, NOW_MILLIS) + RUN_STEPS


def test_ttl_pruning_over_every_collection_raises_a_refusal(can_mount):
    # Below the reserve from the start: every prune is refused.
    start = needed_reserve() - 8 * MiB
    prepare = "import datetime\nEXPIRED = datetime.datetime(2000, 1, 1)\n" + TTL_PREPARE
    with home_on_tmpfs("%dm" % ((LOG_FILE_BYTES + start) // MiB + 128)) as (home, ballast):
        pairs, err, problems = run(child_with(prepare, TTL), home, ballast, start)
        assert problems == []
    steps = [(word, value) for word, value in pairs if word in ("ok", "raised")]
    assert len(steps) == 4, steps
    word, text = steps[0]
    assert word == "raised" and text.startswith("disk full: "), steps[0]
    assert text.endswith("; prune_ttl_all_collections removed 0 expired documents of the "
                         "collections before db.a, which stay removed"), text
    assert steps[1:3] == [("ok", "True"), ("ok", "None")], steps
    assert steps[3] == ("ok", repr(2 * TTL_DOCS)), steps


# --- a reserve set below what the configuration needs -----------------------------

OPEN_AND_WRITE = """
import sys
import bson
import _orvandel_storage as native

s = native.NativeStorage(sys.argv[1])
s.insert_one("db", "c", bson.encode({"_id": 1}))
del s
s = native.NativeStorage(sys.argv[1])
"""


@pytest.mark.parametrize("env, needed", [
    ({"ORVANDEL_DISK_RESERVE_BYTES": "1000000"}, needed_reserve()),
    ({"ORVANDEL_DISK_RESERVE_BYTES": str(needed_reserve())}, None),
    # The larger cache's dirty share asks for more than the default reserve.
    ({"ORVANDEL_DISK_RESERVE_BYTES": str(needed_reserve()), "WIREDTIGER_CONFIG": "cache_size=1G"},
     needed_reserve(1024 * MiB)),
    ({"ORVANDEL_DISK_RESERVE_BYTES": "0"}, None),
    ({"WIREDTIGER_CONFIG": "cache_size=1G"}, None),
])
def test_a_reserve_below_the_configurations_need_is_said_at_each_open(tmp_path, env, needed):
    status, out, err = _child(OPEN_AND_WRITE, str(tmp_path), env, SECONDS_AT_MOST)
    assert status == 0, err[-2000:]
    said = [line for line in err.splitlines() if "needs with this configuration" in line]
    if needed is None:
        assert said == []
        return
    assert said == [
        "orvandel-storage: ORVANDEL_DISK_RESERVE_BYTES=%s is below the %d bytes the file system "
        "holding %s needs with this configuration (two log files ahead of %d bytes, the cache's "
        "dirty share of %d bytes and spares): a full disk may make the asynchronous oplog give "
        "up entries, or WiredTiger panic"
        % (env["ORVANDEL_DISK_RESERVE_BYTES"], needed, tmp_path, LOG_FILE_BYTES,
           needed - 2 * LOG_FILE_BYTES - 3 * SPARE_BYTES)] * 2
