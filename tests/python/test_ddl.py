"""Dropping collections and databases, renaming collections."""
import pytest

from conftest import dec, enc, wrap_id


def commands_after(store, seq):
    """The entries appended after `seq`, decoded."""
    return [dec(entry) for _, entry in store.read_oplog(seq + 1, 1000)]


def uuid_bytes(value):
    """The 16 bytes of a decoded subtype-4 binary (a uuid.UUID or Binary)."""
    return value.bytes if hasattr(value, "bytes") else bytes(value)


def fill(store, db, coll, ids):
    for i in ids:
        store.insert_one(db, coll, enc({"_id": i, "a": 10 * i}))
    assert store.create_index(db, coll, "a_1", enc({"a": 1}), enc({})) is True


def scanned(store, db, coll):
    return [dec(d) for d in store.scan_collection(db, coll)]


def test_drop_collection_removes_it_and_answers_whether_it_existed(store):
    fill(store, "d", "x", [1, 2])
    fill(store, "d", "xy", [3])
    uuid = store.collection_uuid("d", "x")
    seq = store.oplog_tail_seq()
    assert store.drop_collection("d", "x") is True
    assert store.collection_exists("d", "x") is False
    assert store.scan_collection("d", "x") == []
    assert store.list_indexes("d", "x") == []
    assert store.find_matching("d", "x", enc({"a": 10})) == []
    assert store.find_by_id("d", "x", wrap_id(1)) is None
    assert [dec(d) for d in store.find_matching("d", "xy", enc({"a": 30}))] == [{"_id": 3, "a": 30}]
    [entry] = commands_after(store, seq)
    assert (entry["op"], entry["ns"], entry["o"]) == ("c", "d.$cmd", {"drop": "x"})
    assert uuid_bytes(entry["ui"]) == uuid

    seq = store.oplog_tail_seq()
    assert store.drop_collection("d", "x") is False
    assert commands_after(store, seq) == []


def test_drop_database_leaves_other_databases(store):
    fill(store, "d", "b", [1])
    fill(store, "d", "a", [1])
    fill(store, "dd", "a", [2])
    seq = store.oplog_tail_seq()
    assert store.drop_database("d") is None
    assert store.list_collections("d") == []
    assert "d" not in store.list_databases()
    assert store.list_collections("dd") == ["a"]
    assert scanned(store, "dd", "a") == [{"_id": 2, "a": 20}]
    assert [e["o"] for e in commands_after(store, seq)] == [
        {"drop": "a"}, {"drop": "b"}, {"dropDatabase": 1}]


def test_rename_keeps_documents_and_indexes_under_the_new_name(store):
    fill(store, "d", "s", [3, 1, 2])
    before = scanned(store, "d", "s")
    assert store.rename_collection("d", "s", "e", "t", False) == (True, None)
    assert store.collection_exists("d", "s") is False
    assert store.list_collections("e") == ["t"]
    assert scanned(store, "e", "t") == before
    assert dec(store.find_by_id("e", "t", wrap_id(2))) == {"_id": 2, "a": 20}
    assert [dec(d) for d in store.find_matching("e", "t", enc({"a": 30}))] == [{"_id": 3, "a": 30}]
    assert [dec(i)["name"] for i in store.list_indexes("e", "t")] == ["_id_", "a_1"]
    store.insert_one("e", "t", enc({"_id": 4, "a": 30}))
    assert len(store.find_matching("e", "t", enc({"a": 30}))) == 2


@pytest.mark.parametrize(
    "src, dst, drop_target, expected",
    [
        ("s", "s", False, (True, None)),
        ("s", "s", True, (True, None)),
        ("nope", "nope", True, (False, "source namespace does not exist: d.nope")),
        ("nope", "t", True, (False, "source namespace does not exist: d.nope")),
        ("s", "t", False, (False, "target namespace exists: d.t")),
    ],
)
def test_rename_refusals_and_same_namespace_change_nothing(store, src, dst, drop_target, expected):
    fill(store, "d", "s", [1])
    fill(store, "d", "t", [2])
    seq = store.oplog_tail_seq()
    assert store.rename_collection("d", src, "d", dst, drop_target) == expected
    assert scanned(store, "d", "s") == [{"_id": 1, "a": 10}]
    assert scanned(store, "d", "t") == [{"_id": 2, "a": 20}]
    assert commands_after(store, seq) == []


def test_rename_with_drop_target_replaces_the_target(store):
    fill(store, "d", "s", [1])
    fill(store, "d", "t", [2])
    target_uuid = store.collection_uuid("d", "t")
    seq = store.oplog_tail_seq()
    assert store.rename_collection(
        src_db="d", src_coll="s", dst_db="d", dst_coll="t", drop_target=True) == (True, None)
    assert scanned(store, "d", "t") == [{"_id": 1, "a": 10}]
    drop, rename = commands_after(store, seq)
    assert drop["o"] == {"drop": "t"}
    assert rename["o"]["renameCollection"] == "d.s" and rename["o"]["to"] == "d.t"
    assert uuid_bytes(rename["o"]["dropTarget"]) == target_uuid


@pytest.mark.parametrize(
    "method, args, bad",
    [
        ("drop_collection", ("d", 1), "coll"),
        ("drop_database", (None,), "db"),
        ("rename_collection", ("d", "s", "d", "t", "yes"), "drop_target"),
        ("rename_collection", ("d", b"s", "d", "t", False), "src_coll"),
    ],
)
def test_argument_types_are_checked(store, method, args, bad):
    with pytest.raises(TypeError) as info:
        getattr(store, method)(*args)
    assert f"'{bad}'" in str(info.value)


def test_method_docstrings(store):
    assert type(store).rename_collection.__doc__ == (
        "Rename `src_db.src_coll` to `dst_db.dst_coll`. Returns `(ok, error_msg)`\n"
        "\u2014 `error_msg` is `None` on success.")
    assert type(store).rename_collection.__text_signature__ == (
        "($self, src_db, src_coll, dst_db, dst_coll, drop_target)")
    assert type(store).drop_database.__text_signature__ == "($self, db)"
    with pytest.raises(TypeError):
        store.drop_database()
