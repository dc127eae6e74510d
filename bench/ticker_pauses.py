"""How long other Python threads stop while the module works or waits.

A pure-Python ticker thread asks to wake every millisecond; its pause is how
much later than that it runs. It runs alone first (idle), then beside other
threads that keep calling the module over a 100000-document collection:
  - scan: finds with a filter no index serves, each returning 100 documents;
  - bulk update: an update of every document;
  - index build: an index on a field built and dropped in turn;
  - point calls on a locked collection: writes by `_id` that wait for the
    collection's lock, which a bulk update of the same collection holds;
  - short writes beside a bulk update: three threads each inserting by
    `_id` and updating by `_id` in a small collection of their own, while
    an update of every document of the large one (with one index) fills
    WiredTiger's cache with changes it cannot write out until it commits;
  - collections created by inserts: 15 inserts, each into a collection that
    does not exist yet.
The short writes beside a bulk update run again, after their own idle run,
on a second handle with the asynchronous oplog (ORVANDEL_OPLOG_ASYNC).
Printed per case: the ticker's 99th-percentile and largest pause, and the
calls the other threads completed. A measurement, never a test; the load
average is printed with it, since the machine may be shared.

    PYTHONPATH=build/python /usr/bin/python3 bench/ticker_pauses.py [seconds per case]
"""
import gc
import itertools
import os
import shutil
import sys
import tempfile
import threading
import time

import bson

import _orvandel_storage as native

N = 100_000
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
TICK = 0.001
DB, COLL = "bench", "big"
enc = bson.encode


def load(store):
    for start in range(0, N, 10_000):
        store.insert(DB, COLL, [enc({"_id": i, "k": i % 1000, "n": 0, "s": "x" * (i % 13)})
                                for i in range(start, start + 10_000)])


def ticker(pauses, stop):
    last = time.perf_counter()
    while not stop.is_set():
        time.sleep(TICK)
        now = time.perf_counter()
        pauses.append(max(0.0, now - last - TICK))
        last = now


def loop(call, done, stop):
    """Calls `call` until stopped; counts the calls that completed."""
    def body():
        while not stop.is_set():
            call()
            done.append(1)
    return body


def run_case(workers):
    """Runs the ticker for SECONDS beside `workers` (functions of stop and a
    completion list); the pauses seen meanwhile and the calls completed."""
    stop = threading.Event()
    pauses, done = [], []
    threads = [threading.Thread(target=loop(w, done, stop)) for w in workers]
    for thread in threads:
        thread.start()
    time.sleep(0.1)  # every worker inside its first call
    ticking = threading.Event()
    tick = threading.Thread(target=ticker, args=(pauses, ticking))
    tick.start()
    time.sleep(SECONDS)
    ticking.set()
    tick.join()
    stop.set()
    for thread in threads:
        thread.join()
    return pauses, len(done)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    print(f"load average {os.getloadavg()[0]:.1f}; {os.cpu_count()} processors; "
          f"{SECONDS:g} s per case")
    print(f"{'case':<56} {'p99 ms':>8} {'max ms':>8} {'calls':>7}")
    for asynchronous in (False, True):
        home = tempfile.mkdtemp(prefix="orvandel-ticker-")
        try:
            measure(home, asynchronous)
        finally:
            gc.collect()  # the handle closes before its home goes
            shutil.rmtree(home, ignore_errors=True)
    print(f"load average {os.getloadavg()[0]:.1f}")


def open_store(home, asynchronous):
    """A handle on `home`, its oplog written as `asynchronous` says (the
    variable is read at open only)."""
    if asynchronous:
        os.environ["ORVANDEL_OPLOG_ASYNC"] = "1"
    try:
        return native.NativeStorage(home)
    finally:
        os.environ.pop("ORVANDEL_OPLOG_ASYNC", None)


def short_writes(store, coll):
    """An insert by `_id` and an update by `_id` in `coll`, which exists."""
    store.insert_one(DB, coll, enc({"_id": -1}))
    ids = itertools.count()

    def call():
        new_id = next(ids)
        store.insert_one(DB, coll, enc({"_id": new_id, "k": new_id}))
        store.update_matching(DB, coll, enc({"_id": new_id}), enc({"$set": {"k": -new_id}}),
                              False, False)
    return call


def report(name, workers):
    pauses, calls = run_case(workers)
    print(f"{name:<56} {percentile(pauses, 0.99) * 1e3:>8.2f} "
          f"{max(pauses) * 1e3:>8.2f} {calls:>7}", flush=True)


def measure(home, asynchronous):
    store = open_store(home, asynchronous)
    load(store)
    mode = "asynchronous oplog" if asynchronous else "synchronous oplog"

    def bulk_update_indexed():
        store.update_matching(DB, COLL, enc({}), enc({"$inc": {"n": 1}, "$set": {"t": "u"}}),
                              True, False)

    beside_bulk = (f"short writes beside a bulk update (3 threads, {mode})",
                   [bulk_update_indexed] + [short_writes(store, f"own{i}") for i in range(3)])
    if asynchronous:
        store.create_index(DB, COLL, "k_1", enc({"k": 1}), enc({}))
        report(f"idle ({mode})", [])
        report(*beside_bulk)
        return

    ids = itertools.count(N)

    def scan():
        store.find_matching(DB, COLL, enc({"k": 7}))

    def bulk_update():
        store.update_matching(DB, COLL, enc({}), enc({"$inc": {"n": 1}}), True, False)

    def index_build():
        store.create_index(DB, COLL, "k_1", enc({"k": 1}), enc({}))
        store.drop_index(DB, COLL, "k_1")

    def point_write():
        new_id = next(ids)
        store.insert_one(DB, COLL, enc({"_id": new_id, "k": -1}))
        store.replace_by_id(DB, COLL, enc({"v": new_id}), enc({"k": -2}))

    created = itertools.count()

    def create_by_insert():
        # 15 collections, spread over the time the ticker runs; then nothing.
        time.sleep(SECONDS / 16)
        number = next(created)
        if number < 15:
            store.insert_one(DB, f"made{number}", enc({"_id": number}))

    cases = [
        (f"idle ({mode})", []),
        ("scan (3 threads)", [scan] * 3),
        ("bulk update", [bulk_update]),
        ("index build", [index_build]),
        ("point calls on a locked collection (3 threads)", [bulk_update] + [point_write] * 3),
        ("collections created by inserts (15)", [create_by_insert]),
    ]
    for case in cases:
        report(*case)
    store.create_index(DB, COLL, "k_1", enc({"k": 1}), enc({}))
    report(*beside_bulk)


if __name__ == "__main__":
    main()
