"""The stored form of a document, whichever method writes it.

A document whose bytes the decoder has to normalise (a repeated name at any
depth, array keys other than "0", "1", ..., regular-expression options out of
order) is stored and logged as the encoding of what was decoded, so that the
raw matcher, the decoded document, the index keys and the oplog read one and
the same document.
"""
import struct

import bson
import pytest
from bson.code import Code
from bson.codec_options import CodecOptions
from bson.raw_bson import RawBSONDocument
from bson.regex import Regex
from bson.son import SON

from conftest import enc, wrap_id

DB = "db"


# --- hand-made BSON -----------------------------------------------------------


def element(type_byte, name, payload):
    return bytes([type_byte]) + name.encode() + b"\x00" + payload


def document(*elements):
    body = b"".join(elements)
    return struct.pack("<i", len(body) + 5) + body + b"\x00"


def i32(name, value):
    return element(0x10, name, struct.pack("<i", value))


def string(name, text):
    data = text.encode()
    return element(0x02, name, struct.pack("<i", len(data) + 1) + data + b"\x00")


def embedded(name, *elements):
    return element(0x03, name, document(*elements))


def array(name, *elements):
    """An array whose element names are given as they stand."""
    return element(0x04, name, document(*elements))


def regex(name, pattern, options):
    return element(0x0B, name, pattern.encode() + b"\x00" + options.encode() + b"\x00")


def code_with_scope(name, code, *scope):
    text = code.encode()
    body = struct.pack("<i", len(text) + 1) + text + b"\x00" + document(*scope)
    return element(0x0F, name, struct.pack("<i", len(body) + 4) + body)


# --- the table ----------------------------------------------------------------


class Case:
    """Bytes the decoder normalises, the document they decode to, an index
    over the normalised field and probes that must find the document exactly
    when it holds what they ask for."""

    def __init__(self, name, given, canonical, index_key, probes):
        self.name = name
        self.given = given
        self.canonical = enc(SON(canonical))
        self.id = canonical[0][1]
        self.index_key = index_key
        self.probes = probes  # (filter, whether the canonical document matches)

    def __repr__(self):
        return self.name


CASES = [
    Case("repeated name at the top level",
         document(i32("_id", 1), i32("a", 1), i32("a", 2)),
         [("_id", 1), ("a", 2)],
         {"a": 1}, [({"a": 1}, False), ({"a": 2}, True)]),
    Case("repeated name in an embedded document",
         document(i32("_id", 2), embedded("x", i32("p", 1), i32("p", 2))),
         [("_id", 2), ("x", {"p": 2})],
         {"x.p": 1}, [({"x.p": 1}, False), ({"x.p": 2}, True), ({"x": {"p": 2}}, True)]),
    Case("repeated name in a document inside an array",
         document(i32("_id", 3), array("arr", embedded("0", i32("q", 1), i32("q", 2)),
                                       embedded("1", i32("q", 3)))),
         [("_id", 3), ("arr", [{"q": 2}, {"q": 3}])],
         {"arr.q": 1}, [({"arr.q": 1}, False), ({"arr.q": 2}, True), ({"arr.0.q": 2}, True)]),
    Case("repeated name in a code scope",
         document(i32("_id", 4), code_with_scope("c", "f()", i32("s", 1), i32("s", 2)),
                  string("k", "v")),
         [("_id", 4), ("c", Code("f()", {"s": 2})), ("k", "v")],
         {"k": 1}, [({"k": "v", "c.s": 2}, False), ({"k": "v", "c": {"$type": "javascriptWithScope"}}, True)]),
    Case('array keys "1", "0"',
         document(i32("_id", 5), array("t", string("1", "a"), string("0", "b"))),
         [("_id", 5), ("t", ["a", "b"])],
         {"t": 1}, [({"t": "a"}, True), ({"t.0": "a"}, True), ({"t.0": "b"}, False),
                    ({"t.1": "b"}, True), ({"t": ["a", "b"]}, True), ({"t": ["b", "a"]}, False)]),
    Case('array keys "a", "b"',
         document(i32("_id", 6), array("t", string("a", "x"), string("b", "y"))),
         [("_id", 6), ("t", ["x", "y"])],
         {"t": 1}, [({"t": "x"}, True), ({"t.0": "x"}, True), ({"t.a": "x"}, False)]),
    Case('regular-expression options "mi"',
         document(i32("_id", 7), regex("r", "^x", "mi"), i32("n", 7)),
         [("_id", 7), ("r", Regex("^x", "im")), ("n", 7)],
         {"n": 1}, [({"n": 7, "r": {"$type": "regex"}}, True)]),
    Case("repeated _id",
         document(i32("_id", 8), i32("a", 1), i32("_id", 9)),
         [("_id", 9), ("a", 1)],
         {"a": 1}, [({"_id": 8}, False), ({"_id": 9}, True), ({"a": 1}, True)]),
]


# --- the writing methods ------------------------------------------------------


def placeholder(store, coll, case):
    """The document an update finds and replaces."""
    store.insert_one(DB, coll, enc(SON([("_id", case.id), ("tag", "old")])))


def by_batch_insert(store, coll, case):
    assert store.insert(DB, coll, [case.given]) == (1, [])


def by_insert_one(store, coll, case):
    store.insert_one(DB, coll, case.given)


def by_upsert(store, coll, case):
    result = bson.decode(store.update_matching(DB, coll, enc({"_id": case.id}), case.given, False, True))
    assert result["upserted_id"] == case.id


def by_update_of_a_filter(store, coll, case):
    placeholder(store, coll, case)
    result = bson.decode(store.update_matching(DB, coll, enc({"tag": "old"}), case.given, False, False))
    assert result["modified"] == 1


def by_update_of_an_id(store, coll, case):
    placeholder(store, coll, case)
    result = bson.decode(store.update_matching(DB, coll, enc({"_id": case.id}), case.given, False, False))
    assert result["modified"] == 1


def by_replace_by_id(store, coll, case):
    placeholder(store, coll, case)
    assert store.replace_by_id(DB, coll, wrap_id(case.id), case.given)


METHODS = [by_batch_insert, by_insert_one, by_upsert, by_update_of_a_filter, by_update_of_an_id,
           by_replace_by_id]


def last_entry_o(store):
    (_, entry), = store.read_oplog(store.oplog_tail_seq(), 1)
    raw = bson.decode(entry, CodecOptions(document_class=RawBSONDocument))
    return raw["o"].raw


# Each case in a collection of its own, one home per method.
@pytest.mark.parametrize("write", METHODS, ids=lambda method: method.__name__)
def test_every_route_reads_the_canonical_document(store, write):
    for number, case in enumerate(CASES):
        coll = f"c{number}"
        index_name = "by_" + "_".join(case.index_key)
        store.create_index(DB, coll, index_name, enc(case.index_key), enc({}))
        write(store, coll, case)

        assert [doc for _, doc in store.scan_docs_after_id_key(DB, coll)] == [case.canonical], case
        assert store.scan_collection(DB, coll) == [case.canonical], case
        assert store.find_by_id(DB, coll, wrap_id(case.id)) == case.canonical, case
        assert last_entry_o(store) == case.canonical, case
        for probe, matches in case.probes:
            expected = [case.canonical] if matches else []
            for hint in (None, index_name, "$natural"):
                found = store.find_matching_with(DB, coll, enc(probe), None, hint)
                assert found == expected, (case, probe, hint)


# The field order of the logged document: the row always has `_id` first;
# insert_one's "i" entry keeps the caller's order (a generated `_id` last),
# the batch insert's the stored bytes. The documents are made by hand, as
# bson.encode would put `_id` first itself. A repeated name is normalised in
# the entry as in the row.
@pytest.mark.parametrize("write, given, logged_names", [
    (by_insert_one, document(i32("a", 1), string("_id", "x")), ["a", "_id"]),
    (by_insert_one, document(i32("a", 1), i32("b", 2)), ["a", "b", "_id"]),
    (by_insert_one, document(i32("a", 1), string("_id", "x"), i32("a", 2)), ["a", "_id"]),
    (by_batch_insert, document(i32("a", 1), string("_id", "x")), ["_id", "a"]),
], ids=["insert_one, _id second", "insert_one, _id generated", "insert_one, a repeated",
        "insert, _id second"])
def test_logged_field_order(store, write, given, logged_names):
    case = Case("order", given, [("_id", None)], {}, [])
    write(store, "c", case)
    (stored,) = store.scan_collection(DB, "c")
    logged = bson.decode(last_entry_o(store), CodecOptions(document_class=SON))
    assert list(logged) == logged_names
    assert bson.decode(stored, CodecOptions(document_class=SON)) == SON(
        [("_id", logged["_id"])] + [(k, v) for k, v in logged.items() if k != "_id"])
