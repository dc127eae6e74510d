"""Shared fixtures for the extension module's tests.

The module is imported from the build folder (PYTHONPATH is set by ctest).
Tests that depend on environment switches read once per process, or that
simulate a crash, run in a fresh interpreter through `run_python`.
"""
import gc
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import bson
import pytest

import _orvandel_storage as native
from crash_cycle import crash_modes_usage


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "crash: kill tests; `make crash-test` runs them with CYCLES cycles per mode")
    # A misspelt mode would otherwise run nothing, or look like a failing test.
    usage = crash_modes_usage()
    if usage:
        raise pytest.UsageError(usage)


@pytest.fixture(autouse=True)
def _fast_storage(monkeypatch):
    # No final checkpoint at close: keeps the suite quick.
    monkeypatch.setenv("ORVANDEL_TEST_FAST_STORAGE", "1")


# A home holds preallocated log files of about 100 MB, so homes are removed as
# soon as their storage has closed rather than left in pytest's kept temporary
# folders. A test's storage closes when pytest lets go of the test's
# arguments, after the test's own fixtures are torn down, so each home is
# removed when the next one is made (or at the end of the session).
_used_homes = []


def _remove_used_homes():
    gc.collect()  # closes storages kept alive only by reference cycles
    while _used_homes:
        shutil.rmtree(_used_homes.pop(), ignore_errors=True)


@pytest.fixture
def home():
    _remove_used_homes()
    path = tempfile.mkdtemp(prefix="orvandel-test-home-")
    _used_homes.append(path)
    return path


_temporary_folders = []


@pytest.fixture(scope="session", autouse=True)
def _note_temporary_folder(tmp_path_factory):
    _temporary_folders.append(tmp_path_factory.getbasetemp())


def pytest_sessionfinish(session, exitstatus):
    # After the last test has let go of its arguments, so every storage of the
    # session has closed; homes made under tmp_path go with pytest's folder.
    _remove_used_homes()
    for folder in _temporary_folders:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def store(home):
    return native.NativeStorage(home)


def enc(doc):
    """BSON bytes of a dict."""
    return bson.encode(doc)


def dec(data):
    """A dict from BSON bytes, field order kept."""
    return bson.decode(data)


def wrap_id(value):
    return bson.encode({"v": value})


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter; returns (stdout, stderr, exit code).

    Only standard-error lines beginning "orvandel-storage: " are the module's
    own; WiredTiger prints lines of its own, so callers compare those only.
    """
    full_env = dict(os.environ)
    full_env.update(env or {})
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=timeout,
    )
    return proc.stdout, proc.stderr, proc.returncode


def storage_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("orvandel-storage: ")]
