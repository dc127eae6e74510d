"""Python threads sharing one handle: calls run their storage work at once,
setters wait for the calls in flight, a handle goes when its last call
returns."""
import threading
import time

import pytest

import _orvandel_storage as native
from conftest import dec, enc, run_python, wrap_id

THREADS = 4
JOIN_TIMEOUT = 60


def run_threads(target, count=THREADS):
    """Runs target(0..count-1) on threads started together; re-raises the
    first failure of any of them."""
    start = threading.Barrier(count)
    failures = []

    def body(index):
        try:
            start.wait()
            target(index)
        except BaseException as error:  # noqa: B036 - handed to the main thread
            failures.append(error)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(JOIN_TIMEOUT)
    assert not any(thread.is_alive() for thread in threads), "a thread did not finish"
    if failures:
        raise failures[0]


class Converting:
    """An integer argument whose conversion first runs `action`: a call holds
    its borrow while its arguments are converted, so the action runs inside
    the call."""

    def __init__(self, value, action):
        self.value = value
        self.action = action

    def __index__(self):
        self.action()
        return self.value


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the outcome is compared
        return error


ROUNDS = 120


def test_threads_writing_reading_and_changing_collections_at_once_lose_nothing(store):
    store.create_index("db", "shared", "k_1", enc({"k": 1}), enc({}))
    store.insert_one("db", "counters", enc({"_id": "n", "n": 0}))

    def worker(t):
        own = f"own{t}"
        for i in range(ROUNDS):
            key = t * ROUNDS + i
            store.insert_one("db", "shared", enc({"_id": key, "k": key % 10, "t": t}))
            assert dec(store.find_by_id("db", "shared", wrap_id(key)))["t"] == t
            # The same document from every thread: conflicting writes retry.
            store.update_matching("db", "counters", enc({"_id": "n"}), enc({"$inc": {"n": 1}}),
                                  False, False)
            store.insert_one("db", own, enc({"_id": i, "v": i}))
            assert store.replace_by_id("db", own, wrap_id(i), enc({"_id": i, "v": -i}))
            if i % 2:
                assert store.delete_by_id("db", own, wrap_id(i))
            if i % 20 == 0:
                # Catalog changes on the shared collection and on its own ones
                # while the other threads write and read them.
                assert store.create_index("db", "shared", f"t{t}_1", enc({f"t{t}": 1}), enc({}))
                store.create_index("db", own, "v_1", enc({"v": 1}), enc({}))
                assert store.drop_index("db", "shared", f"t{t}_1")
                store.drop_index("db", own, "v_1")
                assert store.create_collection("db", f"tmp{t}")
                store.insert_one("db", f"tmp{t}", enc({"_id": i}))
                assert store.rename_collection("db", f"tmp{t}", "db", f"moved{t}", False) == (
                    True, None)
                assert store.count_matching("db", f"moved{t}", enc({})) == 1
                assert store.drop_collection("db", f"moved{t}")

    run_threads(worker)

    total = THREADS * ROUNDS
    assert dec(store.find_by_id("db", "counters", wrap_id("n")))["n"] == total
    assert store.count_matching("db", "shared", enc({})) == total
    for k in range(10):
        found = sorted(dec(doc)["_id"] for doc in store.find_matching("db", "shared", enc({"k": k})))
        assert found == [key for key in range(total) if key % 10 == k]
    for t in range(THREADS):
        docs = [dec(doc) for doc in store.scan_collection("db", f"own{t}")]
        assert docs == [{"_id": i, "v": -i} for i in range(0, ROUNDS, 2)]
    assert sorted(store.list_collections("db")) == sorted(
        ["shared", "counters"] + [f"own{t}" for t in range(THREADS)])
    assert [dec(spec)["name"] for spec in store.list_indexes("db", "shared")] == ["_id_", "k_1"]

    entries = store.read_oplog(1, 1_000_000)
    seqs = [seq for seq, _ in entries]
    assert seqs == sorted(set(seqs))
    inserted = sorted(dec(entry)["o"]["_id"] for _, entry in entries
                      if dec(entry)["op"] == "i" and dec(entry)["ns"] == "db.shared")
    assert inserted == list(range(total))


def test_indexed_reads_during_index_changes_on_the_same_collection(store):
    # The documents stay as they are; only the indexes come and go, so every
    # read has one right answer whichever plan it takes.
    docs = 2000
    store.insert("db", "c", [enc({"_id": i, "a": i % 7, "b": i % 3}) for i in range(docs)])
    expected = {a: [i for i in range(docs) if i % 7 == a] for a in range(7)}
    changing = threading.Event()

    def worker(t):
        if t == 0:
            try:
                for _ in range(30):
                    store.create_index("db", "c", "a_1", enc({"a": 1}), enc({}))
                    store.create_index("db", "c", "a_1_b_1", enc({"a": 1, "b": 1}), enc({}))
                    store.drop_index("db", "c", "a_1")
                    store.drop_all_indexes("db", "c")
            finally:
                changing.set()
            return
        round_ = 0
        while not changing.is_set():
            a = (t + round_) % 7
            round_ += 1
            found = [dec(doc)["_id"] for doc in store.find_matching("db", "c", enc({"a": a}))]
            assert sorted(found) == expected[a]
            assert store.count_matching("db", "c", enc({"a": a, "b": {"$gte": 0}})) == len(
                expected[a])

    run_threads(worker)


def test_a_setter_waits_for_the_call_in_flight(store):
    entered, go = threading.Event(), threading.Event()

    def hold():
        entered.set()
        assert go.wait(JOIN_TIMEOUT)

    results = {}
    reader = threading.Thread(
        target=lambda: results.update(reader=outcome(
            lambda: store.read_oplog(Converting(1, hold), 10))))
    reader.start()
    assert entered.wait(JOIN_TIMEOUT)  # the reader's call holds its borrow
    setter = threading.Thread(
        target=lambda: results.update(setter=outcome(lambda: store.set_oplog_max_entries(7))))
    setter.start()
    try:
        setter.join(0.3)
        # Refusing would have ended the setter at once.
        assert setter.is_alive() and "setter" not in results
    finally:
        go.set()
        reader.join(JOIN_TIMEOUT)
        setter.join(JOIN_TIMEOUT)
    assert results == {"reader": [], "setter": None}
    assert dec(store.get_collection_options("local", "oplog.rs"))["max"] == 7


def test_setters_are_not_starved_by_a_stream_of_calls(store):
    store.insert_one("db", "c", enc({"_id": 1}))
    stop = threading.Event()

    def worker(t):
        if t > 0:
            while not stop.is_set():
                assert store.find_by_id("db", "c", wrap_id(1)) is not None
                store.insert_one("db", "c", enc({}))
            return
        try:
            for n in range(1, 101):
                store.set_oplog_max_entries(n)
                store.set_enable_oplog(n % 2 == 0)
                store.set_oplog_retention_seconds(n)
        finally:
            stop.set()

    run_threads(worker)
    assert dec(store.get_collection_options("local", "oplog.rs"))["max"] == 100


# A call keeps the interpreter lock unless it has to wait or to work long.
# Here a bulk update of a large collection holds the collection's lock while
# other calls come: a write waiting for that lock must let the other Python
# threads run, and the borrow rules hold for calls that gave the lock up.
BULK_DOCS = 100_000


class BulkUpdateHoldingTheLock:
    """Runs an update of every document of db.big on a thread; entered once
    that update is surely under way (holding the collection's lock)."""

    def __init__(self, store):
        self.store = store
        for start in range(0, BULK_DOCS, 20_000):
            store.insert("db", "big", [enc({"_id": i, "n": i}) for i in range(start, start + 20_000)],
                         True)
        self.started = threading.Event()
        self.done_at = None
        self.thread = threading.Thread(target=self._update)

    def _update(self):
        self.started.set()
        result = self.store.update_matching("db", "big", enc({}), enc({"$inc": {"n": 1}}), True,
                                            False)
        self.done_at = time.monotonic()
        assert dec(result)["modified"] == BULK_DOCS

    def __enter__(self):
        self.thread.start()
        assert self.started.wait(JOIN_TIMEOUT)
        time.sleep(0.05)  # past the call's first steps, into its work
        return self

    def __exit__(self, *exc):
        self.thread.join(JOIN_TIMEOUT)
        assert not self.thread.is_alive()


class Ticker:
    """A pure-Python thread noting the time, about every millisecond."""

    def __init__(self):
        self.ticks = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run)

    def _run(self):
        while not self.stop.is_set():
            self.ticks.append(time.monotonic())
            time.sleep(0.001)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(JOIN_TIMEOUT)

    def between(self, start, end):
        return [tick for tick in self.ticks if start < tick < end]


def first_doc_updated(store):
    return dec(store.find_by_id("db", "big", wrap_id(0)))["n"] == 1


def test_a_write_waiting_for_a_collection_lock_lets_other_threads_run(store):
    waited = {}

    def insert():
        start = time.monotonic()
        store.insert_one("db", "big", enc({"_id": "late"}))
        # The update commits under the lock: seen done, it was waited for.
        waited.update(start=start, end=time.monotonic(), after_update=first_doc_updated(store))

    with Ticker() as ticker, BulkUpdateHoldingTheLock(store):
        writer = threading.Thread(target=insert)
        writer.start()
        writer.join(JOIN_TIMEOUT)
    assert waited["after_update"]
    assert waited["end"] - waited["start"] > 0.2, "the update was too quick to show the wait"
    # The ticker ran all along the wait, not only before the insert began.
    assert ticker.between(waited["start"] + 0.1, waited["end"])


def test_borrows_of_calls_waiting_for_a_collection_lock(store):
    seen = {}

    def set_then_look():
        store.set_oplog_max_entries(7)
        # The calls in flight ended before the setter went on.
        seen["setter"] = (store.find_by_id("db", "big", wrap_id("late")) is not None,
                          first_doc_updated(store))

    def read_options():
        seen["reader"] = dec(store.get_collection_options("local", "oplog.rs"))["max"]

    with BulkUpdateHoldingTheLock(store):
        writer = threading.Thread(target=lambda: store.insert_one("db", "big",
                                                                  enc({"_id": "late"})))
        writer.start()
        time.sleep(0.05)  # the insert waits for the lock, without the interpreter lock
        setter = threading.Thread(target=set_then_look)
        setter.start()
        time.sleep(0.05)  # the setter waits for the two calls in flight
        # A call made meanwhile waits for the setter.
        reader = threading.Thread(target=read_options)
        reader.start()
        for thread in (writer, setter, reader):
            thread.join(JOIN_TIMEOUT)
    assert seen == {"setter": (True, True), "reader": 7}


# A call made by Python code that runs inside a call of the same thread on
# the same handle (here an argument's __index__) never waits for the outer
# call: it is refused, as a setter inside any call, or runs at once.
@pytest.mark.parametrize(
    "outer, inner, expected",
    [
        ("shared", lambda s: s.oplog_tail_seq(), 0),
        ("shared", lambda s: s.set_oplog_max_entries(5), "Already borrowed"),
        ("exclusive", lambda s: s.oplog_tail_seq(), "Already mutably borrowed"),
        ("exclusive", lambda s: s.set_enable_oplog(False), "Already borrowed"),
    ],
)
def test_a_call_inside_a_call_of_the_same_thread(store, outer, inner, expected):
    seen = []
    argument = Converting(3, lambda: seen.append(outcome(lambda: inner(store))))
    if outer == "shared":
        assert store.read_oplog(argument, 10) == []
    else:
        assert store.set_oplog_max_entries(argument) is None
    [result] = seen
    if isinstance(expected, str):
        assert isinstance(result, RuntimeError) and str(result) == expected
    else:
        assert result == expected
    store.set_oplog_max_entries(10)  # every borrow was given back


def test_a_handle_released_while_calls_are_in_flight_then_reopened(home):
    # The workers reach the handle only through the list: once the main
    # thread empties it, the last call to return closes the home.
    holder = [native.NativeStorage(home)]
    # The main thread passes `closed` too: should its clear drop the last
    # reference, the close runs inside the clear (the lock given up), and no
    # worker may reopen before it has returned.
    running, closed, reopened = (threading.Barrier(THREADS + 1), threading.Barrier(THREADS + 1),
                                 threading.Barrier(THREADS))
    inserted = [0] * THREADS
    failures = []

    def worker(t):
        try:
            running.wait()
            while True:
                try:
                    holder[0].insert_one("db", f"c{t}", enc({"_id": inserted[t]}))
                except IndexError:
                    break
                inserted[t] += 1
            closed.wait()  # every call on the old handle has returned
            if t == 0:
                holder.append(native.NativeStorage(home))
            reopened.wait()
            store = holder[0]
            assert store.count_matching("db", f"c{t}", enc({})) == inserted[t]
            store.insert_one("db", f"c{t}", enc({"_id": "after"}))
            assert dec(store.find_by_id("db", f"c{t}", wrap_id("after")))["_id"] == "after"
        except BaseException as error:  # noqa: B036 - handed to the main thread
            failures.append(error)
            for barrier in (running, closed, reopened):
                barrier.abort()

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    running.wait()
    time.sleep(0.2)
    holder.clear()
    try:
        closed.wait(JOIN_TIMEOUT)
    except threading.BrokenBarrierError:
        pass  # a worker failed: its error is reported below
    for thread in threads:
        thread.join(JOIN_TIMEOUT)
    assert not any(thread.is_alive() for thread in threads)
    assert not failures, failures
    assert all(count > 0 for count in inserted)
    holder.clear()



def test_many_short_lived_threads_stay_within_the_session_limit(home):
    # Two thousand threads, eight at a time, each making calls on one handle
    # whose connection allows 100 sessions: a session kept per thread, or one
    # a call never gave back, would run out of them.
    store = native.NativeStorage.open_with_config(
        home, "create,session_max=100,cache_size=64M,log=(enabled=true,prealloc=false)")
    store.create_index("db", "c", "k_1", enc({"k": 1}), enc({}))
    count, at_once = 2000, 8

    def worker(t):
        store.insert_one("db", "c", enc({"_id": t, "k": t % 5}))
        assert dec(store.find_by_id("db", "c", wrap_id(t)))["k"] == t % 5

    for wave in range(0, count, at_once):
        run_threads(lambda i, wave=wave: worker(wave + i), at_once)
    assert store.count_matching("db", "c", enc({})) == count
    assert store.count_matching("db", "c", enc({"k": 3})) == count // 5

# Daemon threads still in calls when the program ends (here four calling in
# a loop and one waiting for the oplog): Python ends such a thread when it
# asks for the interpreter lock back, which must neither crash the process
# nor keep it from exiting.
DAEMONS_AT_EXIT = """
    import threading, time, bson
    import _orvandel_storage as native
    store = native.NativeStorage({home!r})
    store.insert("db", "c", [bson.encode({{"_id": i}}) for i in range(100)])
    def calls():
        wrapped = bson.encode({{"v": 5}})
        while True:
            store.find_by_id("db", "c", wrapped)
    def waits():
        store.wait_for_oplog(store.oplog_tail_seq(), 10 ** 9)
    for target in [calls, calls, calls, calls, waits]:
        threading.Thread(target=target, daemon=True).start()
    time.sleep(0.3)
    print("exiting", flush=True)
"""


def test_daemon_threads_in_calls_do_not_stop_the_program_ending(home):
    out, err, code = run_python(DAEMONS_AT_EXIT.format(home=home), timeout=60)
    assert (out, code) == ("exiting\n", 0), err
