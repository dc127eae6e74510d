"""insert_one and find_by_id over 100000 small documents, in documents per second.

A measurement script, not a test: run it against a build with
    PYTHONPATH=build/python /usr/bin/python3 bench/byid_bench.py [count]
"""
import os
import sys
import tempfile
import time

import bson

import _orvandel_storage as native


def rate(count, seconds):
    return count / seconds if seconds > 0 else float("inf")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    os.environ.setdefault("ORVANDEL_TEST_FAST_STORAGE", "1")
    docs = [bson.encode({"_id": i, "name": "user%d" % i, "n": i % 97}) for i in range(count)]
    wrapped = [bson.encode({"v": i}) for i in range(count)]
    with tempfile.TemporaryDirectory(prefix="orvandel-bench-") as home:
        store = native.NativeStorage(home)

        start = time.perf_counter()
        for doc in docs:
            store.insert_one("bench", "docs", doc)
        inserted = time.perf_counter() - start

        start = time.perf_counter()
        for key in wrapped:
            if store.find_by_id("bench", "docs", key) is None:
                raise SystemExit("a document went missing")
        found = time.perf_counter() - start
        del store

    print("insert_one: %d documents in %.2f s, %.0f documents/s" % (count, inserted, rate(count, inserted)))
    print("find_by_id: %d documents in %.2f s, %.0f documents/s" % (count, found, rate(count, found)))


if __name__ == "__main__":
    main()
