"""Profiler methods: settings with their defaults and refusals, and the
capped profile collection."""
import math

import pytest

import _orvandel_storage as native
from conftest import dec


def test_defaults_are_exact_bson(store):
    # level and slowms are 32-bit integers, sampleRate a double, in this order.
    assert store.get_profile("never") == (
        b"\x30\x00\x00\x00"
        b"\x10level\x00\x00\x00\x00\x00"
        b"\x10slowms\x00\x64\x00\x00\x00"
        b"\x01sampleRate\x00\x00\x00\x00\x00\x00\x00\xf0\x3f"
        b"\x00"
    )


def test_set_then_get_and_reopen(home):
    store = native.NativeStorage(home)
    assert store.set_profile("d", 1, 0, 0.5) is None
    store.set_profile(db="e", level=2, slowms=250, sample_rate=1)
    assert list(dec(store.get_profile("d")).items()) == [
        ("level", 1), ("slowms", 0), ("sampleRate", 0.5)]
    del store
    store = native.NativeStorage(home)
    assert dec(store.get_profile("d")) == {"level": 1, "slowms": 0, "sampleRate": 0.5}
    e = dec(store.get_profile("e"))
    assert e == {"level": 2, "slowms": 250, "sampleRate": 1.0}
    assert type(e["sampleRate"]) is float


LEVEL = "level must be 0, 1, or 2"
SLOW = "slowms must be non-negative"
RATE = "sampleRate must be in [0, 1]"


@pytest.mark.parametrize(
    "level, slowms, rate, message",
    [
        (3, 0, 0.5, LEVEL), (-1, 0, 0.5, LEVEL), (2, -1, 0.5, SLOW),
        (1, 0, 1.5, RATE), (1, 0, -0.5, RATE), (1, 0, math.nan, RATE), (1, 0, math.inf, RATE),
        (5, -1, math.nan, LEVEL), (0, -1, 2.0, SLOW),
    ],
)
def test_refusals_store_nothing(store, level, slowms, rate, message):
    store.set_profile("d", 1, 42, 0.25)
    before = store.get_profile("d")
    with pytest.raises(ValueError) as info:
        store.set_profile("d", level, slowms, rate)
    assert str(info.value) == message
    assert store.get_profile("d") == before


@pytest.mark.parametrize("level, slowms, rate", [(2, 0, 0.0), (0, 2**31 - 1, 1.0), (1, 0, -0.0)])
def test_bounds_are_accepted(store, level, slowms, rate):
    store.set_profile("d", level, slowms, rate)
    got = dec(store.get_profile("d"))
    assert (got["level"], got["slowms"], got["sampleRate"]) == (level, slowms, rate)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s.set_profile("d", 2**31, 0, 0.5), OverflowError, None),
        (lambda s: s.set_profile("d", 0, -(2**31) - 1, 0.5), OverflowError, None),
        (lambda s: s.set_profile("d", 1.0, 0, 0.5), TypeError, None),
        (lambda s: s.set_profile("d", 1, 0, "0.5"), TypeError, None),
        (lambda s: s.set_profile("d", 1, 0), TypeError,
         "NativeStorage.set_profile() missing 1 required positional argument: 'sample_rate'"),
        (lambda s: s.get_profile(b"d"), TypeError,
         "argument 'db': 'bytes' object cannot be converted to 'str'"),
        (lambda s: s.ensure_profile_collection("d", None), TypeError, None),
    ],
)
def test_argument_errors(store, call, exc, message):
    with pytest.raises(exc) as info:
        call(store)
    if message is not None:
        assert str(info.value) == message
    assert dec(store.get_profile("d")) == {"level": 0, "slowms": 100, "sampleRate": 1.0}
    assert store.collection_exists("d", "system.profile") is False


def test_ensure_profile_collection_with_default_size(store):
    assert store.ensure_profile_collection("d") is None
    assert store.collection_is_capped("d", "system.profile") is True
    options = dec(store.get_collection_options("d", "system.profile"))
    assert options["capped"] is True and options["size"] == 10485760
    # Again, with another size: nothing changes.
    store.ensure_profile_collection("d", size_bytes=4096)
    assert dec(store.get_collection_options("d", "system.profile")) == options


def test_ensure_leaves_an_existing_collection_uncapped(store):
    store.create_collection("d", "system.profile")
    store.ensure_profile_collection("d", 4096)
    assert store.collection_is_capped("d", "system.profile") is False


def test_docstrings():
    cls = native.NativeStorage
    assert cls.ensure_profile_collection.__text_signature__ == "($self, db, size_bytes=10485760)"
    assert cls.set_profile.__doc__ == (
        "Persist profile settings (`level` 0/1/2, `slowms` >= 0, `sample_rate`\nin `[0,1]`)."
    )
    assert cls.get_profile.__doc__ == (
        "The active `{level, slowms, sampleRate}` profile settings for `db` (BSON)."
    )
