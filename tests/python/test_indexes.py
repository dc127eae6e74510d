"""Index methods: create, list, drop, sizes."""
import pytest

from conftest import dec, enc


def test_id_index_name_is_refused_quietly(store):
    assert store.create_index("d", "c", "_id_", enc({"_id": 1}), enc({})) is False
    assert store.collection_exists("d", "c") is False
    assert store.drop_index("d", "c", "_id_") is False


def test_create_twice_then_conflicting_key(store):
    assert store.create_index("d", "c", "a_1", enc({"a": 1}), enc({})) is True
    assert store.create_index("d", "c", "a_1", enc({"a": 1}), enc({})) is False
    with pytest.raises(ValueError) as info:
        store.create_index("d", "c", "a_1", enc({"b": 1}), enc({}))
    assert str(info.value).startswith("An existing index has the same name as the requested index.")


def test_listing_order_and_documents(store):
    assert store.list_indexes("d", "missing") == []
    store.create_collection("d", "c")
    assert [dec(i) for i in store.list_indexes("d", "c")] == [{"v": 2, "key": {"_id": 1}, "name": "_id_"}]
    store.create_index("d", "c", "a_1", enc({"a": 1}), enc({}))
    store.create_index("d", "c", "A_1", enc({"A": 1}), enc({}))
    names = [dec(i)["name"] for i in store.list_indexes("d", "c")]
    assert names == ["A_1", "_id_", "a_1"]


def test_drop_one_and_all(store):
    store.create_index("d", "c", "a_1", enc({"a": 1}), enc({}))
    store.create_index("d", "c", "b_1", enc({"b": 1}), enc({}))
    assert store.drop_index("d", "c", "a_1") is True
    assert store.drop_index("d", "c", "a_1") is False
    assert store.drop_all_indexes("d", "c") == 1
    assert store.drop_all_indexes("d", "c") == 0


@pytest.mark.parametrize(
    "key, options, exc, prefix",
    [
        (b"", enc({}), ValueError, "invalid BSON document: "),
        (enc({"a": 1}), b"\x01", ValueError, "invalid BSON document: "),
        ("a", enc({}), TypeError, "argument 'key_spec_bytes': "),
    ],
)
def test_argument_and_document_errors(store, key, options, exc, prefix):
    with pytest.raises(exc) as info:
        store.create_index("d", "c", "a_1", key, options)
    assert str(info.value).startswith(prefix)
    assert store.list_indexes("d", "c") == []


def test_index_sizes_document(store):
    store.create_collection("d", "c")
    sizes = dec(store.index_sizes("d", "c"))
    assert isinstance(sizes, dict)


# Updates that touch an indexed path, a prefix or a suffix of one, a partial
# filter's path, or only fields beside them: after each, every index answers
# as a collection scan does.
UPDATE_INDEXES = [
    ("ab_1", {"a.b": 1}, {}),
    ("c_1_de_-1", {"c": 1, "d.e": -1}, {}),
    ("x_1_partial", {"x": 1}, {"partialFilterExpression": {"$or": [{"p": {"$gt": 0}}, {"q.r": 1}]}}),
    ("s_1_sparse", {"s": 1}, {"sparse": True}),
]
UPDATE_PROBES = [
    ("ab_1", {"a.b": 1}), ("ab_1", {"a.b": 2}), ("ab_1", {"a.b": None}),
    ("c_1_de_-1", {"c": 1, "d.e": 5}), ("c_1_de_-1", {"c": 1, "d.e": None}),
    ("x_1_partial", {"x": 1, "p": {"$gt": 0}}), ("x_1_partial", {"x": 1, "q.r": 1}),
    ("s_1_sparse", {"s": 1}),
]
UPDATES = [
    {"$set": {"a.b": 2}},            # the indexed path
    {"$set": {"a": {"b": 1, "z": 0}}},  # its prefix, whole
    {"$set": {"a": {"b": {"x": 0}}}},
    {"$set": {"a.b.x": 1}},          # below it
    {"$set": {"a.z": 9}},            # beside it, under the same prefix
    {"$set": {"a": [{"b": 1}, {"b": 2}]}},  # multikey
    {"$set": {"a.1.b": 7}},          # an element of it
    {"$inc": {"d.e": 1}},            # the second field of a compound key
    {"$set": {"c": 1.0}},            # same number, another type
    {"$set": {"p": 1}},              # into the partial index
    {"$set": {"p": 0, "q": {"r": 1}}},  # out by one clause, in by the other
    {"$unset": {"q": ""}},           # out again
    {"$set": {"s": 1}}, {"$unset": {"s": ""}},  # sparse in and out
    {"$inc": {"n": 1}},              # no indexed input at all
    {"$rename": {"n": "x"}},         # a field moved onto an indexed path
]


def test_updates_keep_every_index_equal_to_a_scan(store):
    for name, key, options in UPDATE_INDEXES:
        store.create_index("d", "c", name, enc(key), enc(options))
    for i in range(4):
        store.insert_one("d", "c", enc({"_id": i, "a": {"b": 1}, "c": 1, "d": {"e": 5}, "x": 1,
                                        "n": i, "p": i - 1}))

    def ids(filter, hint):
        rows = store.find_matching_with("d", "c", enc(filter), None, hint)
        return sorted(dec(row)["_id"] for row in rows)

    for update in UPDATES:
        for target in (0, 2):
            store.update_matching("d", "c", enc({"_id": target}), enc(update), False, False)
        for name, probe in UPDATE_PROBES:
            assert ids(probe, name) == ids(probe, "$natural"), (update, name, probe)
