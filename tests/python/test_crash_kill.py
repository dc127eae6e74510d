"""Kill tests: a write workload killed with SIGKILL at random moments, in each
durability mode, and the reopened home judged against the acknowledged
operations (see crash_cycle.py for what a cycle checks).

A few cycles per mode run with the suite; `make crash-test` runs the same
tests with CYCLES cycles per mode (CRASH_JOBS at a time, CRASH_SEED to repeat
a run's operation choices, CRASH_MODES to run only some modes, by name,
separated by commas; a name that is no mode stops the run with a usage
message).
"""
import json
import os
import random
import subprocess
import sys

import pytest

from crash_cycle import MODES, chosen_modes, run_cycles, summary

LONG_RUN_CYCLES = int(os.environ.get("CYCLES") or 0)
CYCLES = LONG_RUN_CYCLES or 2
JOBS = int(os.environ.get("CRASH_JOBS") or 3)
SEED = int(os.environ.get("CRASH_SEED") or random.randrange(1 << 20)) * 1000
SELECTED = chosen_modes(MODES)

# Modes whose few cycles in the suite are still expected to fail, with why.
# Remove a mode's entry once a long run finds nothing in it.
KNOWN_FAULTS = {}


def expected_to_fail(mode):
    return mode in KNOWN_FAULTS and not LONG_RUN_CYCLES


def mode_param(mode):
    marks = []
    if expected_to_fail(mode):
        marks.append(pytest.mark.xfail(reason=KNOWN_FAULTS[mode], strict=False))
    return pytest.param(mode, marks=marks)


@pytest.fixture(scope="module")
def kill_reports():
    """Every mode's cycles, run together so that the few of the suite overlap.
    Failing cycles keep their folders unless their failure is expected."""
    cycles = [(mode, SEED + i, not expected_to_fail(mode))
              for i in range(CYCLES) for mode in SELECTED]
    reports = run_cycles(cycles, JOBS)
    if LONG_RUN_CYCLES:
        path = "/tmp/orvandel-kill-reports-%d.json" % SEED
        with open(path, "w", encoding="utf-8") as out:
            json.dump(reports, out)
        print("\nevery cycle's report: " + path)
    by_mode = {mode: [] for mode in SELECTED}
    for report in reports:
        by_mode[report["mode"]].append(report)
    return by_mode


SHOWN_CYCLES = 20


def failure_text(mode, reports):
    lines = summary(reports) + ["base seed %d; rerun one cycle with" % SEED,
                                "  PYTHONPATH=build/python:tests/python /usr/bin/python3 "
                                "tests/python/crash_cycle.py --mode %s --seed SEED" % mode]
    failing = [report for report in reports if report["failures"]]
    for report in failing[:SHOWN_CYCLES]:
        lines.append("seed %d, kept in %s:" % (report["seed"], report.get("kept")))
        for kind, text in report["failures"][:4]:
            lines.append("  [%s] %s" % (kind, text[:1500]))
    if len(failing) > SHOWN_CYCLES:
        lines.append("... and %d more failing cycles" % (len(failing) - SHOWN_CYCLES))
    return "\n".join(lines)


@pytest.mark.crash
@pytest.mark.parametrize("mode", [mode_param(mode) for mode in SELECTED])
def test_a_killed_home_reopens_as_a_prefix_of_the_acknowledged_operations(kill_reports, mode):
    reports = kill_reports[mode]
    print("\n" + "\n".join(summary(reports)))
    assert not any(report["failures"] for report in reports), failure_text(mode, reports)


@pytest.mark.parametrize("modes, status, shown", [
    ("async,nonlogged", 0, "[async]"),
    ("sync", 4, "CRASH_MODES=sync: no mode named sync; the modes are "
                "default, durable, nonlogged, async, async-nonlogged"),
    ("async,sync-nonlogged,", 4, "no mode named sync-nonlogged;"),
])
def test_crash_modes_names_only_known_modes(modes, status, shown):
    # Collecting this file is enough: the choice is checked before any test runs.
    env = dict(os.environ, CRASH_MODES=modes)
    done = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q",
                           "-p", "no:cacheprovider", __file__],
                          env=env, capture_output=True, text=True)
    assert done.returncode == status, done.stdout + done.stderr
    assert shown in done.stdout + done.stderr
