"""The kill tests' judge, tried without kills: its model follows the store, and
it tells the states a kill may leave from those it may not."""
import random

import bson
import pytest

from crash_child import Workload, perform, read_home
from crash_cycle import MODES, Findings, Journal, check_oplog, check_prefix
from crash_model import Model, Observed, differences, index_spec, replay_oplog


@pytest.mark.parametrize("seed", [1, 2])
def test_the_model_and_the_oplog_follow_the_store(store, seed):
    workload = Workload(random.Random(seed), Model(), 0)
    for _ in range(250):
        op = workload.next_op()
        assert perform(store, op) == workload.model.apply(op), op
    dump = read_home(store, adopt=True)
    assert dump["problems"] == []
    observed = Observed(dump)
    assert differences(workload.model.collections, observed.collections) == []
    findings = Findings("no kill")
    check_oplog(dump, observed, findings)
    assert findings.failures == []


def doc(i, g=0):
    return {"_id": i, "g": g, "n": i, "t": "i"}


OPS = [
    {"kind": "create_collection", "ns": ["d1", "a"]},
    {"kind": "insert_many", "ns": ["d1", "a"], "docs": [doc(i) for i in range(1, 6)]},
    {"kind": "insert_one", "ns": ["d1", "b"], "doc": doc(6)},
    {"kind": "rename", "ns": ["d1", "b"], "to": ["d1", "c"], "drop_target": False},
    {"kind": "drop_collection", "ns": ["d1", "a"]},
    {"kind": "insert_many", "ns": ["d1", "c"], "docs": [doc(i) for i in range(7, 10)]},
]
KILL_TIME = 100.0


def journal(acked, first_loss_age=0.01):
    """The six operations above, `acked` of them acknowledged, the last
    acknowledged `first_loss_age` seconds before the kill and the others a
    millisecond apart before it."""
    model = Model()
    results = [model.apply(op) for op in OPS[:acked]]
    times = [KILL_TIME - first_loss_age - (acked - 1 - i) / 1000 for i in range(acked)]
    return Journal(list(OPS), results, times, True)


def dump_of(model, extra=None):
    collections = {}
    for ns, coll in model.collections.items():
        collections[ns] = {
            "docs": [bson.encode(d) for d in coll.docs.values()],
            "indexes": [bson.encode(index_spec(name, key)) for name, key in coll.indexes.items()],
        }
    collections.update(extra or {})
    return {"collections": collections}


def state_after(count):
    model = Model()
    for op in OPS[:count]:
        model.apply(op)
    return model


def judged(journal_, dump):
    findings = Findings("kill")
    _, stats = check_prefix(MODES["default"], Model(), journal_, KILL_TIME, Observed(dump),
                            findings)
    return findings, stats


@pytest.mark.parametrize(
    "acked, shown, loss_age, prefix",
    [
        (5, 5, 0.01, 5),  # everything acknowledged
        (5, 6, 0.01, 6),  # and the operation in flight
        (5, 4, 0.01, 4),  # the last moment's commits lost
        (5, 0, 0.01, 0),  # all of them, acknowledged in the last moment
    ],
)
def test_prefixes_within_the_promise_pass(acked, shown, loss_age, prefix):
    findings, stats = judged(journal(acked, loss_age), dump_of(state_after(shown)))
    assert findings.failures == []
    assert stats["prefix"] == prefix


def test_an_acknowledged_operation_lost_long_before_the_kill_fails():
    findings, stats = judged(journal(5, first_loss_age=5.0), dump_of(state_after(3)))
    assert [kind for kind, _ in findings.failures] == ["lost"]
    assert stats["lost"] == 2


def test_a_dropped_collection_that_comes_back_fails():
    dropped = state_after(1).collections[("d1", "a")]
    back = {("d1", "a"): {"docs": [bson.encode(d) for d in dropped.docs.values()],
                          "indexes": [bson.encode(index_spec("_id_", [["_id", 1]]))]}}
    findings, _ = judged(journal(5), dump_of(state_after(5), back))
    assert findings.faults == {"no prefix: dropped or renamed-away collection back"}


def test_half_an_operation_fails():
    model = state_after(5)
    model.collections[("d1", "c")].put(doc(7))
    findings, _ = judged(journal(5), dump_of(model))
    assert findings.faults == {"no prefix: documents missing"}
    assert "d1.c: 2 documents missing (_id 8, 9)" in findings.failures[0][1]


def test_an_acknowledged_result_the_model_does_not_give_fails():
    changed = journal(5)
    changed.results[3] = {"ok": False, "message": "target namespace exists: d1.c"}
    findings, _ = judged(changed, dump_of(state_after(5)))
    assert findings.faults == {"acknowledged result differs"}


def test_the_oplog_replay_finds_contradictions():
    uuid = ("binary", 4, b"u" * 16)
    entries = [
        (1, {"op": "i", "ns": "d.a", "ui": uuid, "o": doc(1), "o2": {"_id": 1}}),
        (2, {"op": "u", "ns": "d.a", "ui": uuid, "o": {"$v": 2, "diff": {
            "updatedFields": {"n": 5}, "removedFields": ["t"], "truncatedArrays": []}},
            "o2": {"_id": 1}}),
        (3, {"op": "d", "ns": "d.a", "ui": ("binary", 4, b"v" * 16), "o": {"_id": 2}}),
        (4, {"op": "c", "ns": "d.$cmd", "o": {"drop": "b"}}),
    ]
    replayed, problems = replay_oplog(entries)
    assert replayed[("d", "a")].docs == {1: {"_id": 1, "g": 0, "n": 5}}
    assert [tag for tag, _ in problems] == [
        "oplog uuid changes within a collection's life",
        "oplog entries contradict each other",
        "oplog entries contradict each other",
    ]


def noop(msg):
    return bson.encode({"op": "n", "ns": "", "o": {"msg": msg}})


def insert_entry(i):
    return bson.encode({"op": "i", "ns": "d1.a", "o": doc(i), "o2": {"_id": i}})


@pytest.mark.parametrize("mode, oplog, faults", [
    # The document of seq 2 is there, its entry marked as lost: the
    # asynchronous mode with logged data accepts it, no other mode does.
    ("async", [(1, insert_entry(1)), (2, noop("lost oplog entry")), (3, insert_entry(3))], set()),
    ("async-nonlogged", [(1, insert_entry(1)), (2, noop("lost oplog entry")),
                         (3, insert_entry(3))], {"oplog disagrees with documents"}),
    ("async", [(1, insert_entry(1)), (2, insert_entry(2)), (3, insert_entry(3)),
               (4, noop("oplog entries may have been lost"))], set()),
    # Only a mark excuses the missing entry; an unmarked hole never passes.
    ("async", [(1, insert_entry(1)), (3, insert_entry(3))],
     {"oplog gaps", "oplog disagrees with documents"}),
    ("async", [(1, insert_entry(1)), (2, noop("periodic noop")), (3, insert_entry(3))],
     {"oplog disagrees with documents"}),
])
def test_only_marked_lost_entries_excuse_an_oplog_short_of_the_documents(mode, oplog, faults):
    model = Model()
    model.apply({"kind": "insert_many", "ns": ["d1", "a"], "docs": [doc(i) for i in (1, 2, 3)]})
    dump = dict(dump_of(model), oplog=oplog, oplog_floor=1)
    findings = Findings("kill")
    check_oplog(dump, Observed(dump), findings, MODES[mode], {})
    assert findings.faults == faults
