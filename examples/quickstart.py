"""A first session with _orvandel_storage: a collection of orders with an
index, a query that uses it, a multi-document update, the oplog entries those
writes made, and the index dropped again. Each step prints one short line.

Run it with `make demo`, or with Debian's interpreter (the one that has the
`bson` package) and the module's folder on the path:

    PYTHONPATH=build-demo/python /usr/bin/python3 examples/quickstart.py

Every argument and result that is a document travels as BSON bytes.
"""
import shutil
import tempfile

import bson

import _orvandel_storage as native

DB, COLL = "shop", "orders"

ORDERS = [
    {"_id": 1, "customer": "ada", "status": "open", "total": 42},
    {"_id": 2, "customer": "grace", "status": "shipped", "total": 17},
    {"_id": 3, "customer": "alan", "status": "open", "total": 99},
    {"_id": 4, "customer": "edsger", "status": "open", "total": 8},
    {"_id": 5, "customer": "barbara", "status": "cancelled", "total": 23},
]


def run(store):
    store.create_collection(DB, COLL)
    store.create_index(DB, COLL, "status_1", bson.encode({"status": 1}), bson.encode({}))
    print(f"created {DB}.{COLL} with index status_1 on {{status: 1}}")

    first_seq = store.oplog_tail_seq() + 1  # the oplog entries of the writes below start here

    inserted, errors = store.insert(DB, COLL, [bson.encode(order) for order in ORDERS])
    print(f"inserted {inserted} orders, {len(errors)} errors")

    open_orders = bson.encode({"status": "open"})
    by_total = bson.encode({"total": -1})
    found = store.find_matching_with(DB, COLL, open_orders, sort_bytes=by_total)
    listed = ", ".join(f"{doc['customer']} ({doc['total']})" for doc in map(bson.decode, found))
    print(f"open orders, largest first: {listed}")

    plan = bson.decode(store.explain_plan(DB, COLL, open_orders))
    print(f"plan for {{status: 'open'}}: {plan['kind']} over {plan.get('index_name', 'no index')}")

    result = bson.decode(store.update_matching(
        DB, COLL, open_orders, bson.encode({"$set": {"status": "shipped"}}), True, False))
    print(f"shipped the open orders: {result['matched']} matched, {result['modified']} modified")

    entries = [bson.decode(entry) for _, entry in store.read_oplog(first_seq, 100)]
    ops = " ".join(entry["op"] for entry in entries)
    print(f"oplog since the inserts: {len(entries)} entries ({ops})")

    print(f"dropped index status_1: {store.drop_index(DB, COLL, 'status_1')}")
    plan = bson.decode(store.explain_plan(DB, COLL, open_orders))
    print(f"plan for {{status: 'open'}} now: {plan['kind']}")

    # By-id methods take the _id wrapped as {"v": id}.
    order = bson.decode(store.find_by_id(DB, COLL, bson.encode({"v": 3})))
    print(f"order 3 by id: {order['customer']}, {order['status']}")


def main():
    home = tempfile.mkdtemp(prefix="orvandel-demo-")
    try:
        store = native.NativeStorage(home)
        print(f"opened a store in {home}")
        run(store)
        # The home closes when its last reference goes; until then a second
        # open of the same folder fails.
        del store
        print("closed the store")
    finally:
        shutil.rmtree(home)  # every home holds a 128 MB log file


if __name__ == "__main__":
    main()
