"""2d and 2dsphere indexes through create_index, the by-id writes, find_matching and explain_plan."""
import math

import pytest

from conftest import dec, enc, wrap_id

LOCATIONS = [
    [1, 1],
    [-5, 3],
    [179.9, 0],
    [-179.9, 0],
    [200, 0],
    [0, 90],
    [77, 90],
    {"lng": 4, "lat": 4},
    {"type": "Point", "coordinates": [2, 2]},
    {"type": "LineString", "coordinates": [[1, 1], [2, 2]]},
    {"type": "MultiPoint", "coordinates": []},
    "nowhere",
]

SHAPES = [
    {"$box": [[0, 0], [10, 10]]},
    {"$center": [[0, 0], 10]},
    {"$centerSphere": [[-180, 0], 0.01]},
    {"$centerSphere": [[0, 89.99], 0.01]},
    {"$centerSphere": [[160, 0], 0.7]},
    {"$polygon": [[-10, -10], [10, -10], [0, 10]]},
    {"$geometry": {"type": "Polygon", "coordinates": [[[0, 0], [5, 0], [5, 5], [0, 0]]]}},
]


def ids(docs):
    return sorted(dec(d)["_id"] for d in docs)


def fill(store, coll):
    for i, loc in enumerate(LOCATIONS):
        store.insert_one("db", coll, enc({"_id": i, "loc": loc}))


@pytest.fixture
def indexed(store):
    """The same documents in a collection without an index and in one per geo kind."""
    fill(store, "plain")
    assert store.create_index("db", "flat", "loc_2d", enc({"loc": "2d"}), enc({})) is True
    fill(store, "flat")
    fill(store, "sphere")
    assert store.create_index("db", "sphere", "loc_s", enc({"loc": "2dsphere"}), enc({})) is True
    return store


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: next(iter(s)))
def test_index_finds_what_a_scan_finds(indexed, shape):
    query = enc({"loc": {"$geoWithin": shape}})
    expected = ids(indexed.find_matching("db", "plain", query))
    assert ids(indexed.find_matching("db", "flat", query)) == expected
    assert ids(indexed.find_matching("db", "sphere", query)) == expected
    assert indexed.count_matching("db", "sphere", query) == len(expected)


@pytest.mark.parametrize(
    "coll, index, kind", [("flat", "loc_2d", "2d"), ("sphere", "loc_s", "2dsphere")]
)
def test_explain_names_the_geo_index(indexed, coll, index, kind):
    plan = dec(indexed.explain_plan("db", coll, enc({"loc": {"$geoWithin": SHAPES[0]}})))
    assert plan == {"kind": "IXSCAN", "index_name": index, "key_pattern": {"loc": kind}, "direction": "forward"}
    near = dec(indexed.explain_plan("db", coll, enc({"loc": {"$near": [0, 0]}})))
    assert near == {"kind": "COLLSCAN"}


def test_listing_shows_multikey_and_extra_fields_are_accepted(store):
    assert store.create_index("db", "c", "g", enc({"loc": "2d", "cat": 1}), enc({"bits": 20})) is True
    assert store.create_index("db", "c", "g", enc({"loc": "2d", "cat": 1}), enc({"bits": 26})) is False
    listed = {dec(i)["name"]: dec(i) for i in store.list_indexes("db", "c")}
    assert listed["g"] == {
        "v": 2, "key": {"loc": "2d", "cat": 1}, "name": "g", "bits": 20, "entryFormat": 2, "multikey": True,
    }
    with pytest.raises(ValueError, match=r'^text indexes \(field "t"\) are not supported'):
        store.create_index("db", "c", "t", enc({"t": "text"}), enc({}))


def test_writes_move_documents_in_and_out_of_the_index(store):
    store.create_index("db", "c", "s", enc({"loc": "2dsphere"}), enc({}))
    store.create_index("db", "c", "g", enc({"loc": "2d"}), enc({}))
    store.insert_one("db", "c", enc({"_id": 1, "loc": [1, 1]}))
    store.insert_one("db", "c", enc({"_id": 2, "loc": [100, 50]}))
    within = enc({"loc": {"$geoWithin": {"$box": [[0, 0], [2, 2]]}}})
    assert ids(store.find_matching("db", "c", within)) == [1]
    assert store.replace_by_id("db", "c", wrap_id(2), enc({"loc": [1.5, 1.5]})) is True
    assert store.replace_by_id("db", "c", wrap_id(1), enc({"loc": "gone"})) is True
    assert ids(store.find_matching("db", "c", within)) == [2]
    assert store.delete_by_id("db", "c", wrap_id(2)) is True
    assert store.find_matching("db", "c", within) == []
    sizes = dec(store.index_sizes("db", "c"))
    assert "g" not in sizes and "s" not in sizes


def test_bad_coordinates_are_stored_and_never_crash(store):
    store.create_index("db", "c", "s", enc({"loc": "2dsphere"}), enc({}))
    store.create_index("db", "c", "g", enc({"loc": "2d"}), enc({}))
    bad = [[math.nan, 1], [1, math.inf], [1e308, -1e308], {"type": "LineString", "coordinates": [[0, 0], [math.nan, 5]]}]
    for i, loc in enumerate(bad):
        store.insert_one("db", "c", enc({"_id": i, "loc": loc}))
    query = enc({"loc": {"$geoWithin": {"$centerSphere": [[0, 0], 3.2]}}})
    # A circle of more than pi radians holds every finite point.
    assert ids(store.find_matching("db", "c", query)) == [2]


@pytest.mark.parametrize("kind", ["2d", "2dsphere"])
def test_batch_insert_update_and_delete_keep_the_index(store, kind):
    store.create_index("db", "c", "geo", enc({"loc": kind}), enc({}))
    batch = [enc({"_id": i, "loc": [i, i]}) for i in range(6)]
    assert store.insert("db", "c", batch) == (6, [])
    box = enc({"loc": {"$geoWithin": {"$box": [[-0.5, -0.5], [2.5, 2.5]]}}})
    assert ids(store.find_matching("db", "c", box)) == [0, 1, 2]
    # Move the matched points out and one other point in.
    moved = dec(store.update_matching("db", "c", box, enc({"$set": {"loc": [40, 40]}}), True, False))
    assert (moved["matched"], moved["modified"]) == (3, 3)
    store.update_matching("db", "c", enc({"_id": 5}), enc({"$set": {"loc": [1, 2]}}), False, False)
    assert ids(store.find_matching("db", "c", box)) == [5]
    far = enc({"loc": {"$geoWithin": {"$center": [[40, 40], 1]}}})
    assert ids(store.find_matching("db", "c", far)) == [0, 1, 2]
    assert store.delete_matching("db", "c", far, 0) == 3
    assert ids(store.find_matching("db", "c", far)) == []
    assert ids(store.find_matching("db", "c", box)) == [5]
