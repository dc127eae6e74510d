"""Date operators of $expr, end to end through find_matching."""
import datetime

import pytest

import _orvandel_storage as native
from conftest import dec, enc

UTC = datetime.timezone.utc


@pytest.fixture
def dated(store):
    for i, when in enumerate(
        [
            datetime.datetime(2021, 3, 14, 9, 30, tzinfo=UTC),
            datetime.datetime(2021, 7, 4, 23, 30, tzinfo=UTC),
            datetime.datetime(2045, 7, 1, 12, 0, tzinfo=UTC),
        ]
    ):
        store.insert_one("db", "c", enc({"_id": i, "at": when}))
    return store


def ids(store, expr):
    return [dec(d)["_id"] for d in store.find_matching("db", "c", enc({"$expr": expr}))]


@pytest.mark.parametrize(
    "expr, want",
    [
        ({"$eq": [{"$year": "$at"}, 2021]}, [0, 1]),
        # Daylight time in New York, also after the zone file's last transition.
        ({"$eq": [{"$hour": {"date": "$at", "timezone": "America/New_York"}}, 8]}, [2]),
        (
            {
                "$eq": [
                    {"$dateToString": {"date": "$at", "format": "%Y-%m-%d", "timezone": "+05:30"}},
                    "2021-07-05",
                ]
            },
            [1],
        ),
        (
            {
                "$gt": [
                    {"$dateDiff": {"startDate": "$at", "endDate": datetime.datetime(2030, 1, 1), "unit": "year"}},
                    5,
                ]
            },
            [0, 1],
        ),
        (
            {
                "$eq": [
                    {"$dateAdd": {"startDate": "$at", "unit": "month", "amount": 4}},
                    {"$dateFromString": {"dateString": "2021-07-14T09:30:00Z"}},
                ]
            },
            [0],
        ),
    ],
)
def test_date_operators_in_expr(dated, expr, want):
    assert ids(dated, expr) == want


def test_date_operator_without_a_value_falls_back(dated):
    # A named zone is not taken by $dateFromParts: the host decides.
    expr = {"$lt": ["$at", {"$dateFromParts": {"year": 2030, "timezone": "Europe/Paris"}}]}
    with pytest.raises(native.EngineFallback):
        dated.find_matching("db", "c", enc({"$expr": expr}))
