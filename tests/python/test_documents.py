"""By-id document methods: insert_one, find_by_id, replace_by_id, delete_by_id."""
import struct

import bson
import pytest
from bson.int64 import Int64
from bson.objectid import ObjectId
from bson.son import SON

import _orvandel_storage as native
from conftest import dec, enc, wrap_id

MAX_DOC = 16 * 1024 * 1024


def padded(size, **fields):
    """A document of exactly `size` BSON bytes: the fields, then a filler string."""
    doc = SON(fields)
    doc["pad"] = ""
    base = len(bson.encode(doc))
    doc["pad"] = "x" * (size - base)
    data = bson.encode(doc)
    assert len(data) == size
    return doc, data


def raw_doc(*elements):
    """BSON bytes assembled by hand from (type byte, name, payload) triples."""
    body = b"".join(bytes([t]) + name.encode() + b"\x00" + payload for t, name, payload in elements)
    return struct.pack("<i", len(body) + 5) + body + b"\x00"


def int32(value):
    return struct.pack("<i", value)


def test_insert_returns_the_id_key_and_find_returns_the_stored_bytes(store):
    data = enc(SON([("_id", 5), ("a", "x")]))
    key = store.insert_one("db", "c", data)
    assert isinstance(key, bytes) and key
    assert store.find_by_id("db", "c", wrap_id(5)) == data
    assert store.scan_docs_after_id_key("db", "c") == [(key, data)]


def test_a_generated_id_is_an_objectid_stored_first(store):
    store.insert_one("db", "c", enc(SON([("a", 1), ("b", 2)])))
    (stored,) = store.scan_collection("db", "c")
    doc = dec(stored)
    assert list(doc) == ["_id", "a", "b"]
    assert isinstance(doc["_id"], ObjectId)
    assert store.find_by_id("db", "c", wrap_id(doc["_id"])) == stored


def test_the_id_is_moved_to_the_front(store):
    store.insert_one("db", "c", enc(SON([("a", 1), ("_id", "k"), ("b", 2)])))
    assert list(dec(store.find_by_id("db", "c", wrap_id("k")))) == ["_id", "a", "b"]


def test_only_the_declared_length_is_stored(store):
    data = enc({"_id": 1, "a": 2})
    store.insert_one("db", "c", data + b"trailing garbage")
    assert store.find_by_id("db", "c", wrap_id(1)) == data


def test_a_repeated_field_name_is_stored_re_encoded(store):
    data = raw_doc((0x10, "_id", int32(1)), (0x10, "a", int32(1)), (0x10, "a", int32(2)))
    store.insert_one("db", "c", data)
    stored = store.find_by_id("db", "c", wrap_id(1))
    assert stored == enc(SON([("_id", 1), ("a", 2)]))


@pytest.mark.parametrize("same", [1, 1.0, Int64(1), bson.decimal128.Decimal128("1.00")])
def test_numerically_equal_ids_name_one_document(store, same):
    store.insert_one("db", "c", enc({"_id": 1, "v": "one"}))
    assert dec(store.find_by_id("db", "c", wrap_id(same)))["v"] == "one"
    with pytest.raises(KeyError):
        store.insert_one("db", "c", enc({"_id": same}))


def test_a_duplicate_id_raises_key_error_and_keeps_the_first(store):
    store.insert_one("db", "c", enc({"_id": "a", "n": 1}))
    with pytest.raises(KeyError):
        store.insert_one("db", "c", enc({"_id": "a", "n": 2}))
    assert dec(store.find_by_id("db", "c", wrap_id("a")))["n"] == 1
    assert len(store.scan_collection("db", "c")) == 1


def test_the_size_limit_on_insert(store):
    _, exact = padded(MAX_DOC, _id=1)
    store.insert_one("db", "c", exact)
    _, over = padded(MAX_DOC + 1, _id=2)
    with pytest.raises(ValueError):
        store.insert_one("db", "c", over)
    assert store.find_by_id("db", "c", wrap_id(2)) is None


def test_a_generated_id_counts_toward_the_size_limit(store):
    _, data = padded(MAX_DOC - 10, a=1)  # + 17 bytes of _id
    with pytest.raises(ValueError):
        store.insert_one("db", "c", data)
    assert store.scan_collection("db", "c") == []


def test_the_size_limit_on_replace(store):
    store.insert_one("db", "c", enc({"_id": 1, "keep": True}))
    _, exact = padded(MAX_DOC, _id=1)
    assert store.replace_by_id("db", "c", wrap_id(1), exact) is True
    _, over = padded(MAX_DOC + 1, _id=1)
    with pytest.raises(ValueError):
        store.replace_by_id("db", "c", wrap_id(1), over)
    assert store.find_by_id("db", "c", wrap_id(1)) == exact


def test_replace_forces_the_requested_id(store):
    store.insert_one("db", "c", enc({"_id": 1, "a": 1}))
    assert store.replace_by_id("db", "c", wrap_id(1), enc(SON([("b", 2), ("_id", 99)]))) is True
    assert store.find_by_id("db", "c", wrap_id(1)) == enc(SON([("_id", 1), ("b", 2)]))
    assert store.find_by_id("db", "c", wrap_id(99)) is None
    assert store.replace_by_id("db", "c", wrap_id(1), enc({"c": 3})) is True
    assert dec(store.find_by_id("db", "c", wrap_id(1))) == {"_id": 1, "c": 3}


def test_delete_removes_the_document(store):
    store.insert_one("db", "c", enc({"_id": 1}))
    store.insert_one("db", "c", enc({"_id": 2}))
    assert store.delete_by_id("db", "c", wrap_id(1)) is True
    assert store.delete_by_id("db", "c", wrap_id(1)) is False
    assert [dec(d)["_id"] for d in store.scan_collection("db", "c")] == [2]
    store.insert_one("db", "c", enc({"_id": 1}))  # the id is free again
    assert [dec(d)["_id"] for d in store.scan_collection("db", "c")] == [2, 1]


@pytest.mark.parametrize("coll", ["c", "missing"])
def test_absent_documents_and_collections(store, coll):
    store.insert_one("db", "c", enc({"_id": 1}))
    assert store.find_by_id("db", coll, wrap_id(2)) is None
    assert store.replace_by_id("db", coll, wrap_id(2), enc({"a": 1})) is False
    assert store.delete_by_id("db", coll, wrap_id(2)) is False
    assert store.find_by_id("db", coll, wrap_id(2)) is None


def test_saturated_ids_are_compared_exactly(store):
    store.insert_one("db", "c", enc({"_id": 1e200, "v": 1}))
    assert store.find_by_id("db", "c", wrap_id(1e201)) is None
    assert store.replace_by_id("db", "c", wrap_id(1e201), enc({})) is False
    assert store.delete_by_id("db", "c", wrap_id(1e201)) is False
    assert dec(store.find_by_id("db", "c", wrap_id(1e200)))["v"] == 1


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.insert_one("db", "c", b"\x05\x00\x00"),
        lambda s: s.find_by_id("db", "c", enc({"x": 1})),
        lambda s: s.replace_by_id("db", "c", wrap_id(1), b"junk"),
        lambda s: s.delete_by_id("db", "c", b""),
    ],
)
def test_malformed_arguments_raise_value_error(store, call):
    store.insert_one("db", "c", enc({"_id": 1}))
    with pytest.raises(ValueError):
        call(store)
    assert store.scan_collection("db", "c") == [enc({"_id": 1})]


@pytest.mark.parametrize(
    "wrapper",
    [
        raw_doc((0x10, "v", int32(7))),
        raw_doc((0x12, "v", struct.pack("<q", 7))),
        raw_doc((0x10, "v", int32(7))) + b"after the declared length",
        raw_doc((0x10, "v", int32(7)), (0x10, "w", int32(1))),
        raw_doc((0x10, "w", int32(1)), (0x10, "v", int32(7))),
        raw_doc((0x10, "v", int32(1)), (0x10, "v", int32(7))),
        raw_doc((0x01, "v", struct.pack("<d", 7.0))),
    ],
)
def test_id_wrapper_shapes_name_the_document(store, wrapper):
    store.insert_one("db", "c", enc({"_id": 7, "a": 1}))
    store.insert_one("db", "c", enc({"_id": 1, "a": 2}))
    assert store.find_by_id("db", "c", wrapper) == enc({"_id": 7, "a": 1})


@pytest.mark.parametrize(
    "wrapper, message",
    [
        (raw_doc((0x10, "w", int32(7))), "id wrapper document missing key 'v'"),
        (raw_doc((0x10, "vv", int32(7))), "id wrapper document missing key 'v'"),
        (raw_doc((0x10, "v", int32(7)))[:-1], "invalid BSON document: "),
        (struct.pack("<i", 13) + raw_doc((0x10, "v", int32(7)))[4:] + b"\x00", "invalid BSON document: "),
        (raw_doc((0x12, "v", int32(7))), "invalid BSON document: "),
        (raw_doc((0x10, "v", int32(7)))[:-1] + b"\x01", "invalid BSON document: "),
    ],
)
def test_malformed_id_wrappers_name_their_fault(store, wrapper, message):
    store.insert_one("db", "c", enc({"_id": 7}))
    with pytest.raises(ValueError) as raised:
        store.find_by_id("db", "c", wrapper)
    assert str(raised.value).startswith(message)


def test_arguments_by_keyword(store):
    store.insert_one(db="db", coll="c", doc_bytes=enc({"_id": 1}))
    assert store.replace_by_id("db", "c", new_doc_bytes=enc({"a": 1}), id_bytes=wrap_id(1))
    assert dec(store.find_by_id(coll="c", db="db", id_bytes=wrap_id(1))) == {"_id": 1, "a": 1}
    assert store.delete_by_id("db", "c", id_bytes=wrap_id(1)) is True


def test_docstrings_carry_the_signatures():
    assert native.NativeStorage.insert_one.__text_signature__ == "($self, db, coll, doc_bytes)"
    assert native.NativeStorage.insert_one.__doc__.startswith("Insert one BSON-encoded document")
    assert native.NativeStorage.find_by_id.__text_signature__ == "($self, db, coll, id_bytes)"
    assert native.NativeStorage.replace_by_id.__text_signature__ == (
        "($self, db, coll, id_bytes, new_doc_bytes)")
    assert native.NativeStorage.delete_by_id.__text_signature__ == "($self, db, coll, id_bytes)"


needs_oplog_methods = pytest.mark.skipif(
    not all(hasattr(native.NativeStorage, m)
            for m in ("read_oplog", "read_preimage", "set_collection_options")),
    reason="the oplog reading methods are not registered in this build",
)


def oplog(store):
    return [(seq, dec(entry)) for seq, entry in store.read_oplog(0, 1000)]


@needs_oplog_methods
def test_pre_images_are_kept_when_the_collection_asks(store):
    store.set_collection_options("db", "c", enc({"changeStreamPreAndPostImages": {"enabled": True}}))
    store.insert_one("db", "c", enc({"_id": 1, "a": 1}))
    store.replace_by_id("db", "c", wrap_id(1), enc({"a": 2}))
    store.delete_by_id("db", "c", wrap_id(1))
    entries = oplog(store)
    assert [e["op"] for _, e in entries] == ["i", "u", "d"]
    assert store.read_preimage(entries[0][0]) is None
    assert dec(store.read_preimage(entries[1][0])) == {"_id": 1, "a": 1}
    assert dec(store.read_preimage(entries[2][0])) == {"_id": 1, "a": 2}


@needs_oplog_methods
def test_no_pre_images_by_default_and_none_with_the_oplog_off(store):
    store.insert_one("db", "c", enc({"_id": 1, "a": 1}))
    store.replace_by_id("db", "c", wrap_id(1), enc({"a": 2}))
    (_, first), (seq, _) = oplog(store)
    assert first["o"] == {"_id": 1, "a": 1}
    assert store.read_preimage(seq) is None
    store.set_enable_oplog(False)
    store.insert_one("db", "c", enc({"_id": 2}))
    store.delete_by_id("db", "c", wrap_id(1))
    assert len(oplog(store)) == 2
