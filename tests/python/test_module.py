"""The module surface: names, docstrings, the class and the exception."""
import importlib
import os
import subprocess
import threading
import time

import bson
import pytest

import _orvandel_storage as native
from conftest import run_python


def test_module_names_and_doc():
    assert native.__doc__ == (
        "Native storage layer for OrvandelDB (Phase 4): WiredTiger-backed collections / "
        "documents / indexes / oplog, behind the BSON byte seam."
    )
    assert native.__all__ == ["__doc__", "NativeStorage", "EngineFallback"]
    assert importlib.import_module("_orvandel_storage") is native
    public = {name for name in dir(native) if not name.startswith("__")}
    assert public == {"NativeStorage", "EngineFallback"}


def test_the_shared_object_exports_only_its_init_function():
    # Any other symbol could bind to a same-named one of another extension
    # module in the process.
    listed = subprocess.run(["nm", "-D", "--defined-only", native.__file__],
                            capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listed.splitlines()] == ["PyInit__orvandel_storage"]


def test_engine_fallback_type():
    assert issubclass(native.EngineFallback, Exception)
    assert native.EngineFallback.__module__ == "_orvandel_storage"
    assert native.EngineFallback.__name__ == "EngineFallback"


def test_class_surface():
    cls = native.NativeStorage
    assert cls.__name__ == "NativeStorage"
    assert cls.__doc__ == "A WiredTiger-backed OrvandelDB storage handle (the Native `Storage`)."
    assert cls.__text_signature__ == "(home)"
    assert cls.open_with_config.__doc__ == "Open with an explicit WiredTiger config string."
    assert cls.open_with_config.__text_signature__ == "(home, config)"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


# The class's methods in their order: the table they come from must drop
# none, add none and keep the order.
CLASS_METHODS = [
    "open_with_config", "set_enable_oplog", "set_oplog_retention_seconds",
    "set_oplog_max_entries", "insert_one", "insert", "find_by_id", "scan_collection",
    "replace_by_id", "delete_by_id", "find_matching", "find_matching_with", "explain_plan",
    "count_matching", "update_matching", "delete_matching", "create_index", "list_indexes",
    "drop_index", "drop_all_indexes", "prune_ttl", "prune_ttl_all_collections",
    "collection_exists", "create_collection", "drop_collection", "drop_database",
    "rename_collection", "list_collections", "list_databases", "get_collection_options",
    "set_collection_options", "collection_is_capped", "collection_data_size", "index_sizes",
    "scan_docs_after_id_key", "collection_uuid", "current_cluster_time", "read_oplog",
    "oplog_floor_seq", "oplog_tail_seq", "wait_for_oplog", "notify_oplog_waiters",
    "read_preimage", "prune_oplog", "emit_noop_heartbeat", "find_seq_for_ts", "add_user",
    "get_user", "drop_user", "list_users", "add_role", "get_role", "drop_role", "list_roles",
    "get_profile", "set_profile", "ensure_profile_collection",
]

# Methods whose docstring is their signature alone.
SIGNATURE_ONLY = {
    "set_enable_oplog", "set_oplog_retention_seconds", "set_oplog_max_entries", "drop_index",
    "drop_all_indexes", "collection_exists", "create_collection", "drop_collection",
    "drop_database", "list_collections", "list_databases", "collection_is_capped",
    "collection_data_size", "oplog_floor_seq", "oplog_tail_seq", "drop_user", "add_role",
    "get_role", "drop_role", "list_roles",
}


def test_class_methods_in_order_each_with_its_docstring():
    cls = native.NativeStorage
    defined = [name for name in vars(cls) if not name.startswith("__")]
    assert defined == CLASS_METHODS
    for name in CLASS_METHODS:
        method = getattr(cls, name)
        # The signature line of the docstring becomes __text_signature__.
        first = "(home" if name == "open_with_config" else "($self"
        assert method.__text_signature__.startswith(first), name
        assert bool(method.__doc__) == (name not in SIGNATURE_ONLY), name


def test_instances_have_no_dict_or_weakref(store):
    import weakref

    with pytest.raises(AttributeError):
        store.__dict__
    with pytest.raises(TypeError):
        weakref.ref(store)


INTERIOR_NUL = "WiredTiger error 22: argument contains an interior NUL byte"


@pytest.mark.parametrize(
    "opener, args, kwargs, exc, message",
    [
        ("new", (), {}, TypeError,
         "NativeStorage.__new__() missing 1 required positional argument: 'home'"),
        ("new", (1,), {}, TypeError, "argument 'home': 'int' object cannot be converted to 'str'"),
        ("new", ("a", "b"), {}, TypeError,
         "NativeStorage.__new__() takes 1 positional arguments but 2 were given"),
        ("new", (), {"homes": "x"}, TypeError,
         "NativeStorage.__new__() got an unexpected keyword argument 'homes'"),
        ("new", ("a",), {"home": "b"}, TypeError,
         "NativeStorage.__new__() got multiple values for argument 'home'"),
        # A NUL byte inside the home is WiredTiger's argument error, found
        # before the directory is looked at: the text before it ("." here)
        # names an existing directory, which nothing is written into.
        ("new", (".\0x",), {}, ValueError, INTERIOR_NUL),
        ("new", ("missing\0x",), {}, ValueError, INTERIOR_NUL),
        ("open_with_config", (".\0x", "create"), {}, ValueError, INTERIOR_NUL),
        ("open_with_config", (".\0x", "create\0x"), {}, ValueError, INTERIOR_NUL),
        ("open_with_config", (".", "create\0x"), {}, ValueError, INTERIOR_NUL),
    ],
)
def test_constructor_argument_errors(tmp_path, monkeypatch, opener, args, kwargs, exc, message):
    monkeypatch.chdir(tmp_path)
    open_home = native.NativeStorage if opener == "new" else native.NativeStorage.open_with_config
    with pytest.raises(exc) as info:
        open_home(*args, **kwargs)
    assert str(info.value) == message
    assert list(tmp_path.iterdir()) == []


def test_open_with_config_and_reopen(home):
    store = native.NativeStorage.open_with_config(home, "create")
    del store
    # Release closed the home: it opens again at once.
    again = native.NativeStorage(home=home)
    assert again is not None


@pytest.mark.parametrize("config", ["create", "create,statistics=(none)"])
def test_a_configuration_without_statistics_works_and_prints_nothing(home, config):
    # The handle cannot watch the cache there; WiredTiger says nothing of it.
    out, err, code = run_python(f"""
        import bson, _orvandel_storage as native
        store = native.NativeStorage.open_with_config({home!r}, {config!r})
        store.insert_one("db", "c", bson.encode({{"_id": 1}}))
        assert store.find_by_id("db", "c", bson.encode({{"v": 1}})) is not None
        del store
        print("done")
    """)
    assert (out, err, code) == ("done\n", "", 0)


def test_open_failure_is_value_error(home):
    with pytest.raises(ValueError) as info:
        native.NativeStorage.open_with_config(home, "create,no_such_setting=1")
    assert str(info.value).startswith("WiredTiger error ")


@pytest.fixture
def not_directories(tmp_path):
    a_file = tmp_path / "a-file"
    a_file.write_bytes(b"x")
    dangling = tmp_path / "dangling"
    dangling.symlink_to(tmp_path / "gone")
    return ["", str(tmp_path / "missing"), str(tmp_path / "missing" / "deeper"), str(a_file),
            str(a_file) + "/", str(dangling)]


@pytest.mark.parametrize("opener", ["new", "open_with_config"])
def test_a_home_must_be_an_existing_directory(not_directories, tmp_path, monkeypatch, opener):
    monkeypatch.chdir(tmp_path)  # "" would be taken for the working directory
    for path in not_directories:
        with pytest.raises(ValueError) as info:
            if opener == "new":
                native.NativeStorage(path)
            else:
                native.NativeStorage.open_with_config(path, "create,in_memory=true")
        assert str(info.value) == "home is not an existing directory: " + path
    # Nothing was written into the working directory.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a-file", "dangling"]


BUSY = "WiredTiger error 16: Device or resource busy"


@pytest.mark.parametrize("spelling", ["same", "relative", "trailing slash", "dot segments",
                                      "symlink"])
def test_a_home_is_open_once_in_a_process_whatever_its_spelling(home, tmp_path, monkeypatch,
                                                                 spelling):
    link = tmp_path / "link"
    link.symlink_to(home)
    parent, name = os.path.split(home)
    monkeypatch.chdir(parent)
    other = {
        "same": home,
        "relative": name,
        "trailing slash": home + "/",
        "dot segments": os.path.join(parent, ".", name, "..", name),
        "symlink": str(link),
    }[spelling]
    first = native.NativeStorage(home)
    for opener in (native.NativeStorage, lambda h: native.NativeStorage.open_with_config(h, "create")):
        with pytest.raises(ValueError) as info:
            opener(other)
        assert str(info.value) == BUSY
    first.insert_one("db", "c", bson.encode({"_id": 1}))
    del first
    # Released, the home opens under the other spelling, with its data.
    second = native.NativeStorage(other)
    assert second.count_matching("db", "c", bson.encode({})) == 1
    with pytest.raises(ValueError) as info:
        native.NativeStorage(home)
    assert str(info.value) == BUSY


def test_wrong_instance_type_for_method():
    method = native.NativeStorage.__dict__.get("oplog_tail_seq")
    if method is None:
        pytest.skip("oplog methods not registered")
    with pytest.raises(TypeError):
        method(object())
