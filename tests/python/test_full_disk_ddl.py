"""Long writes on a file system just above the reserve, and the asynchronous
oplog's queue full when the disk fills.

Each case loads a collection of large documents into a home on a small
tmpfs of its own (test_full_disk.py's), then writes a ballast file that
leaves the free space a few MiB above the reserve, and runs one write much
larger than that room: a rename, an index build whose entries are as large
as the documents, a drop, or an automatic prune of many oplog entries. The
child runs under a time limit (a commit waiting in WiredTiger's log after a
panic never returns) and must neither panic nor hang; the write either
succeeds or raises. After the ballast is removed the reopened home must
hold every acknowledged document, the collection renamed or not (never
half), the index built or absent, and each index must yield what a scan
yields; a write that raised must say whether it was committed.

The asynchronous fills keep several writers waiting on a queue of a few
entries when the disk fills; ORVANDEL_FULL_DISK_ASYNC_FILLS sets how many
fills run in a row per asynchronous mode.
"""
import json
import os

import pytest

from test_full_disk import (AFTER_THE_FILL, BALLAST_BYTES, DEFAULT_RESERVE, MODES, OPLOG_ROWS,
                            SET_FREE_SPACE, _child, calls_after_a_refusal,
                            can_mount,  # noqa: F401 (a fixture)
                            home_on_tmpfs)

# The log file the home starts with and the ones the load moves to, the
# documents, the default reserve and the room above it; the ballast takes
# what is left.
TMPFS_SIZE = "1400m"
RESERVE_BYTES = int(os.environ.get("ORVANDEL_DISK_RESERVE_BYTES", DEFAULT_RESERVE))
# The free space left above the reserve before the long write.
ROOM_BYTES = 4 * 1024 * 1024
DOC_PAD_BYTES = 100000
SECONDS_AT_MOST = 240
ID_INDEX = "_id_"

# Loads the case's documents of about 100 KB (each its own pad, so that an index on
# it has entries as large), leaves ROOM_BYTES above the reserve, and runs the
# case's write. Prints "loaded", "room N", then "ok" with the write's result
# or "raised" with its error, "answered" or "refused" for the call after it,
# and "released" once the release has returned. The prune case prints "ack
# N" for each document it inserts and "floor N" after the prune.
LOAD_CHILD = """
import os, sys, time
import bson
import _orvandel_storage as native

enc = bson.encode
home, ballast, case = sys.argv[1], sys.argv[2], sys.argv[3]
docs, pad_bytes, reserve, room = (int(arg) for arg in sys.argv[4:8])
s = native.NativeStorage(home)
s.set_enable_oplog(case == "prune")
s.create_index("db", "c", "a_1", enc({"a": 1}), enc({}))
for i in range(docs):
    s.insert_one("db", "c", enc({"_id": i, "a": i % 7, "pad": os.urandom(pad_bytes // 2).hex()}))
print("loaded", docs, flush=True)
""" + SET_FREE_SPACE + """
set_free_space(reserve + room, 1 << 20)
print("room", free_bytes() - reserve, flush=True)

def prune():
    # The insert that brings the appended count to the next thousand prunes
    # the oplog down to ten entries.
    s.set_oplog_max_entries(10)
    for i in range(docs, docs + 1000):
        s.insert_one("db", "c", enc({"_id": i, "a": 0}))
        print("ack", i, flush=True)
    print("floor", s.oplog_floor_seq(), flush=True)

WRITES = {
    "rename": lambda: s.rename_collection("db", "c", "db", "d", False),
    "index": lambda: s.create_index("db", "c", "pad_1", enc({"pad": 1}), enc({})),
    "drop": lambda: s.drop_collection("db", "c"),
    "prune": prune,
}
try:
    print("ok", json.dumps(repr(WRITES[case]())), flush=True)
except ValueError as error:
    print("raised", json.dumps(str(error)), flush=True)
CALLS = (lambda: s.find_by_id("db", "c", enc({"v": 0})),)
""" + AFTER_THE_FILL

# Prints, as JSON, each collection of "db" with its _ids and, for each of
# its indexes, whether a hinted find yields the scan's documents; and the
# oplog's numbers with their operation and _id.
READ_CHILD = """
import sys
import bson
import _orvandel_storage as native

enc = bson.encode
s = native.NativeStorage(sys.argv[1])
found = {"collections": {}}
for coll in s.list_collections("db"):
    scanned = sorted(s.find_matching("db", coll, enc({})))
    indexes = {}
    for raw in s.list_indexes("db", coll):
        name = bson.decode(raw)["name"]
        indexes[name] = sorted(s.find_matching_with("db", coll, enc({}), None, name)) == scanned
    ids = sorted(bson.decode(raw)["_id"] for raw in scanned)
    del scanned
    found["collections"][coll] = {"ids": ids, "indexes": indexes}
""" + OPLOG_ROWS + """
found["oplog"] = oplog
print(json.dumps(found))
"""


def stderr_problems(err):
    if "WT_PANIC" in err or "fatal" in err.lower():
        return ["WiredTiger panicked: %r" % err[-2000:]]
    return []


def whole(found, coll, ids, indexes):
    """Problems unless `coll` holds exactly `ids` and at least `indexes`,
    each of its indexes agreeing with the scan."""
    got = found["collections"].get(coll)
    if got is None:
        return ["db.%s is missing" % coll]
    problems = []
    if got["ids"] != sorted(ids):
        missing = sorted(set(ids) - set(got["ids"]))
        extra = sorted(set(got["ids"]) - set(ids))
        problems.append("db.%s: %d documents missing (%r...), %d extra (%r...)"
                        % (coll, len(missing), missing[:5], len(extra), extra[:5]))
    absent = sorted(set(indexes) - set(got["indexes"]))
    if absent:
        problems.append("db.%s lacks the indexes %r" % (coll, absent))
    disagree = sorted(name for name, agrees in got["indexes"].items() if not agrees)
    if disagree:
        problems.append("db.%s: the indexes %r do not yield what a scan yields" % (coll, disagree))
    return problems


def told_if_done(outcome, done):
    """A write that raised, yet was done by the next open, must have said
    that it was committed; one that said so must have been done."""
    if "raised" not in outcome or done == ("committed" in outcome["raised"]):
        return []
    return ["the write raised %r, and the reopened home shows it %s"
            % (outcome["raised"], "done" if done else "not done")]


def renamed_or_not(outcome, found, docs):
    kept = [ID_INDEX, "a_1"]
    source = whole(found, "c", range(docs), kept)
    target = whole(found, "d", range(docs), kept)
    if "ok" in outcome:
        return target + (["db.c is still there"] if "c" in found["collections"] else [])
    if not source and "d" not in found["collections"]:
        return told_if_done(outcome, False)
    if not target and "c" not in found["collections"]:
        return told_if_done(outcome, True)
    return ["the rename was left half done: %r / %r" % (source, target)]


def built_or_not(outcome, found, docs):
    problems = whole(found, "c", range(docs), [ID_INDEX, "a_1"])
    built = "pad_1" in found["collections"].get("c", {}).get("indexes", {})
    if "ok" in outcome and not built:
        problems.append("the index build returned but its index is missing")
    return problems


def dropped_or_not(outcome, found, docs):
    if "c" not in found["collections"]:
        return told_if_done(outcome, True)
    if "ok" in outcome:
        return ["db.c is still there after its drop returned"]
    return whole(found, "c", range(docs), [ID_INDEX, "a_1"]) + told_if_done(outcome, False)


def pruned(outcome, found, docs):
    acked = outcome["acked"]
    problems = whole(found, "c", list(range(docs)) + acked, [ID_INDEX, "a_1"])
    if "ok" in outcome and outcome.get("floor", 0) <= docs:
        # The write returned and the floor was read: the prune must have run.
        problems.append("the oplog was not pruned: floor %r" % outcome.get("floor"))
    inserted = {_id for _, op, ns, _id, _ in found["oplog"] if op == "i" and ns == "db.c"}
    if acked and acked[-1] not in inserted:
        problems.append("the last acknowledged insert %d has no oplog entry" % acked[-1])
    return problems


# Each case's check and documents: enough that its write is far larger than
# the room (the prune's oplog holds an entry as large as each document).
CASES = {
    "rename": (renamed_or_not, 2500),
    "index": (built_or_not, 2500),
    "drop": (dropped_or_not, 2500),
    "prune": (pruned, 1000),
}


def parse_load(lines):
    outcome = {"acked": [], "lines": lines[-4:]}
    for line in lines:
        word, _, rest = line.partition(" ")
        if word == "ack":
            outcome["acked"].append(int(rest))
        elif word in ("ok", "raised", "refused"):
            outcome[word] = json.loads(rest)
        elif word in ("loaded", "room", "floor"):
            outcome[word] = int(rest)
    return outcome


def run_case(case):
    """One case and its reopen; returns the outcome and a list of problems,
    empty when all is well."""
    check, docs = CASES[case]
    with home_on_tmpfs(TMPFS_SIZE) as (home, ballast):
        args = [case, docs, DOC_PAD_BYTES, RESERVE_BYTES, ROOM_BYTES]
        code, out, err = _child(LOAD_CHILD, home, {}, SECONDS_AT_MOST,
                                [ballast] + [str(arg) for arg in args])
        lines = out.splitlines()
        outcome = parse_load(lines)
        if code is None:
            return outcome, ["hung: killed after %ds; last lines %r; stderr %r"
                             % (SECONDS_AT_MOST, lines[-3:], err[-2000:])]
        problems = stderr_problems(err)
        if code != 0 or "released" not in lines:
            problems.append("child failed (exit %s): %r %r" % (code, lines[-3:], err[-2000:]))
        if "loaded" not in outcome:
            return outcome, problems
        if os.path.exists(ballast):
            os.remove(ballast)
        code, out, err = _child(READ_CHILD, home, {}, SECONDS_AT_MOST)
        if code != 0:
            return outcome, problems + ["reopen failed (exit %s): %r" % (code, err[-2000:])]
        return outcome, problems + check(outcome, json.loads(out), docs)


@pytest.mark.parametrize("case", list(CASES))
def test_a_long_write_just_above_the_reserve_neither_panics_nor_leaves_half(can_mount, case):
    outcome, problems = run_case(case)
    assert problems == [], "%s: %r" % ({k: v for k, v in outcome.items() if k != "acked"},
                                       problems)


# Several writers against a queue that holds two or three writes' entries,
# so that when the disk fills the queue is full and writers wait for room.
ASYNC_CAP_BYTES = 256 * 1024
ASYNC_WRITERS = 4
ASYNC_FILLS = int(os.environ.get("ORVANDEL_FULL_DISK_ASYNC_FILLS", "2"))
ASYNC_MODES = [name for name, env in MODES.items() if env.get("ORVANDEL_OPLOG_ASYNC") == "1"]

# Each writer inserts large documents with _ids of its own until a call
# raises; prints "ack N" for each acknowledged _id, "raised" with each
# writer's error, "refused" or "answered" for the calls after, and
# "released" once the release has returned.
ASYNC_FILL_CHILD = """
import os, sys, threading
import bson
import _orvandel_storage as native

enc = bson.encode
writers = int(sys.argv[2])
s = native.NativeStorage(sys.argv[1])
s.create_index("db", "c", "a_1", enc({"a": 1}), enc({}))
pad = os.urandom(50000).hex()
printing = threading.Lock()

def say(*words):
    with printing:
        sys.stdout.write(" ".join(str(word) for word in words) + "\\n")
        sys.stdout.flush()

def write(first):
    for i in range(first, first + 1000000):
        try:
            s.insert_one("db", "c", enc({"_id": i, "a": i % 7, "pad": pad}))
        except ValueError as error:
            say("raised", json.dumps(str(error)))
            return
        say("ack", i)

threads = [threading.Thread(target=write, args=(n * 1000000,)) for n in range(writers)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
CALLS = (lambda: s.find_by_id("db", "c", enc({"v": 0})),
         lambda: s.insert_one("db", "c", enc({"_id": -1})))
""" + AFTER_THE_FILL


def async_fill_and_reopen(env):
    with home_on_tmpfs(ballast_bytes=BALLAST_BYTES) as (home, ballast):
        env = dict(env, ORVANDEL_OPLOG_ASYNC_CAP_BYTES=str(ASYNC_CAP_BYTES))
        code, out, err = _child(ASYNC_FILL_CHILD, home, env, SECONDS_AT_MOST,
                                [str(ASYNC_WRITERS)])
        lines = out.splitlines()
        if code is None:
            return ["hung: killed after %ds; last lines %r; stderr %r"
                    % (SECONDS_AT_MOST, lines[-3:], err[-2000:])]
        problems = stderr_problems(err)
        if code != 0 or "released" not in lines:
            return problems + ["fill child failed (exit %s): %r %r"
                               % (code, lines[-3:], err[-2000:])]
        acked = sorted(int(line.split()[1]) for line in lines if line.startswith("ack "))
        raised = [json.loads(line.split(" ", 1)[1]) for line in lines if line.startswith("raised ")]
        after = [line for line in lines if line.startswith(("answered", "refused "))]
        if not acked:
            problems.append("nothing was acknowledged before the disk filled")
        if len(raised) != ASYNC_WRITERS or not all(r.startswith("disk full: ") for r in raised):
            problems.append("the writers ended with %r" % raised)
        problems += calls_after_a_refusal(after, raised)
        if after[1:2] == ["answered"]:
            acked.insert(0, -1)

        os.remove(ballast)
        code, out, err = _child(READ_CHILD, home, env, SECONDS_AT_MOST)
        if code != 0:
            return problems + ["reopen failed (exit %s): %r" % (code, err[-2000:])]
        found = json.loads(out)
        problems += whole(found, "c", acked, [ID_INDEX, "a_1"])
        return problems + check_async_oplog(acked, found["oplog"])


def check_async_oplog(acked, oplog):
    """Every acknowledged insert has its entry, or a number marked lost in
    its place; no entry describes an insert that was not acknowledged."""
    inserted = [_id for _, op, ns, _id, _ in oplog if op == "i" and ns == "db.c"]
    lost = sum(1 for entry in oplog if entry[4] == "lost oplog entry")
    maybe_lost = any(entry[4] == "oplog entries may have been lost" for entry in oplog)
    problems = []
    extra = sorted(set(inserted) - set(acked))
    if extra or len(inserted) != len(set(inserted)):
        problems.append("oplog entries of inserts never acknowledged or twice: %r" % extra[:5])
    missing = sorted(set(acked) - set(inserted))
    if len(missing) > lost and not maybe_lost:
        problems.append("%d acknowledged inserts lack an entry (%r...), %d numbers marked lost"
                        % (len(missing), missing[:5], lost))
    return problems


@pytest.mark.parametrize("mode", ASYNC_MODES)
def test_fills_with_the_asynchronous_queue_full_neither_panic_nor_hang(can_mount, mode):
    failed = []
    for fill in range(ASYNC_FILLS):
        problems = async_fill_and_reopen(MODES[mode])
        if problems:
            failed.append((fill, problems))
    assert failed == [], "%d of %d fills failed: %r" % (len(failed), ASYNC_FILLS, failed)
