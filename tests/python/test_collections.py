"""Collection methods."""
import pytest

from conftest import dec, enc


def test_missing_collection(store):
    assert store.collection_exists("d", "c") is False
    assert store.get_collection_options("d", "c") == b"\x05\x00\x00\x00\x00"
    assert store.collection_is_capped("d", "c") is False
    assert store.collection_data_size("d", "c") == 0
    assert store.list_collections("d") == []


def test_create_list_and_databases(store):
    assert store.create_collection("d", "b") is True
    assert store.create_collection("d", "a") is True
    assert store.collection_exists("d", "a") is True
    assert store.list_collections("d") == ["a", "b"]
    assert "d" in store.list_databases()
    with pytest.raises(TypeError):
        store.list_databases("d")


def test_options_merge_and_capped(store):
    store.set_collection_options("d", "c", enc({"capped": True, "size": 100}))
    assert store.collection_exists("d", "c") is True
    store.set_collection_options("d", "c", enc({"size": 200, "max": 5}))
    options = dec(store.get_collection_options("d", "c"))
    assert options["capped"] is True and options["size"] == 200 and options["max"] == 5
    assert store.collection_is_capped("d", "c") is True


def test_uuid_is_stable_and_creates_the_collection(store):
    uuid = store.collection_uuid("d", "c")
    assert isinstance(uuid, bytes) and len(uuid) == 16
    assert store.collection_uuid("d", "c") == uuid
    assert store.collection_exists("d", "c") is True


def test_malformed_options_are_value_errors(store):
    with pytest.raises(ValueError) as info:
        store.set_collection_options("d", "c", b"\x04\x00\x00\x00")
    assert str(info.value).startswith("invalid BSON document: ")
    assert store.collection_exists("d", "c") is False
