"""TTL pruning: prune_ttl and prune_ttl_all_collections."""
import datetime

import bson
import pytest

from conftest import dec, enc

NOW = 1_700_000_000_000  # epoch milliseconds


def at(millis):
    """A BSON date-time `millis` after the epoch (whole milliseconds)."""
    return datetime.datetime.fromtimestamp(millis / 1000, tz=datetime.timezone.utc)


def ttl_index(store, coll, field, seconds, name=None):
    options = enc({"expireAfterSeconds": seconds})
    assert store.create_index("db", coll, name or field + "_ttl", enc({field: 1}), options)


def ids(store, coll):
    return sorted(dec(d)["_id"] for d in store.scan_collection("db", coll))


@pytest.mark.parametrize(
    "created, kept",
    [
        (at(NOW - 60_000), True),  # exactly the age: not strictly older
        (at(NOW - 60_001), False),
        (at(NOW + 5_000), True),
        ("2001-01-01", True),
        (bson.Timestamp(1, 1), True),
        ([at(0), at(1)], True),  # an array of dates never expires
        (None, True),
        (12345, True),
    ],
)
def test_expiry_of_one_field_value(store, created, kept):
    ttl_index(store, "c", "created", 60)
    store.insert_one("db", "c", enc({"_id": 1, "created": created}))
    store.insert_one("db", "c", enc({"_id": 2}))
    assert store.prune_ttl("db", "c", NOW) == (0 if kept else 1)
    assert ids(store, "c") == ([1, 2] if kept else [2])


@pytest.mark.parametrize(
    "seconds, expires",
    [
        (0, True),
        (bson.Int64(0), True),
        (0.0, True),
        (-1, False),  # a negative value makes no TTL index
        ("0", False),
        (True, False),
        (float("nan"), False),
    ],
)
def test_expire_after_seconds_kinds(store, seconds, expires):
    ttl_index(store, "c", "created", seconds)
    store.insert_one("db", "c", enc({"_id": 1, "created": at(NOW - 1)}))
    assert store.prune_ttl("db", "c", NOW) == (1 if expires else 0)


def test_removed_documents_leave_no_trace_in_any_index_and_no_oplog_entry(store):
    ttl_index(store, "c", "created", 60)
    assert store.create_index("db", "c", "tag_1", enc({"tag": 1}), enc({}))
    for i in range(1, 5):
        store.insert_one("db", "c", enc({"_id": i, "tag": i % 2, "created": at(NOW - i * 40_000)}))
    tail = store.oplog_tail_seq()
    assert store.prune_ttl("db", "c", NOW) == 3  # 80 s, 120 s and 160 s old
    assert ids(store, "c") == [1]
    assert store.find_by_id("db", "c", bson.encode({"v": 2})) is None
    assert store.count_matching("db", "c", enc({"tag": 1})) == 1
    assert store.count_matching("db", "c", enc({"tag": 0})) == 0
    assert store.oplog_tail_seq() == tail
    # Nothing of the removed document holds its _id or index keys back.
    store.insert_one("db", "c", enc({"_id": 2, "tag": 0, "created": at(NOW)}))
    assert [dec(d)["_id"] for d in store.find_matching("db", "c", enc({"tag": 0}))] == [2]
    assert store.prune_ttl("db", "c", NOW) == 0


def test_embedded_path_and_compound_key(store):
    assert store.create_index(
        "db", "c", "ab", enc({"a.b": 1, "z": 1}), enc({"expireAfterSeconds": 10})
    )
    store.insert_one("db", "c", enc({"_id": 1, "a": {"b": at(0)}, "z": at(NOW)}))
    store.insert_one("db", "c", enc({"_id": 2, "a": {"b": at(NOW)}, "z": at(0)}))
    assert store.prune_ttl("db", "c", NOW) == 1
    assert ids(store, "c") == [2]


def test_nothing_to_prune(store):
    assert store.prune_ttl("db", "missing", NOW) == 0
    store.insert_one("db", "plain", enc({"_id": 1, "created": at(0)}))
    assert store.create_index("db", "plain", "created_1", enc({"created": 1}), enc({}))
    assert store.prune_ttl("db", "plain", NOW) == 0
    assert store.prune_ttl("db", "plain", -5) == 0  # a negative time is passed on


def test_all_collections_add_up(store):
    for coll, expired in (("a", 2), ("b", 1), ("c", 0)):
        ttl_index(store, coll, "created", 1)
        for i in range(expired):
            store.insert_one("db", coll, enc({"_id": i, "created": at(NOW - 5_000)}))
        store.insert_one("db", coll, enc({"_id": 100, "created": at(NOW)}))
    store.insert_one("other", "x", enc({"_id": 1, "created": at(0)}))
    assert store.prune_ttl_all_collections(NOW) == 3
    assert ids(store, "a") == ids(store, "b") == ids(store, "c") == [100]
    assert store.prune_ttl_all_collections(NOW) == 0


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda s: s.prune_ttl("db", "c", 1.5), TypeError),
        (lambda s: s.prune_ttl("db", "c"), TypeError),
        (lambda s: s.prune_ttl(b"db", "c", 1), TypeError),
        (lambda s: s.prune_ttl_all_collections(2**63), OverflowError),
        (lambda s: s.prune_ttl_all_collections(now=1), TypeError),
    ],
)
def test_argument_refusals(store, call, exc):
    with pytest.raises(exc):
        call(store)


def test_keyword_arguments(store):
    assert store.prune_ttl(db="db", coll="c", now_millis=NOW) == 0
    assert store.prune_ttl_all_collections(now_millis=NOW) == 0
