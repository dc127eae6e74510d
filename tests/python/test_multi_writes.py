"""Batch insert, update and delete of matching documents, capped trimming."""
import datetime
import math
import re
import struct

import bson
import pytest
from bson import ObjectId

import _orvandel_storage as native
from conftest import dec, enc

DB, COLL = "db", "c"


def docs(store, coll=COLL):
    return [dec(b) for b in store.scan_collection(DB, coll)]


def entries(store, start=1):
    return [(seq, dec(b)) for seq, b in store.read_oplog(start, 1 << 30)]


def tail(store):
    found = entries(store)
    return found[-1][0] if found else 0


def update(store, flt, upd, multi=False, upsert=False, coll=COLL):
    return dec(store.update_matching(DB, coll, enc(flt), enc(upd), multi, upsert))


def seed(store, n=3):
    inserted, errors = store.insert(DB, COLL, [enc({"_id": i, "k": 1, "n": i}) for i in range(1, n + 1)])
    assert (inserted, errors) == (n, [])


# --- batch insert -------------------------------------------------------------


@pytest.mark.parametrize(
    "ordered, inserted, error_indexes, kept",
    [(True, 1, [1], [1]), (False, 2, [1], [1, 3])],
)
def test_duplicate_id_in_ordered_and_unordered_batches(store, ordered, inserted, error_indexes, kept):
    batch = [enc({"_id": 1}), enc({"_id": 1, "x": 2}), enc({"_id": 3})]
    count, errors = store.insert(DB, COLL, batch, ordered)
    assert count == inserted
    assert [dec(e)["index"] for e in errors] == error_indexes
    assert [d["_id"] for d in docs(store)] == kept


def test_write_error_document_for_a_duplicate_id(store):
    oid = ObjectId()
    count, errors = store.insert(DB, COLL, [enc({"_id": oid}), enc({"b": 1}), enc({"_id": oid})])
    assert count == 2
    assert len(errors) == 1
    error = dec(errors[0])
    assert list(error) == ["index", "code", "errmsg", "keyPattern", "keyValue"]
    assert error == {
        "index": 2,
        "code": 11000,
        "errmsg": "E11000 duplicate key error collection: db.c index: _id_ dup key: "
        "{ _id: ObjectId('%s') }" % oid,
        "keyPattern": {"_id": 1},
        "keyValue": {"_id": oid},
    }


def test_size_limit_is_inclusive(store):
    # {_id: Int32, p: string of n bytes} encodes to 22 + n bytes.
    fits = enc({"_id": 1, "p": "x" * (16777216 - 22)})
    over = enc({"_id": 2, "p": "x" * (16777216 - 21)})
    assert len(fits) == 16777216
    count, errors = store.insert(DB, COLL, [fits, over], ordered=False)
    assert count == 1
    assert [dec(e) for e in errors] == [
        {
            "index": 1,
            "code": 10334,
            "errmsg": "object to insert too large. size in bytes: 16777217, max size: 16777216",
        }
    ]


def test_too_large_document_with_a_present_id_reports_its_size(store):
    store.insert(DB, COLL, [enc({"_id": 1})])
    count, errors = store.insert(DB, COLL, [enc({"_id": 1, "p": "x" * 16777216})])
    assert count == 0
    assert dec(errors[0])["code"] == 10334


def test_unique_index_clash_comes_before_the_size_test(store):
    store.create_index(DB, COLL, "a_1", enc({"a": 1}), enc({"unique": True}))
    store.insert(DB, COLL, [enc({"_id": 1, "a": 5})])
    count, errors = store.insert(DB, COLL, [enc({"_id": 2, "a": 5, "p": "x" * 16777216})])
    assert count == 0
    error = dec(errors[0])
    assert error["code"] == 11000
    assert error["keyPattern"] == {"a": 1}
    assert error["keyValue"] == {"a": 5}
    assert error["errmsg"] == "E11000 duplicate key error collection: db.c index: a_1 dup key: { a: 5 }"


def test_stored_bytes_are_the_declared_document(store):
    plain = enc({"_id": 1, "a": 1})
    later_id = enc({"a": 1, "_id": 2})
    # {_id: 3, a: 1, a: 2} by hand: stored re-encoded, first place, last value.
    repeated = bytearray(enc({"_id": 3, "a": 1, "b": 2}))
    repeated[repeated.index(b"b\x00")] = ord("a")
    count, errors = store.insert(DB, COLL, [plain + b"tail", later_id, bytes(repeated), enc({"z": 1})])
    assert (count, errors) == (4, [])
    stored = store.scan_collection(DB, COLL)
    assert stored[0] == plain
    assert stored[1] == enc({"_id": 2, "a": 1})
    assert stored[2] == enc({"_id": 3, "a": 2})
    assert list(dec(stored[3])) == ["_id", "z"]
    assert isinstance(dec(stored[3])["_id"], ObjectId)


def test_invalid_document_fails_the_whole_batch(store):
    store.insert(DB, COLL, [enc({"_id": 0})])
    with pytest.raises(ValueError):
        store.insert(DB, COLL, [enc({"_id": 1}), b"\x05\x00\x00\x00\x01"], ordered=False)
    assert docs(store) == [{"_id": 0}]


def dbpointer_id_doc():
    """{_id: DBPointer("a.b", zero ObjectId)}, by hand: bson cannot build one."""
    ns = b"a.b\x00"
    element = b"\x0c_id\x00" + struct.pack("<i", len(ns)) + ns + bytes(12)
    return struct.pack("<i", 4 + len(element) + 1) + element + b"\x00"


def test_unsupported_id_fails_the_whole_batch(store):
    with pytest.raises(ValueError):
        store.insert(DB, COLL, [enc({"_id": 1}), dbpointer_id_doc()])
    assert docs(store) == []


def test_insert_arguments(store):
    count, errors = store.insert(DB, COLL, [])
    assert (count, errors) == (0, [])
    with pytest.raises(TypeError):
        store.insert(DB, COLL, [enc({"_id": 1})], None)
    assert store.insert(db=DB, coll=COLL, docs=(enc({"_id": 1}),), ordered=True) == (1, [])
    assert native.NativeStorage.insert.__doc__.startswith("Batch insert")


def test_insert_entries_carry_the_stored_bytes(store):
    store.insert(DB, COLL, [enc({"a": 1}), enc({"_id": 7, "b": 2})])
    stored = store.scan_collection(DB, COLL)
    found = entries(store)
    assert [e["op"] for _, e in found] == ["i", "i"]
    for (_, entry), raw in zip(found, stored):
        assert enc(entry["o"]) == raw
        assert entry["o2"] == {"_id": dec(raw)["_id"]}
        assert entry["ns"] == "db.c"


# --- capped collections -------------------------------------------------------


def test_capped_by_count_trims_after_the_batch(store):
    store.set_collection_options(DB, COLL, enc({"capped": True, "max": 5}))
    store.insert(DB, COLL, [enc({"_id": i}) for i in range(3)])
    start = tail(store) + 1
    store.insert(DB, COLL, [enc({"_id": i}) for i in range(3, 7)])
    assert [d["_id"] for d in docs(store)] == [2, 3, 4, 5, 6]
    found = entries(store, start)
    assert [e["op"] for _, e in found] == ["i", "i", "i", "i", "d", "d"]
    assert [e["o"] for _, e in found[4:]] == [{"_id": 0}, {"_id": 1}]
    # A batch larger than the limit keeps all of itself.
    store.insert(DB, COLL, [enc({"_id": i}) for i in range(10, 17)])
    assert [d["_id"] for d in docs(store)] == list(range(10, 17))


def test_capped_by_size_with_pre_images(store):
    size = len(enc({"_id": 0}))
    store.set_collection_options(
        DB, COLL, enc({"capped": True, "size": 2 * size, "changeStreamPreAndPostImages": {"enabled": True}})
    )
    store.insert(DB, COLL, [enc({"_id": 0}), enc({"_id": 1})])
    assert len(docs(store)) == 2  # a total equal to the size evicts nothing
    start = tail(store) + 1
    store.insert(DB, COLL, [enc({"_id": 2})])
    assert docs(store) == [{"_id": 1}, {"_id": 2}]
    found = entries(store, start)
    assert [e["op"] for _, e in found] == ["i", "d"]
    assert store.read_preimage(found[1][0]) == enc({"_id": 0})


# --- delete of matching documents --------------------------------------------


@pytest.mark.parametrize("limit, removed", [(1, 1), (2, 2), (0, 3), (10, 3)])
def test_delete_limit(store, limit, removed):
    seed(store)
    assert store.delete_matching(DB, COLL, enc({"k": 1}), limit) == removed
    assert [d["_id"] for d in docs(store)] == list(range(removed + 1, 4))


def test_delete_edge_cases(store):
    seed(store)
    assert store.delete_matching(DB, COLL, enc({"k": 2}), 0) == 0
    assert store.delete_matching(DB, "missing", enc({}), 0) == 0
    with pytest.raises(OverflowError):
        store.delete_matching(DB, COLL, enc({}), -1)
    assert len(docs(store)) == 3


def test_unsupported_filter_leaves_every_document(store):
    # 1 / n has no value for the last document, after two have matched.
    seed(store)
    store.insert(DB, COLL, [enc({"_id": 4, "k": 1, "n": 0})])
    flt = enc({"$expr": {"$divide": [1, "$n"]}})
    with pytest.raises(native.EngineFallback):
        store.delete_matching(DB, COLL, flt, 0)
    with pytest.raises(native.EngineFallback):
        store.update_matching(DB, COLL, flt, enc({"$set": {"x": 1}}), True, False)
    assert [d.get("x") for d in docs(store)] == [None] * 4


def test_delete_entries_and_pre_images(store):
    store.set_collection_options(DB, COLL, enc({"changeStreamPreAndPostImages": {"enabled": True}}))
    seed(store)
    start = tail(store) + 1
    store.delete_matching(DB, COLL, enc({"n": {"$gte": 2}}), 0)
    found = entries(store, start)
    assert [(e["op"], e["o"], e["o2"]) for _, e in found] == [
        ("d", {"_id": 2}, {"_id": 2}),
        ("d", {"_id": 3}, {"_id": 3}),
    ]
    assert found[0][0] + 1 == found[1][0]
    assert store.read_preimage(found[0][0]) == enc({"_id": 2, "k": 1, "n": 2})


# --- update of matching documents ---------------------------------------------


def test_matched_and_modified_counts(store):
    seed(store)
    assert update(store, {"k": 1}, {"$max": {"n": 2}}, multi=True) == {"matched": 3, "modified": 1}
    assert update(store, {"k": 1}, {"$set": {"n": 9}}) == {"matched": 1, "modified": 1}
    # The first match is unchanged: the call still stops there.
    assert update(store, {"k": 1}, {"$set": {"n": 9}}) == {"matched": 1, "modified": 0}
    assert update(store, {"k": 5}, {"$set": {"n": 0}}, multi=True) == {"matched": 0, "modified": 0}
    result = store.update_matching(DB, COLL, enc({}), enc({"$set": {"k": 1}}), True, False)
    assert result == enc({"matched": bson.Int64(3), "modified": bson.Int64(0)})


def test_reordering_fields_is_not_a_modification(store):
    store.insert(DB, COLL, [enc({"_id": 1, "a": 1, "b": 2})])
    assert update(store, {"_id": 1}, {"b": 2, "a": 1}) == {"matched": 1, "modified": 0}
    assert store.scan_collection(DB, COLL) == [enc({"_id": 1, "a": 1, "b": 2})]


def test_nan_document_is_always_rewritten(store):
    store.insert(DB, COLL, [enc({"_id": 1, "f": math.nan})])
    assert update(store, {"_id": 1}, {"$set": {"g": 1}}) == {"matched": 1, "modified": 1}
    assert update(store, {"_id": 1}, {"$set": {"g": 1}}) == {"matched": 1, "modified": 1}


def test_immutable_id(store):
    seed(store)
    assert update(store, {"_id": 2}, {"z": 1}) == {"matched": 1, "modified": 1}
    assert docs(store)[1] == {"_id": 2, "z": 1}
    for change in ({"_id": 9, "z": 2}, {"$set": {"_id": 9}}, {"$inc": {"_id": 1}}):
        with pytest.raises(ValueError):
            update(store, {"_id": 2}, change)
    assert docs(store)[1] == {"_id": 2, "z": 1}


def test_unsupported_update_falls_back(store):
    seed(store)
    with pytest.raises(native.EngineFallback):
        update(store, {}, {"$currentDate": {"a": {"$type": "Date"}}})
    with pytest.raises(native.EngineFallback):
        update(store, {}, {"$set": {"a": 1}, "b": 2})


def test_current_date_is_one_time_for_every_document(store):
    seed(store)
    update(store, {}, {"$currentDate": {"a": True, "b": {"$type": "timestamp"}}, "$set": {"a": 1, "c": 2}}, multi=True)
    stored = docs(store)
    assert list(stored[0]) == ["_id", "k", "n", "a", "c", "b"]
    assert len({d["a"] for d in stored}) == 1
    assert isinstance(stored[0]["b"], bson.Timestamp)
    assert stored[0]["b"].inc == 0


def test_upsert_document_from_the_filter(store):
    flt = {"a": 1, "b": {"$gt": 2}, "c": {"d": 1}, "x.y": 1, "$or": [{"q": 1}]}
    result = update(store, flt, {"$set": {"e": 1}}, upsert=True)
    oid = result["upserted_id"]
    assert isinstance(oid, ObjectId)
    assert result == {"matched": 0, "modified": 0, "upserted_id": oid}
    assert store.scan_collection(DB, COLL) == [enc({"_id": oid, "a": 1, "c": {"d": 1}, "x.y": 1, "e": 1})]


def test_upsert_with_a_taken_id_fails(store):
    store.insert(DB, COLL, [enc({"_id": 5, "x": 2})])
    with pytest.raises(KeyError):
        update(store, {"_id": 5, "x": 1}, {"$set": {"y": 1}}, upsert=True)
    assert docs(store) == [{"_id": 5, "x": 2}]


def test_update_size_limit(store):
    store.insert(DB, COLL, [enc({"_id": 1, "p": ""})])
    # {_id: Int32, p: string of n bytes} encodes to 22 + n bytes.
    assert update(store, {"_id": 1}, {"$set": {"p": "x" * (16777216 - 22)}})["modified"] == 1
    with pytest.raises(ValueError, match="object to insert too large"):
        update(store, {"_id": 1}, {"$set": {"p": "x" * (16777216 - 21)}})


def test_update_of_a_missing_collection_creates_it(store):
    assert update(store, {}, {"$set": {"a": 1}}, coll="fresh") == {"matched": 0, "modified": 0}
    assert store.scan_collection(DB, "fresh") == []


def test_unique_clash_in_a_multi_update_leaves_nothing(store):
    seed(store)
    # sparse: the seeded documents have no "m" and would clash as nulls
    store.create_index(DB, COLL, "m_1", enc({"m": 1}), enc({"unique": True, "sparse": True}))
    with pytest.raises(KeyError):
        update(store, {"k": 1}, {"$set": {"m": 5}}, multi=True)
    assert all("m" not in d for d in docs(store))


def test_update_entries_with_pre_images(store):
    store.set_collection_options(DB, COLL, enc({"changeStreamPreAndPostImages": {"enabled": True}}))
    seed(store)
    start = tail(store) + 1
    update(store, {"k": 1}, {"$max": {"n": 2}}, multi=True)  # changes only _id 1
    update(store, {"k": 1}, {"$set": {"m": 1}}, multi=True)
    found = entries(store, start)
    assert [e["op"] for _, e in found] == ["u", "u", "u", "u"]
    assert [e["o2"] for _, e in found] == [{"_id": 1}, {"_id": 1}, {"_id": 2}, {"_id": 3}]
    assert found[0][1]["o"]["$v"] == 2
    assert [seq for seq, _ in found] == list(range(found[0][0], found[0][0] + 4))
    assert store.read_preimage(found[0][0]) == enc({"_id": 1, "k": 1, "n": 1})
    update(store, {"_id": 2}, {"r": 1})
    assert entries(store, tail(store))[0][1]["o"] == {"_id": 2, "r": 1}


def test_oplog_off_writes_no_entries_and_same_counts(store):
    seed(store)
    store.set_enable_oplog(False)
    assert update(store, {"k": 1}, {"$set": {"m": 1}}, multi=True) == {"matched": 3, "modified": 3}
    assert store.delete_matching(DB, COLL, enc({"_id": 1}), 0) == 1
    store.set_enable_oplog(True)
    assert len(docs(store)) == 2


# --- writes and a small cache ---------------------------------------------------

SMALL_CACHE = "create,cache_size=8MB"
TOO_LARGE = (
    r"^TransactionTooLarge error: this write did not fit in the WiredTiger cache \(cache_size\) "
    r"and was rolled back$"
)
MANY = 30000


@pytest.fixture
def small_cache(home):
    store = native.NativeStorage.open_with_config(home, SMALL_CACHE)
    for start in range(0, MANY, 1000):
        batch = [enc({"_id": i, "name": "user%d" % i, "tags": ["t", "v"], "score": i * 0.5})
                 for i in range(start, start + 1000)]
        assert store.insert(DB, COLL, batch) == (1000, [])
    return store


def _assert_the_handle_goes_on(store, last):
    # A small write commits and is logged after the rest.
    assert update(store, {"_id": 7}, {"$set": {"m": 1}}) == {"matched": 1, "modified": 1}
    assert entries(store, last + 1)[-1][1]["o2"] == {"_id": 7}


def _scores(store):
    return [dec(b)["score"] for b in store.scan_collection(DB, COLL)]


# Each write, and what the collections hold once it has committed whole.
WRITES_PAST_THE_CACHE = {
    "update": (lambda s: update(s, {}, {"$inc": {"score": 1}}, multi=True),
               lambda s, scores: _scores(s) == [x + 1 for x in scores]),
    "delete": (lambda s: s.delete_matching(DB, COLL, enc({}), 0),
               lambda s, scores: s.scan_collection(DB, COLL) == []),
    "insert": (lambda s: s.insert(DB, "other", [enc({"_id": i, "pad": "x" * 100}) for i in range(MANY)]),
               lambda s, scores: len(s.scan_collection(DB, "other")) == MANY and _scores(s) == scores),
}


@pytest.mark.parametrize("name", sorted(WRITES_PAST_THE_CACHE))
def test_a_write_past_the_cache_is_whole_or_fails_and_leaves_nothing(small_cache, name):
    # These writes are about as large as the cache or larger. Whether
    # WiredTiger carries one through its cache overflow or gives its
    # transaction up depends on eviction's timing: either it fails as
    # TransactionTooLarge and leaves nothing, or it is there whole with one
    # oplog entry per document; no hang, and the handle goes on.
    write, done = WRITES_PAST_THE_CACHE[name]
    before = small_cache.scan_collection(DB, COLL)
    scores = _scores(small_cache)
    last = small_cache.oplog_tail_seq()
    try:
        write(small_cache)
    except ValueError as error:
        assert re.match(TOO_LARGE, str(error))
        assert small_cache.scan_collection(DB, COLL) == before
        assert small_cache.scan_collection(DB, "other") == []
        assert small_cache.read_oplog(last + 1, 1 << 30) == []
    else:
        assert done(small_cache, scores)
        assert len(small_cache.read_oplog(last + 1, 1 << 30)) == MANY
        last = small_cache.oplog_tail_seq()
    small_cache.insert_one(DB, "after", enc({"_id": 7}))
    [(seq, entry)] = entries(small_cache, last + 1)
    assert (entry["op"], entry["o"]) == ("i", {"_id": 7})


def test_a_write_that_fits_prunes_the_oplog_after_its_commit(small_cache):
    small_cache.set_oplog_max_entries(100)
    result = update(small_cache, {"_id": {"$lt": 3000}}, {"$inc": {"score": 1}}, multi=True)
    assert result == {"matched": 3000, "modified": 3000}
    # The prune that the write's entries made due ran once they were stored.
    last = small_cache.oplog_tail_seq()
    assert [seq for seq, _ in small_cache.read_oplog(1, 1 << 30)] == list(range(last - 99, last + 1))


# --- updates carried out on the stored bytes ----------------------------------
# Updates that only rewrite fixed-width top-level values are done in place
# unless an index reads what they change. Run on a collection with no index
# and on one whose indexes read every field, the same updates must give the
# same results, documents, oplog entries and pre-images, and the indexes must
# follow every change.

PATCH_SEED = [
    {"_id": 1, "n": 1, "l": bson.Int64(7), "f": 1.5, "z": -0.0, "b": True, "s": "x",
     "t": datetime.datetime(2026, 1, 1), "o": ObjectId("0123456789abcdef01234567")},
    {"_id": 2, "n": 2147483647, "l": bson.Int64(-1), "f": math.inf, "z": 0.0, "b": False, "s": "y",
     "t": datetime.datetime(2020, 5, 5), "o": ObjectId("ffffffffffffffffffffffff")},
    {"_id": 3, "n": 5, "f": 2.0, "nested": {"deep": [1, {"nan": math.nan}]}, "s": "x"},
]
PATCH_UPDATES = [
    ({"_id": 1}, {"$inc": {"n": 1, "f": 0.25}}, False),
    ({"_id": 1}, {"$inc": {"n": 0}}, False),                    # no change
    ({"_id": 1}, {"$set": {"z": 0.0}}, False),                  # equal, other bits
    ({"_id": 1}, {"$set": {"b": False, "o": ObjectId("000000000000000000000001")}}, False),
    ({"_id": 1}, {"$set": {"t": datetime.datetime(2027, 2, 2)}, "$inc": {"l": bson.Int64(3)}}, False),
    ({"_id": 2}, {"$inc": {"n": 1}}, False),                    # widens to Int64
    ({"_id": 2}, {"$inc": {"f": 1.0}}, False),                  # inf stays inf
    ({"_id": 2}, {"$inc": {"f": -math.inf}}, False),            # inf + -inf is NaN
    ({"_id": 3}, {"$inc": {"n": 1}}, False),                    # a NaN elsewhere
    ({"_id": 3}, {"$inc": {"f": 1}}, False),                    # Int32 onto a double widens
    ({}, {"$inc": {"n": 1}}, True),
    ({"s": "x"}, {"$set": {"b": True}}, True),
]


def test_in_place_updates_write_what_the_general_route_writes(store):
    store.create_index(DB, "indexed", "n_1", enc({"n": 1}), enc({}))
    store.create_index(DB, "indexed", "fb", enc({"f": 1, "b": 1}), enc({}))
    store.create_index(DB, "indexed", "s_partial", enc({"s": 1}),
                       enc({"partialFilterExpression": {"l": {"$gt": 8}}}))
    store.create_index(DB, "indexed", "zto", enc({"z": 1, "t": 1, "o": 1}), enc({}))
    for coll in ("plain", "indexed"):
        store.set_collection_options(DB, coll, enc({"changeStreamPreAndPostImages": {"enabled": True}}))
        store.insert(DB, coll, [enc(d) for d in PATCH_SEED])
    modified = 0
    for flt, upd, multi in PATCH_UPDATES:
        results = [update(store, flt, upd, multi=multi, coll=coll) for coll in ("plain", "indexed")]
        assert results[0] == results[1], (flt, upd)
        modified += results[0]["modified"]

    assert store.scan_collection(DB, "plain") == store.scan_collection(DB, "indexed")
    logged = {}
    for coll in ("plain", "indexed"):
        logged[coll] = [
            (e["op"], bson.encode(e["o"]), bson.encode(e["o2"]), store.read_preimage(seq))
            for seq, e in entries(store) if e["op"] == "u" and e["ns"] == f"{DB}.{coll}"
        ]
    assert logged["plain"] == logged["indexed"]
    assert len(logged["plain"]) == modified

    # Every index follows the documents: each one's fields find it.
    for doc in docs(store, "indexed"):
        for flt in ({"n": doc["n"]}, {"f": doc.get("f"), "b": doc.get("b")},
                    {"z": doc.get("z"), "t": doc.get("t"), "o": doc.get("o")}):
            if isinstance(flt.get("f"), float) and math.isnan(flt["f"]):
                continue
            found = [dec(b)["_id"] for b in store.find_matching(DB, "indexed", enc(flt))]
            assert doc["_id"] in found, flt
    partial = [dec(b)["_id"] for b in store.find_matching(DB, "indexed", enc({"s": "x", "l": {"$gt": 8}}))]
    assert partial == [1]
