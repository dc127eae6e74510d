"""scripts/check-paths on small trees: which paths it takes for leaving the checkout.

The planted paths are spelt with {up} for "../" and {root} for a leading "/",
so that this file does not hold them itself."""
import subprocess

import pytest

from project_scripts import load_script

CHECKER = load_script("check-paths")


def plant(tree, path, line):
    source = tree / path
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_text(line.replace("{up}", "../").replace("{root}", "/") + "\n")


@pytest.mark.parametrize("path, line, refusal", [
    # a ".." above the root, read from the file's folder
    ("tests/CMakeLists.txt", 'DIR="${CMAKE_SOURCE_DIR}/{up}shared/test-data"', "climbs above"),
    ("Makefile", "include {up}shared/rules.mk", "climbs above"),
    ("storage/a.cpp", '#include "{up}{up}shared/x.hpp"', "climbs above"),
    (".ci/run", 'cd "$(dirname "$0")/{up}.."', "climbs above"),
    # Markdown's commands run from the root, even in a folder's README
    ("bench/README.md", "lives in `{up}shared/bench/`", "climbs above"),
    ("README.md", "    cp {up}shared/x .", "climbs above"),
    # ... but its links are relative to the file
    ("docs/guide.md", "see [the README]({up}{up}README.md)", "climbs above"),
    ("docs/guide.md", "see [the README]({up}README.md)", None),
    # a ".." that stays inside
    ("tests/CMakeLists.txt", 'DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"', None),
    ("storage/query/a.cpp", '#include "{up}common/b.hpp"', None),
    (".ci/run", 'cd "$(dirname "$0")/.."', None),
    ("tests/cpp/core/a.cpp", 'Zone{"{up}zoneinfo/UTC"}', None),
    ("tests/python/t.py", 'os.path.join(here, "..", "..", "scripts")', None),
    # absolute paths: the system's folders only
    ("tests/python/t.py", 'DATA = "{root}opt/corpus/vectors"', "outside the project"),
    ("docs/guide.md", "read {root}home/me/notes.md", "outside the project"),
    ("scripts/run", "#!{root}usr/bin/python3", None),
    ("tests/python/t.py", 'for p in ("{root}tmp/x", "{root}dev/shm/y", "{root}proc/self/fd"): pass', None),
    ("tests/cpp/a.cpp", 'open("{root}nonexistent/orvandel/home")', None),
    # not absolute paths: suffixes, URLs, a lone word, fractions
    ("tests/cpp/a.cpp", 'f(home + "{root}sub/dir"); g(DIR "{root}data.json");', None),
    ("docs/guide.md", "see https://example.org/a/b", None),
    ("core/a.hpp", "// start[{root}time],end[{root}time], 1 GB/s, a/b", None),
])
def test_check_paths(tmp_path, path, line, refusal):
    plant(tmp_path, path, line)
    found = CHECKER.check(str(tmp_path))
    if refusal is None:
        assert found == []
    else:
        assert len(found) == 1 and found[0].startswith(path + ":1: ") and refusal in found[0], found


def git(tree, *args):
    subprocess.run(["git", "-C", str(tree), *args], check=True, capture_output=True)


def test_in_a_git_checkout_only_tracked_files_count(tmp_path, capsys):
    # A build folder holds absolute paths of the machine; git does not track it.
    git(tmp_path, "init", "-q")
    plant(tmp_path, "build/CMakeCache.txt", "HOME={root}work/elsewhere/x")
    plant(tmp_path, "tests/CMakeLists.txt", 'DIR="${CMAKE_SOURCE_DIR}/data"')
    git(tmp_path, "add", "tests")
    assert CHECKER.main(str(tmp_path)) == 0
    plant(tmp_path, "bench/README.md", "lives in `{up}shared/bench/`")
    assert CHECKER.main(str(tmp_path)) == 0
    git(tmp_path, "add", "bench")
    assert CHECKER.main(str(tmp_path)) == 1
    out = capsys.readouterr().out
    assert out.splitlines() == [
        "bench/README.md:1: ../shared/bench/ climbs above the project's root",
        "paths that leave the checkout: 1",
    ]
