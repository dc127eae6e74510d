"""Dropping collections and databases, renaming collections."""
import subprocess

import _orvandel_storage as native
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


def test_a_renamed_capped_collection_stays_capped_with_its_limits(store):
    store.create_collection("d", "s")
    store.set_collection_options("d", "s", enc({"capped": True, "size": 4096, "max": 2}))
    store.insert("d", "s", [enc({"_id": i}) for i in range(3)])
    uuid = store.collection_uuid("d", "s")
    assert store.rename_collection("d", "s", "e", "t", False) == (True, None)
    assert dec(store.get_collection_options("e", "t")) == {"capped": True, "size": 4096, "max": 2}
    assert store.collection_is_capped("e", "t") is True
    store.insert("e", "t", [enc({"_id": 9})])
    assert scanned(store, "e", "t") == [{"_id": 2}, {"_id": 9}]
    assert store.collection_uuid("e", "t") != uuid


DOTTED = "x.y"


@pytest.mark.parametrize(
    "method, args",
    [
        ("insert_one", (DOTTED, "c", enc({"_id": 1}))),
        ("insert", (DOTTED, "c", [enc({"_id": 1})])),
        ("replace_by_id", (DOTTED, "c", wrap_id(1), enc({"a": 1}))),
        ("delete_by_id", (DOTTED, "c", wrap_id(1))),
        ("update_matching", (DOTTED, "c", enc({}), enc({"$set": {"a": 1}}), True, True)),
        ("delete_matching", (DOTTED, "c", enc({}), 0)),
        ("create_index", (DOTTED, "c", "a_1", enc({"a": 1}), enc({}))),
        ("drop_index", (DOTTED, "c", "a_1")),
        ("drop_all_indexes", (DOTTED, "c")),
        ("prune_ttl", (DOTTED, "c", 0)),
        ("create_collection", (DOTTED, "c")),
        ("drop_collection", (DOTTED, "c")),
        ("rename_collection", (DOTTED, "c", "d", "c", False)),
        ("rename_collection", ("d", "c", DOTTED, "c", True)),
        ("set_collection_options", (DOTTED, "c", enc({"capped": True}))),
        ("collection_uuid", (DOTTED, "c")),
        ("add_user", (DOTTED, "u", enc({"user": "u"}), False)),
        ("drop_user", (DOTTED, "u")),
        ("add_role", (DOTTED, "r", enc({"role": "r"}), False)),
        ("drop_role", (DOTTED, "r")),
        ("set_profile", (DOTTED, 1, 100, 1.0)),
        ("ensure_profile_collection", (DOTTED,)),
    ],
)
def test_methods_that_create_or_write_refuse_a_database_name_with_a_dot(store, method, args):
    fill(store, "d", "c", [1])
    before = store.list_databases()
    with pytest.raises(ValueError) as info:
        getattr(store, method)(*args)
    assert str(info.value) == "database name must not contain '.': x.y"
    assert store.list_databases() == before
    assert scanned(store, "d", "c") == [{"_id": 1, "a": 10}]


@pytest.mark.parametrize(
    "method, args, answer",
    [
        ("find_by_id", (DOTTED, "c", wrap_id(1)), None),
        ("scan_collection", (DOTTED, "c"), []),
        ("scan_docs_after_id_key", (DOTTED, "c"), []),
        ("find_matching", (DOTTED, "c", enc({})), []),
        ("find_matching_with", (DOTTED, "c", enc({}), enc({"a": 1})), []),
        ("count_matching", (DOTTED, "c", enc({})), 0),
        ("list_indexes", (DOTTED, "c"), []),
        ("index_sizes", (DOTTED, "c"), enc({})),
        ("collection_exists", (DOTTED, "c"), False),
        ("collection_is_capped", (DOTTED, "c"), False),
        ("get_collection_options", (DOTTED, "c"), enc({})),
        ("collection_data_size", (DOTTED, "c"), 0),
        ("list_collections", (DOTTED,), []),
        ("get_user", (DOTTED, "u"), None),
        ("get_role", (DOTTED, "r"), None),
        ("drop_database", (DOTTED,), None),
    ],
)
def test_reads_listings_and_drop_database_take_a_database_name_with_a_dot(
        store, method, args, answer):
    assert getattr(store, method)(*args) == answer


def doc_shard_table(db, coll):
    """The document shard table of a collection: FNV-1a of db, NUL, coll."""
    h = 0xCBF29CE484222325
    for byte in db.encode() + b"\0" + coll.encode():
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"table:orvandel_documents_sh{h & 15}"


def copy_database_rows(home, src_db, dst_db, coll):
    """Copies every row of src_db.coll under dst_db with the `wt` tool, as
    a home written before database names with a dot were refused holds them."""
    old, new = (f"{db}\0".encode().hex() for db in (src_db, dst_db))
    tables = [(t, t) for t in ("table:orvandel_collections", "table:orvandel_natural_seq")]
    tables.append((doc_shard_table(src_db, coll), doc_shard_table(dst_db, coll)))
    wt = ["wt", "-C", "log=(enabled=true,file_max=100KB)", "-h", home]
    for source, target in tables:
        dump = subprocess.run(wt + ["dump", "-x", source], check=True,
                              capture_output=True, text=True).stdout.splitlines()
        data = dump.index("Data")
        lines = [target if line == source else line for line in dump[:data + 1]]
        for key, value in zip(dump[data + 1::2], dump[data + 2::2]):
            if key.startswith(old):
                lines += [new + key[len(old):], value]
        subprocess.run(wt + ["load", "-f", "/dev/stdin"], check=True,
                       input="\n".join(lines) + "\n", capture_output=True, text=True)


def test_a_home_holding_a_database_name_with_a_dot_can_be_read_and_cleaned(home):
    store = native.NativeStorage(home)
    store.insert("xqy", "c", [enc({"_id": i, "a": 10 * i}) for i in (1, 2)])
    del store
    copy_database_rows(home, "xqy", DOTTED, "c")
    store = native.NativeStorage(home)
    assert DOTTED in store.list_databases()
    assert store.list_collections(DOTTED) == ["c"]
    assert scanned(store, DOTTED, "c") == [{"_id": 1, "a": 10}, {"_id": 2, "a": 20}]
    assert [dec(d) for d in store.find_matching(DOTTED, "c", enc({"a": 20}))] == [
        {"_id": 2, "a": 20}]
    with pytest.raises(ValueError):
        store.insert_one(DOTTED, "c", enc({"_id": 3}))
    store.drop_database(DOTTED)
    assert DOTTED not in store.list_databases()
    assert store.scan_collection(DOTTED, "c") == []
    assert scanned(store, "xqy", "c") == [{"_id": 1, "a": 10}, {"_id": 2, "a": 20}]
