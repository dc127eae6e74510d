"""The disk reserve follows the log WiredTiger really writes, on tmpfs file
systems of their own (test_full_disk.py's; root only, skipped otherwise).

- A home whose WiredTiger.config sets a larger log=(file_max) than the
  open's text: WiredTiger reads the file after the text, so its log files
  are the file's size, and the reserve must be computed for those. One
  asynchronous writer fills it from levels of free space as
  test_full_disk_reserve.py's fill does, the levels scaled to the log file:
  the refusal names the reserve of the file's log files, no entry is given
  up and the free space stays above the drainers' floor.
  ORVANDEL_FULL_DISK_LEVELS=all tries every level;
  ORVANDEL_FULL_DISK_LOG_FILES=TEXT,FILE (e.g. 128MB,256MB) tries that pair
  of file_max values alone.
- A file system smaller than the default reserve and a log file: the open
  says so once, and a refusal there says that freeing space cannot help.
- A log folder on a small tmpfs of its own: writes are refused on it, by
  name, before it fills, in the synchronous and asynchronous oplog.
"""
import os
import re
from contextlib import ExitStack

import pytest

from test_full_disk import (AFTER_THE_FILL, LOG_FILE_BYTES, MODES, MiB, SPARE_BYTES, Tmpfs,
                            can_mount,  # noqa: F401 (a fixture)
                            drain_floor, home_on_tmpfs, needed_reserve)
from test_full_disk_reserve import (LEVELS_MIB, RUN_STEPS, SECONDS_AT_MOST, fill_with_one_writer,
                                    in_mib, run)

# The handle's default configuration (storage/common/api_types.hpp), its
# log=(file_max) left to fill in.
DEFAULT_TEXT = ("create,session_max=1000,cache_size=256M,eviction=(threads_min=4,threads_max=4),"
                "log=(enabled=true,file_max=%s,prealloc=false),"
                "transaction_sync=(enabled=false,method=fsync),statistics=(fast)")
UNITS = {"KB": 1 << 10, "MB": MiB, "GB": 1 << 30}


def size_bytes(text):
    return int(text[:-2]) * UNITS[text[-2:]]


def write_config_file(home, text):
    with open(os.path.join(home, "WiredTiger.config"), "w") as file:
        file.write(text + "\n")


def log_file_sizes(folder):
    return sorted({os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)
                   if name.startswith("WiredTigerLog.")})


# --- WiredTiger.config over the open's text --------------------------------------

# The open's text's file_max and the config file's. With 8 MB under 32 MB
# the reserve read from the text alone is still above what the fill brings
# about (its dirty share and spares cover the 24 MB files' difference), so
# only the reserve the refusal names shows the misreading; under 128 MB files
# the free space falls below their drainers' floor too.
LOG_FILE_PAIRS = ([tuple(os.environ["ORVANDEL_FULL_DISK_LOG_FILES"].split(","))]
                  if "ORVANDEL_FULL_DISK_LOG_FILES" in os.environ
                  else [("8MB", "32MB"), ("32MB", "128MB")])


@pytest.mark.parametrize("level_mib", LEVELS_MIB)
@pytest.mark.parametrize("text_file_max, config_file_max", LOG_FILE_PAIRS)
def test_the_reserve_follows_the_log_file_size_of_the_home_s_config_file(
        can_mount, text_file_max, config_file_max, level_mib):
    log_file_bytes = size_bytes(config_file_max)
    assert log_file_bytes > size_bytes(text_file_max)
    reserve = needed_reserve(log_file_bytes=log_file_bytes)
    # The levels of the fill with 128 MiB files, scaled: the fill ends at the
    # same place in a log file.
    level_bytes = int(level_mib * MiB * log_file_bytes / LOG_FILE_BYTES)
    start = reserve + log_file_bytes + level_bytes
    # The log file the home starts with, the free space asked, and slack.
    size = "%dm" % ((log_file_bytes + start) // MiB + 64)
    with home_on_tmpfs(size) as (home, ballast):
        write_config_file(home, "log=(file_max=%s)" % config_file_max)
        numbers, raised, problems = fill_with_one_writer(
            home, ballast, start, drain_floor(log_file_bytes=log_file_bytes),
            {"ORVANDEL_OPLOG_ASYNC": "1"}, DEFAULT_TEXT % text_file_max)
        # What the fill was about: WiredTiger wrote the file's size.
        sizes = log_file_sizes(home)
    print("%s over %s at %.1f MiB: %s" % (config_file_max, text_file_max,
                                          level_bytes / MiB, in_mib(numbers)))
    assert sizes == [log_file_bytes]
    assert problems == [], problems
    assert " would leave less than the reserve of %d bytes " % reserve in raised, raised


# --- a file system too small for the reserve ---------------------------------------

# Small writes, a read, and a small write again.
SMALL_WRITES = """
STEPS = (lambda: s.insert_one("db", "c", enc({"_id": 1, "pad": "x" * 1000})),
         lambda: s.find_by_id("db", "c", enc({"v": 1})),
         lambda: s.insert_one("db", "c", enc({"_id": 2})))
""" + RUN_STEPS
OPEN_THE_HOME = """
import os, sys
import bson
import _orvandel_storage as native

enc = bson.encode
s = native.NativeStorage(sys.argv[1])
"""
TOO_SMALL_LINE = ("orvandel-storage: the file system holding %s is %d bytes in all, less than its "
                  "reserve of %d bytes, a log file of %d bytes and a spare of %d bytes: every "
                  "write will be refused, and freeing space there cannot help; set "
                  "ORVANDEL_DISK_RESERVE_BYTES lower, or a smaller log=(file_max)")
TOO_SMALL_CLAUSE = ("; that file system is %d bytes in all, less than the reserve, a log file of "
                    "%d bytes and a spare of %d bytes, so freeing space on it cannot help: set "
                    "ORVANDEL_DISK_RESERVE_BYTES lower, or a smaller log=(file_max): it was not "
                    "stored, and the handle goes on")


# 400 MiB holds the log file and less than the default reserve; 720 MiB
# holds both, with room for writes.
@pytest.mark.parametrize("size_mib, too_small", [(400, True), (720, False)])
def test_a_file_system_smaller_than_its_reserve_is_said_once_and_in_each_refusal(
        can_mount, size_mib, too_small):
    with home_on_tmpfs("%dm" % size_mib) as (home, _):
        # No ballast: the whole file system is the point.
        pairs, err, problems = run(OPEN_THE_HOME + SMALL_WRITES + AFTER_THE_FILL, home, "", 0)
    assert problems == []
    said = [line for line in err.splitlines() if "every write will be refused" in line]
    steps = [(word, value) for word, value in pairs if word in ("ok", "raised")]
    if not too_small:
        assert said == []
        assert [word for word, _ in steps] == ["ok"] * 3, steps
        return
    reserve = needed_reserve()
    assert said == [TOO_SMALL_LINE % (home, size_mib * MiB, reserve, LOG_FILE_BYTES,
                                      SPARE_BYTES)]
    clause = TOO_SMALL_CLAUSE % (size_mib * MiB, LOG_FILE_BYTES, SPARE_BYTES)
    assert [word for word, _ in steps] == ["raised", "ok", "raised"], steps
    for _, text in (steps[0], steps[2]):
        assert re.fullmatch(
            r"disk full: the file system holding %s has \d+ bytes free, and a write that takes "
            r"\d+ bytes would leave less than the reserve of %d bytes "
            r"\(ORVANDEL_DISK_RESERVE_BYTES\)" % (re.escape(home), reserve)
            + re.escape(clause), text), text


# --- a log folder on a small tmpfs of its own ---------------------------------------

SMALL_LOG_FILE_MAX = "1MB"
LOG_ROOM_BYTES = 16 * MiB
LOG_TMPFS_SIZE = "128m"
# The home's: room to spare over its reserve and what the fill writes there,
# even with a reserve that counted log files on it (the default one), so
# that the log's file system is the one that fills.
HOME_TMPFS_SIZE = "800m"
LOG_FOLDERS = ["absolute", "subfolder"]


@pytest.mark.parametrize("mode", ["default", "async"])
@pytest.mark.parametrize("where", LOG_FOLDERS)
def test_a_log_folder_on_a_small_file_system_is_refused_before_it_fills(can_mount, where, mode):
    log_file_bytes = size_bytes(SMALL_LOG_FILE_MAX)
    # The log's file system holds no data, so no dirty share: two log files
    # ahead and the spares.
    reserve = needed_reserve(cache_bytes=0, log_file_bytes=log_file_bytes)
    floor = drain_floor(cache_bytes=0, log_file_bytes=log_file_bytes)
    with ExitStack() as stack:
        home, _ = stack.enter_context(home_on_tmpfs(HOME_TMPFS_SIZE))
        if where == "absolute":
            log_fs = Tmpfs(LOG_TMPFS_SIZE)
            log_path = log_fs.path
        else:
            log_path = "wtlog"
            log_fs = Tmpfs(LOG_TMPFS_SIZE, os.path.join(home, log_path))
        stack.callback(log_fs.close)
        log_folder = log_fs.path
        # Kept log files: the log's file system fills unless the handle stops it.
        write_config_file(home, "log=(path=%s,file_max=%s,archive=false)"
                          % (log_path, SMALL_LOG_FILE_MAX))
        ballast = os.path.join(log_fs.path, "ballast")
        numbers, raised, problems = fill_with_one_writer(
            home, ballast, reserve + log_file_bytes + LOG_ROOM_BYTES, floor, MODES[mode])
        # The log was written there, not in the home.
        logs = (log_file_sizes(home), log_file_sizes(log_folder))
    print("%s log folder, %s oplog: %s, %r" % (where, mode, in_mib(numbers), raised))
    assert problems == [], problems
    assert logs[0] == [] and logs[1], logs
    assert raised.startswith("disk full: the file system holding %s has " % log_folder), raised
