"""User and role methods: records stored byte for byte, replace semantics,
listing with its defaults, filters and pages, argument errors, persistence.
Each behaviour runs for users and for roles."""
import pytest

import _orvandel_storage as native
from conftest import enc


class Ops:
    def __init__(self, store, kind):
        self.add = getattr(store, f"add_{kind}")
        self.get = getattr(store, f"get_{kind}")
        self.drop = getattr(store, f"drop_{kind}")
        self.list = getattr(store, f"list_{kind}s")


@pytest.fixture(params=["user", "role"])
def kind(request):
    return request.param


@pytest.fixture
def ops(store, kind):
    return Ops(store, kind)


def test_add_without_and_with_replace(ops):
    first = enc({"user": "ann", "pwd": "hashed-1"})
    second = enc({"user": "ann", "pwd": "hashed-2"})
    assert ops.add("admin", "ann", first, False) is True
    assert ops.add("admin", "ann", second, False) is False
    assert ops.get("admin", "ann") == first
    assert ops.add("admin", "ann", second, True) is True
    assert ops.get("admin", "ann") == second


def test_missing_records(ops):
    assert ops.get("admin", "nobody") is None
    assert ops.drop("admin", "nobody") is False
    assert ops.add("admin", "ann", b"r", False) is True
    assert ops.get("other", "ann") is None
    assert ops.drop("admin", "ann") is True
    assert ops.drop("admin", "ann") is False
    assert ops.get("admin", "ann") is None


def test_records_are_opaque_bytes(ops):
    raw = b"\x00\xffnot bson\x00"
    assert ops.add("d", "n", raw, False) is True
    got = ops.get("d", "n")
    assert type(got) is bytes and got == raw
    assert ops.list("d") == [raw]


def test_empty_record_reads_as_absent(ops):
    assert ops.add("d", "empty", b"", False) is True
    assert ops.add("d", "full", b"x", False) is True
    assert ops.get("d", "empty") is None
    assert ops.list() == [b"x"]
    # Still a row: add without replace is refused, drop finds it.
    assert ops.add("d", "empty", b"y", False) is False
    assert ops.drop("d", "empty") is True


def test_listing_order_filter_and_pages(ops):
    for db, name in [("b", "x"), ("a", "z"), ("ab", "m"), ("a", "é"), ("a", "a"), ("a", "B")]:
        ops.add(db, name, f"{db}/{name}".encode(), False)
    everything = [b"a/B", b"a/a", b"a/z", "a/é".encode(), b"ab/m", b"b/x"]
    assert ops.list() == everything
    assert ops.list(None) == everything
    assert ops.list(db=None, skip=0, limit=100) == everything
    assert ops.list("a") == everything[:4]
    assert ops.list("ab") == [b"ab/m"]
    assert ops.list("missing") == []
    assert ops.list("a", 1, 2) == everything[1:3]
    assert ops.list(skip=4) == everything[4:]
    assert ops.list(limit=1) == everything[:1]
    assert ops.list(skip=2**64 - 1) == []


def test_skip_counts_empty_rows(ops):
    ops.add("d", "A", b"", False)
    ops.add("d", "B", b"b", False)
    ops.add("d", "C", b"c", False)
    assert ops.list("d", 0) == [b"b", b"c"]
    assert ops.list("d", 1) == [b"b", b"c"]
    assert ops.list("d", 2) == [b"c"]
    assert ops.list("d", 0, 1) == [b"b"]


@pytest.mark.parametrize(
    "kwargs, count",
    [({}, 100), ({"limit": 0}, 1000), ({"limit": 1000}, 1000), ({"limit": 1001}, 1000),
     ({"limit": 2**64 - 1}, 1000), ({"limit": 1}, 1), ({"skip": 1000, "limit": 0}, 5)],
)
def test_page_limits(store, kwargs, count):
    for i in range(1005):
        store.add_user("d", f"u{i:05}", f"u{i:05}".encode(), False)
    listed = store.list_users(**kwargs)
    assert len(listed) == count
    first = kwargs.get("skip", 0)
    assert listed[0] == f"u{first:05}".encode()


def test_users_and_roles_are_separate(store):
    assert store.add_user("d", "same", b"user", False) is True
    assert store.get_role("d", "same") is None
    assert store.add_role("d", "same", b"role", False) is True
    assert store.drop_role("d", "same") is True
    assert store.get_user("d", "same") == b"user"
    assert store.list_roles() == []


def test_records_survive_reopen(home):
    store = native.NativeStorage(home)
    store.add_user("admin", "ann", b"u", False)
    store.add_role("admin", "reader", b"r", False)
    store.add_user("admin", "gone", b"g", False)
    store.drop_user("admin", "gone")
    del store
    store = native.NativeStorage(home)
    assert store.get_user("admin", "ann") == b"u"
    assert store.get_role("admin", "reader") == b"r"
    assert store.list_users() == [b"u"]


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s.add_user("d", "u", "text", False), TypeError,
         "argument 'record': 'str' object cannot be converted to 'bytes'"),
        (lambda s: s.add_user("d", "u", bytearray(b"x"), False), TypeError,
         "argument 'record': 'bytearray' object cannot be converted to 'bytes'"),
        (lambda s: s.add_role("d", "r", b"x", 1), TypeError,
         "argument 'replace': 'int' object cannot be converted to 'bool'"),
        (lambda s: s.add_user("d", "u", b"x"), TypeError,
         "NativeStorage.add_user() missing 1 required positional argument: 'replace'"),
        (lambda s: s.get_role("d", b"r"), TypeError,
         "argument 'name': 'bytes' object cannot be converted to 'str'"),
        (lambda s: s.list_users(skip=None), TypeError, None),
        (lambda s: s.list_roles("d", 0, None), TypeError, None),
        (lambda s: s.list_users(b"d"), TypeError,
         "argument 'db': 'bytes' object cannot be converted to 'str'"),
        (lambda s: s.list_users(skip=-1), OverflowError, None),
        (lambda s: s.list_users("d", 0, 100, 1), TypeError,
         "NativeStorage.list_users() takes from 0 to 3 positional arguments but 4 were given"),
        (lambda s: s.get_user("d", "a\x00b"), ValueError, None),
        (lambda s: s.add_user("d", "a\x00b", b"x", False), ValueError, None),
    ],
)
def test_argument_errors_store_nothing(store, call, exc, message):
    with pytest.raises(exc) as info:
        call(store)
    if message is not None:
        assert str(info.value) == message
    assert store.list_users() == [] and store.list_roles() == []


@pytest.mark.parametrize("name", ["skip", "limit"])
def test_none_for_a_count_names_the_argument(store, name):
    with pytest.raises(TypeError) as info:
        store.list_users(**{name: None})
    assert str(info.value).startswith(f"argument '{name}': ")


def test_keywords_and_docstrings(store):
    assert store.add_user(db="d", username="u", record=b"x", replace=False) is True
    assert store.get_user(db="d", username="u") == b"x"
    assert store.add_role(db="d", name="r", record=b"y", replace=True) is True
    assert store.drop_role(db="d", name="r") is True
    assert store.drop_user(db="d", username="u") is True
    cls = native.NativeStorage
    assert cls.add_user.__text_signature__ == "($self, db, username, record, replace)"
    assert cls.list_roles.__text_signature__ == "($self, db=None, skip=0, limit=100)"
    assert cls.add_user.__doc__ == (
        "Persist a user record (BSON blob). `False` if it existed and `replace`\nis false."
    )
    assert cls.list_users.__doc__ == (
        "Paginated user records (BSON); `db=None` spans every database."
    )
    assert cls.get_user.__doc__ == "The user record (BSON) or `None`."
    assert not cls.drop_role.__doc__
