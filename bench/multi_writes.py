"""Throughput of the multi-document writes, in documents per second.

    PYTHONPATH=build/python /usr/bin/python3 bench/multi_writes.py [N [U]]

Inserts N documents (default 100000) in one batch, then updates U of them
(default 1000) one call each by `_id`; each update's cost follows the
planner's candidate selection. Prints figures only; it asserts nothing.
"""
import os
import sys
import tempfile
import time

import bson

import _orvandel_storage as native


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    with tempfile.TemporaryDirectory() as home:
        store = native.NativeStorage(home)
        docs = [bson.encode({"_id": i, "name": "user%d" % i, "n": i % 97}) for i in range(count)]

        start = time.perf_counter()
        inserted, errors = store.insert("bench", "docs", docs)
        elapsed = time.perf_counter() - start
        print("batch insert: %d documents in %.3f s, %.0f docs/s (%d errors)"
              % (inserted, elapsed, inserted / elapsed, len(errors)))

        updates = min(count, int(sys.argv[2]) if len(sys.argv) > 2 else 1000)
        start = time.perf_counter()
        for i in range(updates):
            store.update_matching("bench", "docs", bson.encode({"_id": i}),
                                  bson.encode({"$inc": {"n": 1}}), False, False)
        elapsed = time.perf_counter() - start
        print("update by _id: %d calls in %.3f s, %.0f docs/s" % (updates, elapsed, updates / elapsed))
        del store
    return 0


if __name__ == "__main__":
    os.environ.setdefault("ORVANDEL_TEST_FAST_STORAGE", "1")
    sys.exit(main())
