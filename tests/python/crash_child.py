"""The child processes of the kill tests.

`work`: opens a home (running whatever recovery the open does), optionally
dumps what it finds, then runs a seeded random workload until it is killed,
journalling each operation before the call and its result after it (one JSON
line each, flushed to the file before the next step, so that the journal
survives a SIGKILL of this process).

`read`: opens a home, dumps what it holds (collections with their documents,
indexes and options, the oplog) and checks what a dump cannot show: that
indexed reads agree with the documents, and that rows belonging to no
collection are never visible nor taken over by a new collection of their
name. The dump is a pickle written to a file.

Run as `python3 crash_child.py work|read ...` with the module on PYTHONPATH.
"""
import argparse
import json
import os
import pickle
import random
import sys
import time

import bson

import _orvandel_storage as native
from crash_model import ID_INDEX, Model, decode_bson, model_from_dump

DATABASES = ("d1", "d2")
COLLECTIONS = ("a", "b", "c")
NAMESPACES = [(db, coll) for db in DATABASES for coll in COLLECTIONS]
INDEXES = {"g_1": [["g", 1]], "n_1": [["n", 1]], "g_1_n_-1": [["g", 1], ["n", -1]]}
GROUPS = 8

# A workload left alone (its parent gone) ends by itself.
WORKLOAD_SECONDS_AT_MOST = 120

WEIGHTS = {
    "insert_one": 12,
    "insert_many": 14,
    "update_many": 12,
    "delete_many": 6,
    "create_collection": 5,
    "drop_collection": 4,
    "create_index": 8,
    "drop_index": 5,
    "rename": 10,
    "drop_database": 1,
}

enc = bson.encode


# --- reading a home ----------------------------------------------------------------------------


def _key_of(doc, key):
    # Every workload document holds each indexed field as a small integer.
    return tuple(doc.get(field, 0) * direction for field, direction in key)


def _check_indexes(store, ns, records, specs, problems):
    """Indexed reads against the scan, given as (stored bytes, decoded
    document) pairs: every index yields each document once, in key order;
    equality and range queries find what a scan finds."""
    db, coll = ns
    decoded = dict(records)
    scanned = sorted(raw for raw, _ in records)
    for spec in specs:
        name = spec["name"]
        key = list(spec["key"].items())
        hinted = store.find_matching_with(db, coll, enc({}), None, name)
        if sorted(hinted) != scanned:
            problems.append(("index", "%s.%s: index %s yields %d documents, the scan %d"
                             % (db, coll, name, len(hinted), len(records))))
            continue
        keys = [_key_of(decoded[raw], key) for raw in hinted]
        if keys != sorted(keys):
            problems.append(("index", "%s.%s: index %s does not yield key order" % (db, coll, name)))
    for group in range(GROUPS + 1):
        wanted = sorted(raw for raw, doc in records if doc.get("g") == group)
        found = sorted(store.find_matching(db, coll, enc({"g": group})))
        counted = store.count_matching(db, coll, enc({"g": group}))
        if found != wanted or counted != len(wanted):
            plan = bson.decode(store.explain_plan(db, coll, enc({"g": group})))
            problems.append(("index", "%s.%s: {g: %d} finds %d and counts %d of %d documents "
                             "(plan %s)" % (db, coll, group, len(found), counted, len(wanted), plan)))
    if records:
        middle = sorted(doc.get("n", 0) for _, doc in records)[len(records) // 2]
        wanted = sum(1 for _, doc in records if doc.get("n", 0) >= middle)
        found = len(store.find_matching(db, coll, enc({"n": {"$gte": middle}})))
        if found != wanted:
            problems.append(("index", "%s.%s: {n: {$gte: %d}} finds %d of %d documents"
                             % (db, coll, middle, found, wanted)))
    for raw, doc in records[:: max(1, len(records) // 25)]:
        found = store.find_by_id(db, coll, enc({"v": doc["_id"]}))
        if found != raw:
            problems.append(("index", "%s.%s: find_by_id(%r) gives %r"
                             % (db, coll, doc["_id"], found and decode_bson(found))))
            break


def _check_absent(store, ns, problems):
    db, coll = ns
    seen = (len(store.scan_collection(db, coll)), store.count_matching(db, coll, enc({})),
            len(store.find_matching(db, coll, enc({"g": 0}))), len(store.list_indexes(db, coll)),
            sorted(bson.decode(store.index_sizes(db, coll))))
    if seen != (0, 0, 0, 0, []):
        problems.append(("orphan", "%s.%s has no catalog row, yet scan, count, find, "
                         "list_indexes and index_sizes give %s" % (db, coll, seen)))


def _check_adoption(store, ns, problems):
    """A new collection of a free name starts empty, with only the _id index."""
    db, coll = ns
    created = store.create_collection(db, coll)
    docs = len(store.scan_collection(db, coll))
    names = [bson.decode(raw)["name"] for raw in store.list_indexes(db, coll)]
    if not created or docs or names != [ID_INDEX]:
        problems.append(("adopted", "create_collection(%s.%s) gives %s with %d documents and "
                         "indexes %s" % (db, coll, created, docs, names)))


def read_home(store, adopt):
    dump = {"collections": {}, "problems": []}
    for db in store.list_databases():
        for coll in store.list_collections(db):
            ns = (db, coll)
            docs = store.scan_collection(db, coll)
            indexes = store.list_indexes(db, coll)
            dump["collections"][ns] = {
                "docs": docs,
                "indexes": indexes,
                "options": store.get_collection_options(db, coll),
            }
            records = [(raw, decode_bson(raw)) for raw in docs]
            _check_indexes(store, ns, records, [bson.decode(raw) for raw in indexes],
                           dump["problems"])
    absent = [ns for ns in NAMESPACES if ns not in dump["collections"]]
    for ns in absent:
        _check_absent(store, ns, dump["problems"])
    dump["oplog"] = store.read_oplog(0, 1 << 40)
    dump["oplog_floor"] = store.oplog_floor_seq()
    dump["oplog_tail"] = store.oplog_tail_seq()
    if adopt:
        for ns in absent:
            _check_adoption(store, ns, dump["problems"])
    return dump


def write_pickle(path, value):
    temporary = path + ".part"
    with open(temporary, "wb") as out:
        pickle.dump(value, out)
    os.replace(temporary, path)


# --- the workload ------------------------------------------------------------------------------


class Workload:
    """Chooses operations that mostly meet existing collections and indexes."""

    def __init__(self, rng, model, first_id):
        self.rng = rng
        self.model = model
        self.next_id = first_id
        self.count = 0

    def _doc(self):
        self.next_id += 1
        return {"_id": self.next_id, "g": self.rng.randrange(GROUPS),
                "n": self.rng.randrange(1000), "t": "i"}

    def _namespace(self, existing_only=False):
        existing = self.model.existing()
        if existing and (existing_only or self.rng.random() < 0.8):
            return list(self.rng.choice(existing))
        return list(self.rng.choice(NAMESPACES))

    def next_op(self):
        rng = self.rng
        self.count += 1
        kind = rng.choices(list(WEIGHTS), weights=list(WEIGHTS.values()))[0]
        if kind in ("update_many", "delete_many") and not self.model.existing():
            kind = "insert_many"
        op = {"kind": kind}
        if kind == "drop_database":
            op["db"] = rng.choice(DATABASES)
            return op
        # An update would create a missing collection without an oplog entry.
        op["ns"] = self._namespace(existing_only=kind in ("update_many", "delete_many"))
        if kind == "insert_one":
            op["doc"] = self._doc()
        elif kind == "insert_many":
            size = rng.choice((rng.randint(1, 20), rng.randint(50, 250)))
            op["docs"] = [self._doc() for _ in range(size)]
        elif kind == "update_many":
            op["g"] = rng.randrange(GROUPS)
            # Half the updates only add to a number, which an update may
            # write by patching the stored document in place.
            op["tag"] = "u%d" % self.count if rng.random() < 0.5 else None
        elif kind == "delete_many":
            op["g"] = rng.randrange(GROUPS)
        elif kind == "create_index":
            op["name"] = rng.choice(list(INDEXES))
            op["key"] = INDEXES[op["name"]]
        elif kind == "drop_index":
            coll = self.model.collections.get(tuple(op["ns"]))
            names = [n for n in coll.indexes if n != ID_INDEX] if coll else []
            op["name"] = rng.choice(names) if names and rng.random() < 0.9 else rng.choice(list(INDEXES))
        elif kind == "rename":
            op["ns"] = self._namespace(existing_only=True)
            op["to"] = list(rng.choice(NAMESPACES))
            op["drop_target"] = rng.random() < 0.5
        return op


def perform(store, op):
    """Runs one operation; its result in the model's terms."""
    kind = op["kind"]
    db, coll = op.get("ns", (op.get("db"), None))
    try:
        if kind == "insert_one":
            store.insert_one(db, coll, enc(op["doc"]))
            return {"ok": True}
        if kind == "insert_many":
            inserted, errors = store.insert(db, coll, [enc(d) for d in op["docs"]], True)
            return {"inserted": inserted, "errors": len(errors)}
        if kind == "update_many":
            update = {"$inc": {"n": 1}}
            if op["tag"] is not None:
                update["$set"] = {"t": op["tag"]}
            result = bson.decode(store.update_matching(
                db, coll, enc({"g": op["g"]}), enc(update), True, False))
            return {"matched": result["matched"], "modified": result["modified"]}
        if kind == "delete_many":
            return {"deleted": store.delete_matching(db, coll, enc({"g": op["g"]}), 0)}
        if kind == "create_collection":
            return {"created": store.create_collection(db, coll)}
        if kind == "drop_collection":
            return {"dropped": store.drop_collection(db, coll)}
        if kind == "create_index":
            return {"created": store.create_index(db, coll, op["name"], enc(dict(op["key"])),
                                                  enc({}))}
        if kind == "drop_index":
            return {"dropped": store.drop_index(db, coll, op["name"])}
        if kind == "rename":
            ok, message = store.rename_collection(db, coll, op["to"][0], op["to"][1],
                                                  op["drop_target"])
            return {"ok": ok, "message": message}
        if kind == "drop_database":
            store.drop_database(op["db"])
            return {}
    except Exception as error:  # recorded: the parent holds it against the model
        return {"error": "%s: %s" % (type(error).__name__, error)}
    raise ValueError("unknown operation kind %r" % kind)


class Journal:
    """JSON lines handed to the file system one by one."""

    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, **fields):
        self.file.write(json.dumps(fields) + "\n")
        self.file.flush()


def run_workload(args):
    journal = Journal(args.journal)
    try:
        store = native.NativeStorage(args.home)
    except Exception as error:
        if args.state_out:
            write_pickle(args.state_out, {"open_error": "%s: %s" % (type(error).__name__, error)})
        os._exit(4)
    journal.write(opened=time.monotonic())
    if args.state_out:
        dump = read_home(store, adopt=False)
        write_pickle(args.state_out, dump)
        model = model_from_dump(dump)
    else:
        model = Model()
    workload = Workload(random.Random(args.seed), model, args.first_id)
    journal.write(started=time.monotonic())
    deadline = time.monotonic() + WORKLOAD_SECONDS_AT_MOST
    number = 0
    while time.monotonic() < deadline:
        op = workload.next_op()
        journal.write(b=number, op=op)
        result = perform(store, op)
        journal.write(a=number, result=result, t=time.monotonic())
        model.apply(op)
        number += 1
    os._exit(3)


def run_reader(args):
    try:
        store = native.NativeStorage(args.home)
    except Exception as error:
        write_pickle(args.out, {"open_error": "%s: %s" % (type(error).__name__, error)})
        return
    write_pickle(args.out, read_home(store, adopt=args.adopt))


def main(argv):
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    work = commands.add_parser("work")
    work.add_argument("--home", required=True)
    work.add_argument("--journal", required=True)
    work.add_argument("--seed", type=int, required=True)
    work.add_argument("--first-id", type=int, default=0)
    work.add_argument("--state-out")
    read = commands.add_parser("read")
    read.add_argument("--home", required=True)
    read.add_argument("--out", required=True)
    read.add_argument("--adopt", action="store_true")
    args = parser.parse_args(argv)
    if args.command == "work":
        run_workload(args)
    else:
        run_reader(args)


if __name__ == "__main__":
    main(sys.argv[1:])
