"""A handle inherited by a forked child: every call is refused at once, the
child's exit touches nothing of it, and the parent's handle goes on.

Each test runs in a fresh interpreter (the oplog's mode is read at open) that
forks; the child ends with a normal exit, so that its interpreter releases
the inherited handle as a program would. The parent waits at most
CHILD_TIMEOUT seconds for the child and kills it after that."""
import json
import shutil

import pytest

import _orvandel_storage as native
from conftest import run_python

MODES = {"sync": {}, "async": {"ORVANDEL_OPLOG_ASYNC": "1"}}

PRELUDE = """
import json, os, signal, sys, threading, time, traceback
import bson
import _orvandel_storage as native

HOME = %(home)r
OTHER = %(other)r
E = bson.encode

def W(value):
    return E({"v": value})

def fork_child(body):
    # The child runs body and exits normally; its exit code, or "hung" when
    # it has not ended after %(timeout)d s (it is killed then).
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            body()
        except BaseException:
            traceback.print_exc()
            code = 3
        sys.stdout.flush()
        sys.exit(code)
    deadline = time.monotonic() + %(timeout)d
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return "hung"

def refusal(call):
    # None when the call raised the fork error, else what it did.
    try:
        result = call()
    except ValueError as error:
        text = str(error)
        expected = ("the handle of %%s was opened by process %%d and cannot be used after a fork; "
                    "a process forked while a handle was open cannot open that home either: "
                    "open handles after forking, or start workers with the spawn or forkserver "
                    "method" %% (HOME, PARENT))
        return None if text == expected else "ValueError: " + text
    except BaseException as error:
        return "%%s: %%s" %% (type(error).__name__, error)
    return "returned %%r" %% (result,)

def follow(s):
    # Every entry handed out is readable (the asynchronous oplog's drainers
    # have written it).
    tail = s.oplog_tail_seq()
    seen = 0
    while seen < tail:
        seen = s.wait_for_oplog(seen, 1000)

def oplog(s):
    return [(e["op"], e["o"].get("_id")) for e in map(bson.decode, (b for _, b in s.read_oplog(1, 1000)))]

PARENT = os.getpid()
"""

CHILD_TIMEOUT = 30

# Every method, with arguments it accepts, in docs/methods.md's order. The
# wait would wait for a minute, past the child's timeout, if it were not
# refused.
CALLS = """
CALLS = {
    "NativeStorage": lambda s: native.NativeStorage(HOME),
    "open_with_config": lambda s: native.NativeStorage.open_with_config(HOME, "create"),
    "set_enable_oplog": lambda s: s.set_enable_oplog(False),
    "set_oplog_retention_seconds": lambda s: s.set_oplog_retention_seconds(1),
    "set_oplog_max_entries": lambda s: s.set_oplog_max_entries(1),
    "insert_one": lambda s: s.insert_one("db", "c", E({"_id": "child", "k": 9})),
    "insert": lambda s: s.insert("db", "c", [E({"_id": "child2"})]),
    "find_by_id": lambda s: s.find_by_id("db", "c", W("p0")),
    "scan_collection": lambda s: s.scan_collection("db", "c"),
    "replace_by_id": lambda s: s.replace_by_id("db", "c", W("p0"), E({"k": "child"})),
    "delete_by_id": lambda s: s.delete_by_id("db", "c", W("p1")),
    "find_matching": lambda s: s.find_matching("db", "c", E({"k": 1})),
    "find_matching_with": lambda s: s.find_matching_with("db", "c", E({}), E({"k": -1}), "k_1"),
    "explain_plan": lambda s: s.explain_plan("db", "c", E({"k": 1})),
    "count_matching": lambda s: s.count_matching("db", "c", E({})),
    "update_matching": lambda s: s.update_matching("db", "c", E({}), E({"$set": {"u": 1}}), True, True),
    "delete_matching": lambda s: s.delete_matching("db", "c", E({}), 0),
    "create_index": lambda s: s.create_index("db", "c", "u_1", E({"u": 1}), E({})),
    "list_indexes": lambda s: s.list_indexes("db", "c"),
    "drop_index": lambda s: s.drop_index("db", "c", "k_1"),
    "drop_all_indexes": lambda s: s.drop_all_indexes("db", "c"),
    "prune_ttl": lambda s: s.prune_ttl("db", "c", 2**50),
    "prune_ttl_all_collections": lambda s: s.prune_ttl_all_collections(2**50),
    "collection_exists": lambda s: s.collection_exists("db", "c"),
    "create_collection": lambda s: s.create_collection("db", "child"),
    "drop_collection": lambda s: s.drop_collection("db", "c"),
    "drop_database": lambda s: s.drop_database("db"),
    "rename_collection": lambda s: s.rename_collection("db", "c", "db", "moved", True),
    "list_collections": lambda s: s.list_collections("db"),
    "list_databases": lambda s: s.list_databases(),
    "get_collection_options": lambda s: s.get_collection_options("db", "c"),
    "set_collection_options": lambda s: s.set_collection_options("db", "c", E({"note": 1})),
    "collection_is_capped": lambda s: s.collection_is_capped("db", "c"),
    "collection_data_size": lambda s: s.collection_data_size("db", "c"),
    "index_sizes": lambda s: s.index_sizes("db", "c"),
    "scan_docs_after_id_key": lambda s: s.scan_docs_after_id_key("db", "c"),
    "collection_uuid": lambda s: s.collection_uuid("db", "fresh"),
    "current_cluster_time": lambda s: s.current_cluster_time(),
    "read_oplog": lambda s: s.read_oplog(1, 10),
    "oplog_floor_seq": lambda s: s.oplog_floor_seq(),
    "oplog_tail_seq": lambda s: s.oplog_tail_seq(),
    "wait_for_oplog": lambda s: s.wait_for_oplog(10**9, 60000),
    "notify_oplog_waiters": lambda s: s.notify_oplog_waiters(),
    "read_preimage": lambda s: s.read_preimage(1),
    "prune_oplog": lambda s: s.prune_oplog(2**40),
    "emit_noop_heartbeat": lambda s: s.emit_noop_heartbeat(),
    "find_seq_for_ts": lambda s: s.find_seq_for_ts(0, 0),
    "add_user": lambda s: s.add_user("admin", "u", E({"user": "u"}), True),
    "get_user": lambda s: s.get_user("admin", "u"),
    "drop_user": lambda s: s.drop_user("admin", "u"),
    "list_users": lambda s: s.list_users(),
    "add_role": lambda s: s.add_role("admin", "r", E({"role": "r"}), True),
    "get_role": lambda s: s.get_role("admin", "r"),
    "drop_role": lambda s: s.drop_role("admin", "r"),
    "list_roles": lambda s: s.list_roles(),
    "get_profile": lambda s: s.get_profile("db"),
    "set_profile": lambda s: s.set_profile("db", 2, 0, 1.0),
    "ensure_profile_collection": lambda s: s.ensure_profile_collection("db"),
}
"""


def every_method():
    return {"NativeStorage"} | {name for name in vars(native.NativeStorage)
                                if not name.startswith("_")}


def run_forking(tmp_path, mode, body):
    """Runs the prelude and `body` in a fresh interpreter with the oplog's
    `mode`; returns its last line of standard output, decoded from JSON."""
    home, other = tmp_path / "home", tmp_path / "other"
    home.mkdir()
    other.mkdir()
    script = PRELUDE % {"home": str(home), "other": str(other), "timeout": CHILD_TIMEOUT}
    try:
        out, err, code = run_python(script + CALLS + body, env=MODES[mode],
                                    timeout=3 * CHILD_TIMEOUT)
    finally:
        shutil.rmtree(home)
        shutil.rmtree(other)
    assert (code, err) == (0, ""), out
    return json.loads(out.splitlines()[-1])


def test_the_table_calls_every_method():
    table = {}
    exec(CALLS, {}, table)
    assert set(table["CALLS"]) == every_method()


@pytest.mark.parametrize("mode", MODES)
def test_a_child_is_refused_every_call_and_the_parent_keeps_exactly_its_writes(tmp_path, mode):
    seen = run_forking(tmp_path, mode, """
def call_everything():
    failures = {name: what for name, call in CALLS.items() if (what := refusal(lambda: call(s)))}
    print(json.dumps(failures), file=sys.stderr if failures else sys.stdout)

s = native.NativeStorage(HOME)
s.create_index("db", "c", "k_1", E({"k": 1}), E({}))
for i in range(3):
    s.insert_one("db", "c", E({"_id": "p%d" % i, "k": i}))
follow(s)
files = sorted(os.listdir(HOME))
before = oplog(s)
child = fork_child(call_everything)
for i in range(3, 6):
    s.insert_one("db", "c", E({"_id": "p%d" % i, "k": i}))
follow(s)
stray = sorted(set(os.listdir(HOME)) ^ set(files))
del s
s = native.NativeStorage(HOME)
print(json.dumps({
    "child": child,
    "stray": stray,
    "docs": [bson.decode(d) for d in s.scan_collection("db", "c")],
    "new_oplog": oplog(s)[len(before):],
    "old_oplog_kept": oplog(s)[:len(before)] == before,
    "databases": s.list_databases(),
    "collections": s.list_collections("db"),
    "indexes": [bson.decode(i)["name"] for i in s.list_indexes("db", "c")],
    "options": bson.decode(s.get_collection_options("db", "c")).get("note"),
    "users": s.list_users() + s.list_roles(),
    "profile": bson.decode(s.get_profile("db"))["level"],
}))
""")
    assert seen == {
        "child": 0,
        "stray": [],
        "docs": [{"_id": "p%d" % i, "k": i} for i in range(6)],
        "new_oplog": [["i", "p3"], ["i", "p4"], ["i", "p5"]],
        "old_oplog_kept": True,
        "databases": ["db", "local"],
        "collections": ["c"],
        "indexes": ["_id_", "k_1"],
        "options": None,
        "users": [],
        "profile": 0,
    }


@pytest.mark.parametrize("mode", MODES)
def test_a_child_that_calls_nothing_exits_and_the_parent_goes_on(tmp_path, mode):
    seen = run_forking(tmp_path, mode, """
s = native.NativeStorage(HOME)
s.insert_one("db", "c", E({"_id": 1}))
child = fork_child(lambda: None)
s.insert_one("db", "c", E({"_id": 2}))
follow(s)
print(json.dumps([child, [bson.decode(d)["_id"] for d in s.scan_collection("db", "c")],
                  [op for op, _ in oplog(s)]]))
""")
    assert seen == [0, [1, 2], ["i", "i"]]


@pytest.mark.parametrize("mode", MODES)
def test_a_child_forked_while_a_thread_waits_for_the_oplog_is_refused(tmp_path, mode):
    # The waiting call holds a blocking borrow at the fork: the child's
    # setter would be refused "Already borrowed" by the borrow gate, and its
    # other calls would reach locks and WiredTiger through the copy.
    seen = run_forking(tmp_path, mode, """
s = native.NativeStorage(HOME)
s.insert_one("db", "c", E({"_id": 1}))
follow(s)
tail = s.oplog_tail_seq()
waited = []
waiter = threading.Thread(target=lambda: waited.append(s.wait_for_oplog(tail, 10000)))
waiter.start()
time.sleep(0.2)  # the waiter is inside its call (a later start only weakens the test)
names = ["set_enable_oplog", "set_oplog_max_entries", "wait_for_oplog", "find_by_id", "insert_one"]

def calls():
    failures = {name: what for name in names if (what := refusal(lambda: CALLS[name](s)))}
    print(json.dumps(failures), file=sys.stderr if failures else sys.stdout)

child = fork_child(calls)
s.insert_one("db", "c", E({"_id": 2}))
waiter.join(30)
print(json.dumps([child, waiter.is_alive(), waited == [tail + 1],
                  [bson.decode(d)["_id"] for d in s.scan_collection("db", "c")]]))
""")
    assert seen == [0, False, True, [1, 2]]


@pytest.mark.parametrize("mode", MODES)
def test_a_child_opens_a_home_of_its_own_while_the_inherited_one_is_refused(tmp_path, mode):
    seen = run_forking(tmp_path, mode, """
s = native.NativeStorage(HOME)
s.insert_one("db", "c", E({"_id": "parent"}))

def own_home():
    mine = native.NativeStorage(OTHER)
    mine.insert_one("db", "c", E({"_id": "child"}))
    assert mine.find_by_id("db", "c", W("child")) is not None
    assert refusal(lambda: s.find_by_id("db", "c", W("parent"))) is None
    del mine

child = fork_child(own_home)
other = native.NativeStorage(OTHER)
print(json.dumps([child,
                  [bson.decode(d)["_id"] for d in other.scan_collection("db", "c")],
                  [bson.decode(d)["_id"] for d in s.scan_collection("db", "c")]]))
""")
    assert seen == [0, ["child"], ["parent"]]
