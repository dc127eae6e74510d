"""Recovery at open: with non-logged data tables, a process that dies
without closing loses its document changes but not its oplog; the next open
replays them. After a WiredTiger panic the handle refuses every call, its
release writes nothing, and the next open recovers the home."""
import json

import pytest

from conftest import run_python, storage_lines

WRITE_AND_DIE = """
    import os, time, bson
    import _orvandel_storage as native
    s = native.NativeStorage({home!r})
    enc = bson.encode
    s.insert("db", "c", [enc({{"_id": i, "n": i}}) for i in range(1, 6)], True)
    s.update_matching("db", "c", enc({{"n": {{"$gte": 4}}}}),
                      enc({{"$inc": {{"n": 10}}, "$set": {{"tag": "x"}}}}), True, False)
    s.update_matching("db", "c", enc({{"_id": 2}}), enc({{"_id": 2, "replaced": True}}),
                      False, False)
    s.delete_matching("db", "c", enc({{"_id": 3}}), 1)
    s.create_index("db", "c", "n_1", enc({{"n": 1}}), enc({{"unique": True}}))
    {extra}
    time.sleep(1)  # lets the logged oplog reach its file
    print("written", flush=True)
    os._exit(0)
"""

REOPEN = """
    import json, bson
    import _orvandel_storage as native
    s = native.NativeStorage({home!r})
    docs = [bson.decode(d) for d in s.scan_collection("db", "c")]
    names = [bson.decode(i)["name"] for i in s.list_indexes("db", "c")]
    print(json.dumps({{"docs": docs, "indexes": names, "tail": s.oplog_tail_seq()}}))
"""

EXPECTED_DOCS = [
    {"_id": 1, "n": 1},
    {"_id": 2, "replaced": True},
    {"_id": 4, "n": 14, "tag": "x"},
    {"_id": 5, "n": 15, "tag": "x"},
]


@pytest.mark.parametrize(
    "extra, seqs, docs",
    [
        # 5 inserts, 2 updates, 1 replacement, 1 delete, 1 index.
        ("", 10, EXPECTED_DOCS),
        # Later changes of the same documents are replayed in order.
        (
            's.delete_matching("db", "c", enc({}), 0)\n'
            '    s.insert("db", "c", [enc({"_id": 4, "again": 1})], True)',
            15,
            [{"_id": 4, "again": 1}],
        ),
    ],
    ids=["writes", "rewrites"],
)
def test_reopen_after_a_crash_replays_the_lost_writes(home, extra, seqs, docs):
    env = {"ORVANDEL_DATA_NONLOGGED": "1"}
    out, err, code = run_python(WRITE_AND_DIE.format(home=home, extra=extra), env)
    assert code == 0, err
    assert out == "written\n"

    # Reopened without asking for the mode: the home keeps it.
    out, err, code = run_python(REOPEN.format(home=home))
    assert code == 0, err
    assert storage_lines(err) == [
        "orvandel-storage: recover_from_oplog: replayed seqs 1..%d "
        "(applied %d, already-present/skipped 0)" % (seqs, seqs)
    ]
    state = json.loads(out)
    assert state["docs"] == docs
    assert "n_1" in state["indexes"]
    assert state["tail"] == seqs  # replay appended nothing

    # The recovering open checkpointed: nothing is replayed again.
    out, err, code = run_python(REOPEN.format(home=home))
    assert code == 0, err
    assert storage_lines(err) == []
    assert json.loads(out)["docs"] == docs


# A damaged page on disk makes WiredTiger panic when it is read (its
# checksum fails): the close's checkpoint first puts the pages on disk, then
# the first leaf of the natural-order table (which open does not read) is
# overwritten. The first call inserts two documents in one transaction: the
# second one's `_id` lands on the damaged page with the transaction open. A
# thread that was waiting for the oplog meanwhile wakes with the panic.
DAMAGE_THEN_PANIC = """
    import glob, json, os, threading, time, bson
    import _orvandel_storage as native
    enc = bson.encode
    s = native.NativeStorage({home!r})
    s.insert("db", "c", [enc({{"_id": i}}) for i in range(10000)], True)
    del s
    damaged = 0
    for path in glob.glob(os.path.join({home!r}, "orvandel_natural_seq.wt")):
        with open(path, "r+b") as f:
            f.seek(4096 + 100)
            f.write(b"Z" * 64)
            damaged += 1
    assert damaged == 1
    s = native.NativeStorage({home!r})
    waited = []
    def wait():
        try:
            waited.append(s.wait_for_oplog(s.oplog_tail_seq(), 10 ** 9))
        except ValueError as error:
            waited.append(str(error))
    waiter = threading.Thread(target=wait)
    waiter.start()
    time.sleep(0.3)  # the waiter is waiting
    texts = []
    for call in (lambda: s.insert("db", "c", [enc({{"_id": 10000}}), enc({{"_id": -1}})], True),
                 lambda: s.insert_one("db", "c", enc({{"_id": "new"}})),
                 lambda: s.oplog_tail_seq(),
                 lambda: s.list_collections("db")):
        try:
            call()
            texts.append(None)
        except ValueError as error:
            texts.append(str(error))
    waiter.join(10)
    texts.append(waited[0] if waited else "still waiting")
    print(json.dumps(texts), flush=True)
    del s
    print("released", flush=True)
"""


@pytest.mark.parametrize("oplog", ["sync", "async"])
def test_after_a_panic_every_call_fails_at_once_and_the_process_exits(home, oplog):
    env = {"ORVANDEL_TEST_FAST_STORAGE": "0"}
    if oplog == "async":
        env["ORVANDEL_OPLOG_ASYNC"] = "1"
    out, err, code = run_python(DAMAGE_THEN_PANIC.format(home=home), env)
    # WiredTiger dumps the damaged page on standard error: only its last
    # lines are shown.
    assert code == 0, err.splitlines()[-4:]
    texts, released = out.splitlines()
    texts = json.loads(texts)
    assert released == "released"
    panic = texts[0]
    assert panic.startswith("WiredTiger error -31804: WT_PANIC: WiredTiger library panic: ")
    assert "fatal read error" in panic
    assert texts == [panic] * 5  # the waiter's too
    assert storage_lines(err) == [
        "orvandel-storage: WiredTiger has panicked; the close writes nothing and leaves the home "
        "for recovery at the next open: Wt(WtError { code: -31804, message: "
        + json.dumps(panic[len("WiredTiger error -31804: "):]) + " })"
    ]

    # WiredTiger recovers the home; the pages that were not damaged read as
    # before.
    out, err, code = run_python(
        """
        import bson
        import _orvandel_storage as native
        s = native.NativeStorage({home!r})
        print(bson.decode(s.find_by_id("db", "c", bson.encode({{"v": 9999}})))["_id"])
        """.format(home=home)
    )
    assert code == 0, err.splitlines()[-4:]
    assert out == "9999\n"
