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
