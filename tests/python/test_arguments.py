"""Argument sorting and conversion errors, seen through registered methods."""
import bson
import pytest


class RaisingIndex:
    def __index__(self):
        raise TypeError("no \0 here")


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s.scan_collection("d"), TypeError,
         "NativeStorage.scan_collection() missing 1 required positional argument: 'coll'"),
        (lambda s: s.scan_collection(), TypeError,
         "NativeStorage.scan_collection() missing 2 required positional arguments: 'db' and 'coll'"),
        (lambda s: s.scan_collection("d", "c", "x"), TypeError,
         "NativeStorage.scan_collection() takes 2 positional arguments but 3 were given"),
        (lambda s: s.scan_docs_after_id_key("d", "c", None, 1), TypeError,
         "NativeStorage.scan_docs_after_id_key() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda s: s.scan_collection("d", coll="c", x=1), TypeError,
         "NativeStorage.scan_collection() got an unexpected keyword argument 'x'"),
        (lambda s: s.scan_collection("d", db="c"), TypeError,
         "NativeStorage.scan_collection() got multiple values for argument 'db'"),
        (lambda s: s.scan_collection(b"d", "c"), TypeError,
         "argument 'db': 'bytes' object cannot be converted to 'str'"),
        (lambda s: s.scan_docs_after_id_key("d", "c", "after"), TypeError,
         "argument 'after': 'str' object cannot be converted to 'bytes'"),
        (lambda s: s.scan_docs_after_id_key("d", "c", bytearray(b"x")), TypeError,
         "argument 'after': 'bytearray' object cannot be converted to 'bytes'"),
        (lambda s: s.set_enable_oplog(1), TypeError,
         "argument 'on': 'int' object cannot be converted to 'bool'"),
        (lambda s: s.insert("d", "c", [], ordered=None), TypeError,
         "argument 'ordered': 'NoneType' object cannot be converted to 'bool'"),
        (lambda s: s.find_matching("d", "c", "{}"), TypeError,
         "argument 'filter_bytes': 'str' object cannot be converted to 'bytes'"),
        # A caller's text with a NUL byte is echoed with the byte as \0,
        # never raw (nor cut short there).
        (lambda s: s.insert_one("a.x\0y", "c", bson.encode({})), ValueError,
         "database name must not contain '.': a.x\\0y"),
        (lambda s: s.scan_collection("d", "c", **{"x\0y": 1}), TypeError,
         "NativeStorage.scan_collection() got an unexpected keyword argument 'x\\0y'"),
        (lambda s: s.delete_matching("d", "c", bson.encode({}), RaisingIndex()), TypeError,
         "argument 'limit': no \\0 here"),
        (lambda s: s.create_index("d", "c", "a", bson.encode({"a": "x\0y"}), bson.encode({})),
         ValueError,
         'x\\0y indexes (field "a") are not supported by the Native storage engine yet'),
    ],
)
def test_argument_errors(store, call, exc, message):
    with pytest.raises(exc) as info:
        call(store)
    assert str(info.value) == message


def test_missing_three_names_are_listed_with_and(store):
    # Three or more names: "'a', 'b', and 'c'".
    method = getattr(store, "replace_by_id", None)
    if method is None:
        pytest.skip("replace_by_id not registered yet")
    with pytest.raises(TypeError) as info:
        method("d")
    assert str(info.value).endswith("'coll', 'id_bytes', and 'new_doc_bytes'")


def test_optional_argument_accepts_none_and_keyword(store):
    assert store.scan_docs_after_id_key("d", "c") == []
    assert store.scan_docs_after_id_key("d", "c", None) == []
    assert store.scan_docs_after_id_key(db="d", coll="c", after=b"\x10") == []


def test_setter_accepts_bools_only(store):
    store.set_enable_oplog(False)
    store.set_enable_oplog(on=True)
