"""Shared fixtures for the extension module's tests.

The module is imported from the build folder (PYTHONPATH is set by ctest).
Tests that depend on environment switches read once per process, or that
simulate a crash, run in a fresh interpreter through `run_python`.
"""
import os
import subprocess
import sys
import textwrap

import bson
import pytest

import _orvandel_storage as native


@pytest.fixture(autouse=True)
def _fast_storage(monkeypatch):
    # No final checkpoint at close: keeps the suite quick.
    monkeypatch.setenv("ORVANDEL_TEST_FAST_STORAGE", "1")


@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    return str(path)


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
