"""find_matching, find_matching_with, explain_plan and count_matching.

Documents cannot be inserted from Python yet (the write methods come with
their own issue), so these tests cover empty collections, the oplog
collection, argument reading and error mapping; the C++ tests cover finds
over stored documents.
"""
import pytest

import _orvandel_storage as native
from conftest import dec, enc


def test_empty_collection(store):
    assert store.find_matching("db", "c", enc({})) == []
    assert store.find_matching_with("db", "c", enc({"a": 1}), enc({"a": -1})) == []
    assert store.count_matching("db", "c", enc({})) == 0


def test_explain_documents(store):
    assert dec(store.explain_plan("db", "c", enc({}))) == {"kind": "COLLSCAN"}
    assert dec(store.explain_plan("db", "c", enc({"_id": 5}))) == {
        "kind": "IXSCAN",
        "index_name": "_id_",
        "key_pattern": {"_id": 1},
        "direction": "forward",
    }
    assert dec(store.explain_plan("db", "c", enc({"a": 1, "$comment": "x"}))) == {
        "kind": "COLLSCAN"
    }


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"hint_name": "x_1"}, 'hint "x_1" does not correspond to an existing index'),
        (
            {"hint_key_spec": enc({"_id": -1})},
            'hint Document({"_id": Int32(-1)}) does not correspond to an existing index',
        ),
    ],
)
def test_bad_hint_is_value_error(store, kwargs, message):
    with pytest.raises(ValueError) as caught:
        store.find_matching_with("db", "c", enc({}), **kwargs)
    assert str(caught.value) == message


def test_hint_name_wins_over_key_spec(store):
    # The key spec is not read as a document when a name is given.
    assert store.find_matching_with("db", "c", enc({}), None, "$natural", b"\x01") == []


def test_unsupported_id_is_value_error(store):
    symbol_id = b"\x0e_id\x00\x02\x00\x00\x00s\x00"
    raw = (len(symbol_id) + 5).to_bytes(4, "little") + symbol_id + b"\x00"
    with pytest.raises(ValueError) as caught:
        store.explain_plan("db", "c", raw)
    assert not isinstance(caught.value, native.EngineFallback)
    assert str(caught.value) == "unsupported _id type for sort-key encoding"


def test_malformed_filter_is_value_error(store):
    with pytest.raises(ValueError):
        store.count_matching("db", "c", b"\x05\x00")


def test_oplog_collection(store):
    assert store.count_matching("local", "oplog.rs", enc({})) == 0
    entries = store.find_matching_with("local", "oplog.rs", enc({}), enc({"$natural": -1}))
    assert len(entries) == store.count_matching("local", "oplog.rs", enc({}))
    store.set_enable_oplog(False)
    assert store.find_matching("local", "oplog.rs", enc({})) == []
