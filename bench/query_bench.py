"""Find throughput with and without a secondary index.

Loads 100000 documents into two collections (one with an index on `k`), then
times an indexed equality find, a filtered collection scan, and the same
finds on the collection without the index. Prints documents per second.
Then three scans that select the same documents of the collection without
the index, by equality, by a regular expression and by $expr, with the cost
per document examined of each and its ratio to the equality scan.
A measurement, never a test.

    PYTHONPATH=build/python python3 bench/query_bench.py [N]
"""
import sys
import tempfile
import time

import bson

import _orvandel_storage as native

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
BATCH = 1000


def load(store, coll):
    for start in range(0, N, BATCH):
        docs = [
            bson.encode({"_id": i, "k": i % 1000, "v": i % 7, "s": "x" * (i % 13)})
            for i in range(start, min(start + BATCH, N))
        ]
        store.insert("bench", coll, docs)


def rate(label, docs_seen, run, repeat):
    started = time.perf_counter()
    for _ in range(repeat):
        found = run()
    elapsed = time.perf_counter() - started
    print(f"{label:<48} {len(found):>7} found  {docs_seen * repeat / elapsed:>14,.0f} docs/s")


def main():
    with tempfile.TemporaryDirectory() as home:
        store = native.NativeStorage(home)
        store.set_enable_oplog(False)
        load(store, "indexed")
        load(store, "plain")
        store.create_index("bench", "indexed", "k_1", bson.encode({"k": 1}), bson.encode({}))
        eq = bson.encode({"k": 417})
        scan = bson.encode({"v": 3, "s": {"$gte": "xxxx"}})
        # Documents a scan examines: the whole collection; an index find: its matches.
        hits = N // 1000
        rate("indexed equality find (k_1)", hits,
             lambda: store.find_matching("bench", "indexed", eq), 200)
        rate("same equality find, no index", N,
             lambda: store.find_matching("bench", "plain", eq), 5)
        rate("filtered collection scan (indexed coll)", N,
             lambda: store.find_matching("bench", "indexed", scan), 5)
        rate("filtered collection scan, no index", N,
             lambda: store.find_matching("bench", "plain", scan), 5)
        print(store.explain_plan("bench", "indexed", eq))
        scans = {"equality scan": {"s": "xxxx"},
                 "regex scan": {"s": {"$regex": "^xxxx$"}},
                 "$expr scan": {"$expr": {"$eq": ["$s", "xxxx"]}}}
        per_doc = costs_per_doc(store, {k: bson.encode(v) for k, v in scans.items()}, 5)
        for label, cost in per_doc.items():
            print(f"{label:<48} {cost * 1e9:>10,.0f} ns/doc  "
                  f"{cost / per_doc['equality scan']:>5.2f}x equality")
        del store  # closed before its home goes


def costs_per_doc(store, filters, rounds):
    """Seconds per document examined for each filter over the collection
    without the index: the best of `rounds` interleaved scans."""
    best = {}
    for _ in range(rounds):
        for label, flt in filters.items():
            started = time.perf_counter()
            store.find_matching("bench", "plain", flt)
            elapsed = (time.perf_counter() - started) / N
            best[label] = min(best.get(label, elapsed), elapsed)
    return best


if __name__ == "__main__":
    main()
