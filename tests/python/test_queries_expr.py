"""find_matching and count_matching with $expr filters that use the
accumulator and regular-expression operators, evaluated natively."""
import pytest
from bson.decimal128 import Decimal128
from bson.int64 import Int64
from bson.son import SON

import _orvandel_storage as native
from conftest import dec, enc


@pytest.fixture
def scores(store):
    docs = [
        SON([("_id", 1), ("name", "Ada"), ("xs", [1, 2, 3])]),
        SON([("_id", 2), ("name", "bob"), ("xs", [10, None, Int64(5)])]),
        SON([("_id", 3), ("name", "Éva"), ("xs", [])]),
        SON([("_id", 4), ("name", None), ("xs", [7.5])]),
    ]
    for doc in docs:
        store.insert_one("db", "c", enc(doc))
    return store


def ids(store, filter_doc):
    return [dec(raw)["_id"] for raw in store.find_matching("db", "c", enc(filter_doc))]


@pytest.mark.parametrize(
    "expr, expected",
    [
        ({"$gt": [{"$sum": "$xs"}, 6]}, [2, 4]),
        ({"$eq": [{"$avg": "$xs"}, None]}, [3]),
        ({"$eq": [{"$max": "$xs"}, 10]}, [2]),
        ({"$eq": [{"$first": "$xs"}, 1]}, [1]),
        ({"$eq": [{"$minN": {"n": 1, "input": "$xs"}}, [5]]}, [2]),
        ({"$gte": [{"$median": {"input": "$xs", "method": "approximate"}}, 5]}, [2, 4]),
        ({"$regexMatch": {"input": "$name", "regex": "^[a-z]"}}, [2]),
        ({"$regexMatch": {"input": "$name", "regex": "^[ae]", "options": "i"}}, [1]),
        (
            {"$eq": [{"$regexFind": {"input": "$name", "regex": "v(a)"}},
                     {"match": "va", "idx": 1, "captures": ["a"]}]},
            [3],
        ),
        ({"$eq": [{"$size": {"$regexFindAll": {"input": "$name", "regex": "[a-z]"}}}, 2]},
         [1, 3]),
    ],
)
def test_expr_operators_run_natively(scores, expr, expected):
    assert ids(scores, {"$expr": expr}) == expected
    assert scores.count_matching("db", "c", enc({"$expr": expr})) == len(expected)


@pytest.mark.parametrize(
    "expr",
    [
        # A decimal sum is left to the server.
        {"$gt": [{"$sum": [1, Decimal128("1.5")]}, 0]},
        # So is a pattern that the engines cannot compile.
        {"$regexMatch": {"input": "$name", "regex": "("}},
    ],
)
def test_unsupported_expressions_fall_back(scores, expr):
    with pytest.raises(native.EngineFallback):
        scores.find_matching("db", "c", enc({"$expr": expr}))
