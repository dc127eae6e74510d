"""Kill cycles: a workload child killed with SIGKILL at a random moment, the
home reopened and judged against the acknowledged operations.

One cycle, on a fresh home under /tmp, runs `rounds` workload children one
after the other; each opens the home the previous one left (the first finds
it empty), reports what it found, works, and is killed, sometimes while it is
still opening. A last reader opens the home once more. Each state seen after
a kill must be the state after some prefix of the operations the killed
child had acknowledged, or after all of them and the one in flight; no
operation acknowledged more than the mode's loss window before the kill may
be missing; indexed reads must agree with the documents, the oplog's entries
with the documents, and rows of no collection stay invisible.

A cycle's report is a JSON-ready dict; a failing cycle keeps its folder
(journals, dumps, and a copy of the home as each kill left it) and names it.
Run one cycle by hand with
    PYTHONPATH=build/python:tests/python /usr/bin/python3 tests/python/crash_cycle.py \\
        --mode nonlogged --seed 7
"""
import argparse
import concurrent.futures
import dataclasses
import json
import os
import pickle
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from crash_model import Model, Observed, canonical, decode_bson, differences, ns_text, replay_oplog

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "crash_child.py")
IDS_PER_ROUND = 10_000_000


@dataclasses.dataclass(frozen=True)
class Mode:
    name: str
    env: dict
    # An operation acknowledged longer than this before the kill must
    # survive it. Commits are never synced (ORVANDEL_FORCE_DURABLE adds only
    # a checkpoint at close), so in every mode the last moment's may not.
    loss_window: float = 2.0
    # With the asynchronous oplog and logged data tables a write can survive
    # its lost oplog entry: where open has marked entries as lost, the oplog
    # need not describe every document.
    entries_may_be_lost: bool = False


MODES = {
    mode.name: mode
    for mode in (
        # A checkpoint every second in the logged modes too, so that kills
        # land during checkpoints; "durable" keeps the default interval.
        Mode("default", {"ORVANDEL_CHECKPOINT_SECONDS": "1"}),
        Mode("durable", {"ORVANDEL_FORCE_DURABLE": "1"}),
        Mode("nonlogged", {"ORVANDEL_DATA_NONLOGGED": "1", "ORVANDEL_CHECKPOINT_SECONDS": "1"}),
        Mode("async", {"ORVANDEL_OPLOG_ASYNC": "1", "ORVANDEL_CHECKPOINT_SECONDS": "1"},
             entries_may_be_lost=True),
        Mode("async-nonlogged", {"ORVANDEL_OPLOG_ASYNC": "1", "ORVANDEL_DATA_NONLOGGED": "1",
                                 "ORVANDEL_CHECKPOINT_SECONDS": "1"}),
    )
}


def requested_modes():
    """The names CRASH_MODES lists, separated by commas; empty when it is unset."""
    return set((os.environ.get("CRASH_MODES") or "").split(",")) - {""}


def chosen_modes(available):
    """The names of `available` that CRASH_MODES picks, all of them when it is unset.
    The full-disk test names its modes as these, so one choice serves both."""
    requested = requested_modes()
    return sorted(name for name in available if not requested or name in requested)


def crash_modes_usage():
    """Why CRASH_MODES cannot be used, or None: a name that is no mode."""
    unknown = sorted(requested_modes() - set(MODES))
    if not unknown:
        return None
    return ("CRASH_MODES=%s: no mode named %s; the modes are %s (separated by commas)"
            % (os.environ.get("CRASH_MODES"), ", ".join(unknown), ", ".join(MODES)))


# The no-op entries by which open marks sequence numbers an unclosed
# asynchronous session lost.
LOST_MARKERS = ("lost oplog entry", "oplog entries may have been lost")


def child_env(mode):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVANDEL_")}
    env.update(mode.env)
    return env


# --- the journal -------------------------------------------------------------------------------


@dataclasses.dataclass
class Journal:
    ops: list  # every operation begun, in order
    results: list  # the acknowledged ones' results (a prefix of ops)
    ack_times: list
    started: bool

    @property
    def acked(self):
        return len(self.results)

    @property
    def in_flight(self):
        return self.ops[self.acked] if len(self.ops) > self.acked else None


def read_journal(path):
    journal = Journal([], [], [], False)
    if not os.path.exists(path):
        return journal
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            try:
                record = json.loads(line)
            except ValueError:
                break  # the kill cut this line short: nothing after it was written
            if "started" in record:
                journal.started = True
            elif "b" in record:
                journal.ops.append(record["op"])
            elif "a" in record:
                journal.results.append(record["result"])
                journal.ack_times.append(record["t"])
    return journal


# --- judging one kill -------------------------------------------------------------------------


def _describe(op):
    if op is None:
        return "none"
    shown = {k: v for k, v in op.items() if k not in ("doc", "docs")}
    if "docs" in op:
        shown["docs"] = "%d documents" % len(op["docs"])
    return json.dumps(shown)


class Findings:
    """What one judgement found: failures (kind, text), each text labelled
    with the kill it concerns, and short tags of the faults behind them."""

    def __init__(self, label):
        self.label = label
        self.failures = []
        self.faults = set()

    def fail(self, kind, text, *faults):
        self.failures.append((kind, "%s: %s" % (self.label, text)))
        self.faults.update(faults)


def _state_faults(expected, observed, ever):
    """Tags for the ways a reopened state differs from the expected one."""
    faults = set()
    for ns in set(observed) - set(expected):
        faults.add("dropped or renamed-away collection back" if ns in ever
                   else "collection from nowhere")
    if set(expected) - set(observed):
        faults.add("collection missing")
    for ns in set(expected) & set(observed):
        want, got = expected[ns], observed[ns]
        if want.indexes != got.indexes:
            faults.add("indexes differ")
        if set(want.docs) - set(got.docs):
            faults.add("documents missing")
        if set(got.docs) - set(want.docs):
            faults.add("documents too many")
        if any(canonical(want.docs[i]) != canonical(got.docs[i])
               for i in set(want.docs) & set(got.docs)):
            faults.add("documents changed")
    return faults


def check_prefix(mode, base, journal, kill_time, observed, findings):
    """Finds the prefix of the journal whose state the reopened home shows,
    and the acknowledged results the model does not give; returns the
    model of that prefix and what the kill cost."""
    stats = {"acked": journal.acked, "in_flight": (journal.in_flight or {}).get("kind")}
    model = base.copy()
    keys = [model.state_key()]
    ever = set(model.collections)
    for number, op in enumerate(journal.ops):
        result = model.apply(op)
        keys.append(model.state_key())
        ever |= set(model.collections)
        if number < journal.acked and journal.results[number] != result:
            findings.fail("result", "operation %d %s acknowledged %s, the model gives %s"
                          % (number, _describe(op), journal.results[number], result),
                          "acknowledged result differs")

    found = dict(observed.state_key())
    matching = [k for k, key in enumerate(keys) if dict(key) == found]

    def distance(k):
        wanted = dict(keys[k])
        return sum(1 for ns in set(wanted) | set(found) if wanted.get(ns) != found.get(ns))

    k = matching[-1] if matching else min(range(len(keys)), key=lambda k: (distance(k), -k))
    state = base.copy()
    for op in journal.ops[:k]:
        state.apply(op)
    stats["prefix"] = k
    lines = differences(state.collections, observed.collections,
                        "the state after %d operations" % k)
    if lines or not matching:
        faults = _state_faults(state.collections, observed.collections, ever)
        findings.fail("prefix", "no prefix of the %d acknowledged operations (in flight: %s) "
                      "gives the reopened state; nearest is the state after %d:\n    %s"
                      % (journal.acked, _describe(journal.in_flight), k, "\n    ".join(lines)),
                      *["no prefix: " + fault for fault in sorted(faults) or ["state differs"]])
    elif k < journal.acked:
        age = kill_time - journal.ack_times[k]
        stats["lost"] = journal.acked - k
        stats["lost_age"] = round(age, 3)
        if age > mode.loss_window:
            findings.fail("lost", "%d acknowledged operations lost, the first (%d: %s) "
                          "acknowledged %.2f s before the kill"
                          % (journal.acked - k, k, _describe(journal.ops[k]), age),
                          "acknowledged operations lost")
    elif k > journal.acked:
        stats["in_flight_applied"] = True
    return state, stats


READER_FAULTS = {
    "index": "index disagrees with documents",
    "orphan": "rows of no collection visible",
    "adopted": "rows of no collection adopted",
}


def lost_markers(entries):
    return sum(1 for _, entry in entries
               if entry.get("op") == "n" and entry.get("o", {}).get("msg") in LOST_MARKERS)


def check_oplog(dump, observed, findings, mode=None, stats=None):
    """The oplog's entries, replayed from nothing, give the documents; where
    the mode may lose entries of surviving writes and open marked some as
    lost, only that the oplog has no unmarked gap. The count of such marks
    goes to `stats`."""
    entries = [(seq, decode_bson(raw)) for seq, raw in dump["oplog"]]
    seqs = [seq for seq, _ in entries]
    if seqs and seqs != list(range(seqs[0], seqs[-1] + 1)):
        missing = sorted(set(range(seqs[0], seqs[-1] + 1)) - set(seqs))
        findings.fail("oplog", "the oplog misses sequence numbers %s" % missing[:10],
                      "oplog gaps")
    markers = lost_markers(entries)
    if markers and stats is not None:
        stats["lost_markers"] = markers
    if dump["oplog_floor"] > 1 or (markers and mode and mode.entries_may_be_lost):
        return  # pruned, or marked as incomplete: the history is not whole
    replayed, problems = replay_oplog(entries)
    for tag, text in problems:
        findings.fail("oplog", text, tag)
    for ns, coll in sorted(replayed.items()):
        catalog = observed.uuids.get(ns)
        if coll.uuid and catalog and coll.uuid != catalog:
            findings.fail("oplog", "%s: the oplog's entries carry uuid %s, the catalog %s"
                          % (ns_text(ns), coll.uuid, catalog), "oplog uuid differs from the catalog's")
    lines = differences(replayed, observed.collections, "the oplog")
    if lines:
        findings.fail("oplog", "the oplog disagrees with the documents:\n    "
                      + "\n    ".join(lines), "oplog disagrees with documents")


def judge(mode, base, journal, kill_time, dump, label):
    """Holds what a reader found after a kill against the killed child's
    journal; returns the findings, the model of the state found (the next
    round's start) and what the kill cost."""
    findings = Findings(label)
    if "open_error" in dump:
        findings.fail("reopen", "the open failed: " + dump["open_error"], "open failed")
        return findings, base, {"acked": journal.acked, "failed": True,
                                "in_flight": (journal.in_flight or {}).get("kind")}
    observed = Observed(dump)
    state, stats = check_prefix(mode, base, journal, kill_time, observed, findings)
    for ns, doc_id in observed.duplicates:
        findings.fail("index", "%s: the scan yields _id %r twice" % (ns_text(ns), doc_id),
                      READER_FAULTS["index"])
    for kind, text in dump["problems"]:
        findings.fail(kind, text, READER_FAULTS[kind])
    check_oplog(dump, observed, findings, mode, stats)
    stats["failed"] = bool(findings.failures)
    return findings, state, stats


# --- one cycle ---------------------------------------------------------------------------------


class Cycle:
    def __init__(self, mode, seed, rounds=2, max_delay=3.0, keep=True):
        self.mode = mode
        self.keep = keep
        self.seed = seed
        self.rounds = rounds
        self.max_delay = max_delay
        self.rng = random.Random(seed)
        self.folder = tempfile.mkdtemp(prefix="orvandel-kill-%s-%d-" % (mode.name, seed), dir="/tmp")
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.home)
        self.env = child_env(mode)
        self.failures = []
        self.faults = []
        self.rounds_seen = []

    def path(self, name):
        return os.path.join(self.folder, name)

    def _keep_killed_home(self, number):
        # As the kill left it, before the next open recovers it.
        subprocess.run(["cp", "-r", "--sparse=always", self.home, self.path("killed-%d" % number)],
                       check=True)

    def _spawn_worker(self, number, state_out):
        args = [sys.executable, CHILD, "work", "--home", self.home,
                "--journal", self.path("journal-%d.jsonl" % number),
                "--seed", str(self.rng.randrange(1 << 30)),
                "--first-id", str((number + 1) * IDS_PER_ROUND)]
        if state_out:
            args += ["--state-out", state_out]
        with open(self.path("worker-%d.err" % number), "wb") as err:
            return subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL, stderr=err)

    def _wait_started(self, proc, journal_path, timeout=120.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and proc.poll() is None:
            if read_journal(journal_path).started:
                return True
            time.sleep(0.01)
        return False

    def _worker_round(self, number):
        """Runs and kills one worker; returns the kill time and the dump of
        what its open found (None when it was killed before it wrote one),
        or None when the worker failed by itself."""
        state_out = self.path("state-%d.pickle" % number) if number else None
        journal_path = self.path("journal-%d.jsonl" % number)
        proc = self._spawn_worker(number, state_out)
        during_open = number > 0 and self.rng.random() < 0.15
        if during_open:
            time.sleep(self.rng.uniform(0.0, 1.0))
        elif self._wait_started(proc, journal_path):
            time.sleep(self.rng.uniform(0.02, self.max_delay))
        elif proc.poll() is None:
            proc.kill()
            proc.wait()
            self._fail("worker", "worker %d did not start working within 120 s" % number)
            return None
        kill_time = time.monotonic()
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        dump = None
        if state_out and os.path.exists(state_out):
            with open(state_out, "rb") as source:
                dump = pickle.load(source)
        if proc.returncode != -signal.SIGKILL and not (dump and "open_error" in dump):
            self._fail("worker", "worker %d ended by itself (exit %s): %s"
                       % (number, proc.returncode, self._stderr_tail("worker-%d.err" % number)))
            return None
        return kill_time, dump

    def _stderr_tail(self, name):
        with open(self.path(name), "rb") as err:
            return err.read()[-2000:].decode("utf-8", "replace")

    def _read_final(self):
        out = self.path("final.pickle")
        with open(self.path("reader.err"), "wb") as err:
            try:
                proc = subprocess.run([sys.executable, CHILD, "read", "--home", self.home,
                                       "--out", out, "--adopt"],
                                      env=self.env, stdout=subprocess.DEVNULL, stderr=err,
                                      timeout=300)
            except subprocess.TimeoutExpired:
                self._fail("reader", "the reader did not finish within 300 s")
                return None
        if proc.returncode != 0 or not os.path.exists(out):
            self._fail("reader", "the reader failed (exit %s): %s"
                       % (proc.returncode, self._stderr_tail("reader.err")))
            return None
        with open(out, "rb") as source:
            return pickle.load(source)

    def _fail(self, kind, text):
        self.failures.append((kind, text))
        self.faults.append({"worker": "workload child failed", "reader": "reader failed"}[kind])

    def _judge(self, pending, dump, seen_by):
        base, number, kill_time = pending
        journal = read_journal(self.path("journal-%d.jsonl" % number))
        findings, state, stats = judge(self.mode, base, journal, kill_time, dump,
                                       "kill %d (seen by %s)" % (number, seen_by))
        self.failures += findings.failures
        self.faults += findings.faults
        self.rounds_seen.append(stats)
        return state

    def run(self):
        pending = None  # (model before the killed worker, its number, kill time)
        base = Model()
        for number in range(self.rounds):
            if number:
                self._keep_killed_home(number - 1)
            outcome = self._worker_round(number)
            if outcome is None:
                return self.report()
            kill_time, dump = outcome
            if dump is not None:
                base = self._judge(pending, dump, "worker %d" % number)
                pending = None
                if self.failures:
                    # Later rounds would start from a state outside the
                    # model: the first fault is the one worth reading.
                    return self.report()
            if dump is not None or read_journal(self.path("journal-%d.jsonl" % number)).started:
                pending = (base, number, kill_time)
            # A worker killed while opening did nothing: the previous kill's
            # judgement waits for the next open.
        self._keep_killed_home(self.rounds - 1)
        dump = self._read_final()
        if dump is not None and pending is not None:
            self._judge(pending, dump, "the final reader")
        return self.report()

    def report(self):
        report = {"mode": self.mode.name, "seed": self.seed, "failures": self.failures,
                  "faults": sorted(set(self.faults)), "rounds": self.rounds_seen}
        if self.failures and self.keep:
            # The copies made after each kill tell the story; the home itself
            # has been through recovery since, and holds a full-size log.
            shutil.rmtree(self.home, ignore_errors=True)
            report["kept"] = self.folder
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return report


def run_cycle(mode_name, seed, rounds=2, max_delay=3.0, keep=True):
    cycle = Cycle(MODES[mode_name], seed, rounds, max_delay, keep)
    try:
        return cycle.run()
    except Exception:
        cycle.failures.append(("harness", traceback.format_exc()))
        cycle.faults.append("harness failed")
        return cycle.report()


def run_cycles(cycles, jobs, rounds=2, max_delay=3.0):
    """Runs the (mode name, seed, keep) cycles in child interpreters, `jobs`
    at a time; their reports, in the same order. A failing cycle keeps its
    folder when `keep` is true."""
    def one(cycle):
        mode_name, seed, keep = cycle
        proc = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--mode", mode_name, "--seed", str(seed),
             "--rounds", str(rounds), "--max-delay", str(max_delay)]
            + ([] if keep else ["--discard"]),
            capture_output=True, text=True, timeout=1800)
        try:
            return json.loads(proc.stdout.splitlines()[-1])
        except (IndexError, ValueError):
            return {"mode": mode_name, "seed": seed, "faults": ["harness failed"],
                    "failures": [["harness", "cycle exited %s: %s"
                                  % (proc.returncode, proc.stderr[-3000:])]], "rounds": []}

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(one, cycles))


def summary(reports):
    """A few lines: failing cycles, their kinds of fault, acknowledged losses."""
    failing = [r for r in reports if r["failures"]]
    lines = ["%s: %d cycles, %d failing" % (reports[0]["mode"] if reports else "?",
                                            len(reports), len(failing))]
    kinds = {}
    for report in failing:
        for fault in report["faults"]:
            kinds[fault] = kinds.get(fault, 0) + 1
    for fault, count in sorted(kinds.items(), key=lambda item: -item[1]):
        lines.append("  %3d cycles: %s" % (count, fault))
    rounds = [r for report in reports for r in report["rounds"]]
    lost = [r for r in rounds if r.get("lost")]
    in_flight = sum(1 for r in rounds if r.get("in_flight_applied"))
    marked = [r["lost_markers"] for r in rounds if r.get("lost_markers")]
    lines.append("  %d kills judged; %d lost their last acknowledged operations (at most %s, "
                 "acknowledged at most %s s before the kill); %d kept the operation in flight"
                 % (len(rounds), len(lost), max((r["lost"] for r in lost), default=0),
                    max((r["lost_age"] for r in lost), default=0), in_flight))
    if marked:
        lines.append("  %d kills left oplog entries marked as lost (at most %d markers)"
                     % (len(marked), max(marked)))
    caught = {}
    for r in rounds:
        if r.get("failed"):
            caught[r.get("in_flight")] = caught.get(r.get("in_flight"), 0) + 1
    if caught:
        lines.append("  in flight at the failing kills: " + ", ".join(
            "%s %d" % (kind or "nothing", count)
            for kind, count in sorted(caught.items(), key=lambda item: -item[1])))
    return lines


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=sorted(MODES), required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--max-delay", type=float, default=3.0)
    parser.add_argument("--discard", action="store_true", help="keep no folder, even failing")
    args = parser.parse_args(argv)
    print(json.dumps(run_cycle(args.mode, args.seed, args.rounds, args.max_delay,
                               not args.discard)))


if __name__ == "__main__":
    main(sys.argv[1:])
