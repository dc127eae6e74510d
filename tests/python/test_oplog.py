"""Oplog methods and the oplog setters."""
import threading
import time

import bson
import pytest

import _orvandel_storage as native
from conftest import dec, enc


def test_cluster_time_advances(store):
    first = store.current_cluster_time()
    second = store.current_cluster_time()
    assert isinstance(first, tuple) and len(first) == 2
    assert second > first
    if second[0] == first[0]:
        assert second[1] == first[1] + 1


def test_empty_oplog(store):
    assert store.oplog_floor_seq() == 0
    assert store.oplog_tail_seq() == 0
    assert store.read_oplog(1, 10) == []
    assert store.read_preimage(1) is None


def test_heartbeat_entry_and_reading(store):
    seq = store.emit_noop_heartbeat()
    assert seq == store.oplog_tail_seq()
    entries = store.read_oplog(seq, 10)
    assert [s for s, _ in entries] == [seq]
    entry = dec(entries[0][1])
    assert list(entry) == ["op", "ns", "o", "ts", "wall"]
    assert entry["op"] == "n" and entry["ns"] == "" and entry["o"] == {"msg": "periodic noop"}
    assert store.read_oplog(seq, 0) == []
    assert store.read_oplog(seq + 1, 10) == []
    assert store.oplog_floor_seq() == seq
    ts = entry["ts"]
    assert store.find_seq_for_ts(ts.time, ts.inc) == seq


def test_oplog_off_appends_nothing(store):
    store.set_enable_oplog(False)
    before = store.oplog_tail_seq()
    assert store.emit_noop_heartbeat() == 0
    assert store.oplog_tail_seq() == before
    store.set_enable_oplog(True)
    assert store.emit_noop_heartbeat() == before + 1


def test_create_collection_logs_create_entry(store):
    assert store.create_collection("db", "c") is True
    assert store.create_collection("db", "c") is False
    entries = [dec(e) for _, e in store.read_oplog(1, 100)]
    creates = [e for e in entries if e["op"] == "c"]
    assert creates and creates[-1]["ns"] == "db.$cmd"
    assert creates[-1]["o"]["create"] == "c"


def test_wait_for_oplog_returns_at_once_and_times_out(store):
    seq = store.emit_noop_heartbeat()
    assert store.wait_for_oplog(seq - 1, 10_000) == seq
    started = time.monotonic()
    assert store.wait_for_oplog(seq, 100) == seq
    assert time.monotonic() - started >= 0.05


def test_blocked_wait_releases_the_interpreter_and_holds_a_shared_borrow(store):
    seq = store.oplog_tail_seq()
    results = []
    waiter = threading.Thread(target=lambda: results.append(store.wait_for_oplog(seq, 5_000)))
    waiter.start()
    time.sleep(0.2)  # the waiter is now blocked without the interpreter lock
    try:
        with pytest.raises(RuntimeError) as info:
            store.set_oplog_max_entries(10)
        assert str(info.value) == "Already borrowed"
        assert store.oplog_tail_seq() == seq
    finally:
        store.notify_oplog_waiters()
        waiter.join(10)
    assert results == [seq]
    store.set_oplog_max_entries(10)  # the borrow was given back


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda s: s.set_oplog_max_entries(-1), OverflowError),
        (lambda s: s.find_seq_for_ts(2**32, 0), OverflowError),
        (lambda s: s.read_oplog(1, -1), OverflowError),
        (lambda s: s.read_oplog(1.5, 1), TypeError),
        (lambda s: s.set_enable_oplog(1), TypeError),
        (lambda s: s.oplog_tail_seq(1), TypeError),
    ],
)
def test_argument_refusals(store, call, exc):
    with pytest.raises(exc):
        call(store)


def test_oplog_collection_options_follow_max_entries(store):
    store.set_oplog_max_entries(5)
    options = dec(store.get_collection_options("local", "oplog.rs"))
    assert options.get("capped") is True
    assert store.collection_is_capped("local", "oplog.rs") is True


# --- pruning -----------------------------------------------------------------


def heartbeats(store, n):
    return [store.emit_noop_heartbeat() for _ in range(n)]


def stored_seqs(store):
    return [seq for seq, _ in store.read_oplog(0, 1_000_000)]


def entry_secs(store, seq):
    return dec(store.read_oplog(seq, 1)[0][1])["ts"].time


def test_prune_by_time_keeps_entries_at_the_cutoff(store):
    seqs = heartbeats(store, 3)
    secs = entry_secs(store, seqs[0])
    # Cluster times are stamped at or after the clock, so nothing is old yet.
    assert store.prune_oplog() == 0
    assert store.prune_oplog(None) == 0
    assert store.prune_oplog(0) == 0  # 0 is a time, not "now": the cutoff lies before the epoch
    assert store.prune_oplog(-5) == 0
    store.set_oplog_retention_seconds(10)
    assert store.prune_oplog(now=secs + 10) == 0  # the oldest is exactly at the cutoff
    removed = store.prune_oplog(secs + 11)
    assert removed >= 1
    assert stored_seqs(store) == seqs[removed:]
    assert store.oplog_floor_seq() == (seqs[removed] if removed < 3 else 0)


def test_prune_by_count_takes_the_oldest_even_when_recent(store):
    seqs = heartbeats(store, 5)
    store.set_oplog_max_entries(2)
    assert store.prune_oplog() == 3
    assert stored_seqs(store) == seqs[3:]
    assert store.prune_oplog() == 0
    store.set_oplog_max_entries(0)
    assert store.prune_oplog() == 2
    assert stored_seqs(store) == []
    assert store.oplog_tail_seq() == seqs[-1]  # numbering goes on


def test_prune_removes_pre_images_with_their_entries(store):
    store.set_collection_options("db", "c", enc({"changeStreamPreAndPostImages": {"enabled": True}}))
    store.insert_one("db", "c", enc({"_id": 1, "a": 1}))
    store.replace_by_id("db", "c", bson.encode({"v": 1}), enc({"a": 2}))
    store.replace_by_id("db", "c", bson.encode({"v": 1}), enc({"a": 3}))
    seqs = stored_seqs(store)
    assert store.read_preimage(seqs[-2]) is not None
    store.set_oplog_max_entries(1)
    assert store.prune_oplog() == len(seqs) - 1
    assert stored_seqs(store) == seqs[-1:]
    assert store.read_preimage(seqs[-2]) is None
    assert dec(store.read_preimage(seqs[-1])) == {"_id": 1, "a": 2}


def test_appends_prune_after_every_thousand_entries(store):
    store.set_oplog_max_entries(10)
    heartbeats(store, 999)
    assert len(stored_seqs(store)) == 999
    last = store.emit_noop_heartbeat()  # the thousandth entry
    assert stored_seqs(store) == list(range(last - 9, last + 1))


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda s: s.prune_oplog(1.5), TypeError),
        (lambda s: s.prune_oplog("1"), TypeError),
        (lambda s: s.prune_oplog(2**63), OverflowError),
        (lambda s: s.prune_oplog(1, 2), TypeError),
        (lambda s: s.prune_oplog(then=1), TypeError),
    ],
)
def test_prune_argument_refusals(store, call, exc):
    with pytest.raises(exc):
        call(store)


def test_prune_never_passes_the_last_stable_checkpoint(home, monkeypatch):
    monkeypatch.setenv("ORVANDEL_DATA_NONLOGGED", "1")
    monkeypatch.setenv("ORVANDEL_CHECKPOINT_SECONDS", "3600")
    store = native.NativeStorage(home)
    seqs = heartbeats(store, 5)
    store.set_oplog_max_entries(0)
    # The stable checkpoint taken at open covers none of these entries.
    assert store.prune_oplog() == 0
    assert stored_seqs(store) == seqs
    # The refused prune asked the checkpoint thread for a checkpoint; once it
    # is taken a prune may go on.
    deadline = time.monotonic() + 30
    removed = 0
    while removed == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
        removed = store.prune_oplog()
    assert removed == 5
    assert stored_seqs(store) == []
