"""The asynchronous oplog (ORVANDEL_OPLOG_ASYNC), seen from Python.

The switch is read when a storage opens, so each test runs in a fresh
interpreter with its own environment.
"""
import pytest

from conftest import run_python, storage_lines

SCRIPT_PRELUDE = """
import os, threading
import bson
import _orvandel_storage as native

def ops(store):
    return [bson.decode(e)["op"] for _, e in store.read_oplog(1, 100000)]

def seqs(store):
    return [s for s, _ in store.read_oplog(1, 100000)]

def follow(store, upto):
    seen = 0
    while seen < upto:
        seen = store.wait_for_oplog(seen, 1000)
    return seen
"""


def run_async(home, body, extra_env=None):
    env = {"ORVANDEL_OPLOG_ASYNC": "1"}
    env.update(extra_env or {})
    out, err, code = run_python(SCRIPT_PRELUDE + body.replace("HOME", repr(home)), env=env)
    assert code == 0, err
    assert storage_lines(err) == []
    return out


def test_writes_are_logged_by_the_drainers(home):
    out = run_async(home, """
s = native.NativeStorage(HOME)
assert s.create_collection("db", "c") is True
for i in range(20):
    s.insert_one("db", "c", bson.encode({"_id": i}))
assert s.delete_by_id("db", "c", bson.encode({"v": 3}))
tail = s.oplog_tail_seq()
assert tail == 22
assert follow(s, tail) == tail
assert seqs(s) == list(range(1, 23))
print(" ".join(ops(s)))
""")
    assert out.split() == ["c"] + ["i"] * 20 + ["d"]


def test_multi_document_writes_hand_off_one_range_each(home):
    out = run_async(home, """
s = native.NativeStorage(HOME)
count, errors = s.insert("db", "c", [bson.encode({"_id": i, "k": i % 2}) for i in range(6)])
assert (count, errors) == (6, [])
s.update_matching("db", "c", bson.encode({"k": 1}), bson.encode({"$set": {"u": 1}}), True, False)
s.delete_matching("db", "c", bson.encode({"k": 0}), 0)
follow(s, s.oplog_tail_seq())
print(" ".join(ops(s)), " ".join(map(str, seqs(s))))
""")
    assert out.split() == ["i"] * 6 + ["u"] * 3 + ["d"] * 3 + [str(n) for n in range(1, 13)]


@pytest.mark.parametrize("coalesce", ["1", "0"])
def test_close_writes_what_is_queued_and_a_synchronous_reopen_reads_it(home, coalesce):
    out = run_async(home, """
s = native.NativeStorage(HOME)
for i in range(200):
    s.insert_one("db", "c", bson.encode({"_id": i, "pad": "x" * 100}))
del s  # closes at once, with hand-offs possibly still queued
os.environ.pop("ORVANDEL_OPLOG_ASYNC")
s = native.NativeStorage(HOME)
print(s.oplog_tail_seq(), len(seqs(s)), s.wait_for_oplog(0, 0))
assert seqs(s) == list(range(1, 201))
""", {"ORVANDEL_OPLOG_ASYNC_COALESCE": coalesce})
    assert out.split() == ["200", "200", "200"]


def test_writer_threads_and_a_waiting_reader(home):
    out = run_async(home, """
s = native.NativeStorage(HOME)
total = 4 * 50
got = []
def reader():
    seen = 0
    while seen < total:
        visible = s.wait_for_oplog(seen, 200)
        for seq, _ in s.read_oplog(seen + 1, 100000):
            assert seq == seen + 1, (seq, seen)
            seen = seq
        got.append(seen)
def writer(w):
    for i in range(50):
        s.insert_one("db", "c%d" % (w % 2), bson.encode({"_id": w * 1000 + i}))
threads = [threading.Thread(target=reader)] + [threading.Thread(target=writer, args=(w,)) for w in range(4)]
for t in threads: t.start()
for t in threads: t.join()
print(got[-1], sorted(ops(s)) == ["i"] * total)
""", {"ORVANDEL_OPLOG_ASYNC_DRAINERS": "3", "ORVANDEL_OPLOG_ASYNC_CAP_BYTES": "64"})
    assert out.split() == ["200", "True"]
