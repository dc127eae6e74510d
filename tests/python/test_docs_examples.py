"""The Python examples of README.md and docs/*.md, run as written, and the
links between those pages.

A ```python block is run alone in a fresh interpreter against the built
module, in a scratch folder that is its working folder and its TMPDIR (so a
home made by tempfile.mkdtemp() lands there) and is removed afterwards; it
must exit with status 0. A ```python fragment block is not run. Any other
info string that names Python is refused, so that a misspelt marker cannot
silently take a block out of the run.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

import _orvandel_storage

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCS = os.path.join(ROOT, "docs")
PAGES = ["README.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(DOCS) if name.endswith(".md"))

RUNNABLE, FRAGMENT = "python", "python fragment"
FENCE = re.compile(r"^```(.*)$")
SECONDS_AT_MOST = 300


def read(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as text:
        return text.read()


def python_blocks(page):
    """(first line number, info string, code) of each fenced block naming Python."""
    blocks, info, start, lines = [], None, 0, []
    for number, line in enumerate(read(page).splitlines(), start=1):
        fence = FENCE.match(line)
        if info is None and fence:
            info, start, lines = fence.group(1).strip(), number + 1, []
        elif info is not None and line.startswith("```"):
            if re.match(r"py", info, re.IGNORECASE):
                blocks.append((start, info, "\n".join(lines) + "\n"))
            info = None
        elif info is not None:
            lines.append(line)
    assert info is None, f"{page}: a code block is not closed"
    return blocks


ALL_BLOCKS = [(page, *block) for page in PAGES for block in python_blocks(page)]
RUN = [pytest.param(page, line, code, id=f"{page}:{line}")
       for page, line, info, code in ALL_BLOCKS if info == RUNNABLE]


def test_every_python_block_is_runnable_or_a_fragment():
    unknown = [f"{page}:{line} ```{info}" for page, line, info, _ in ALL_BLOCKS
               if info not in (RUNNABLE, FRAGMENT)]
    assert unknown == []


def test_the_quick_start_is_run():
    assert any(param.values[0] == "README.md" for param in RUN)


@pytest.mark.parametrize("page, line, code", RUN)
def test_example_runs_as_written(page, line, code):
    scratch = tempfile.mkdtemp(prefix="orvandel-docs-example-")
    try:
        script = os.path.join(scratch, "example.py")
        with open(script, "w", encoding="utf-8") as out:
            out.write(code)
        # The module this test imported, whatever the working folder.
        module_folder = os.path.dirname(os.path.abspath(_orvandel_storage.__file__))
        env = dict(os.environ, TMPDIR=scratch, PYTHONPATH=module_folder)
        run = subprocess.run([sys.executable, script], cwd=scratch, env=env,
                             capture_output=True, text=True, timeout=SECONDS_AT_MOST)
        assert run.returncode == 0, (
            f"{page}, the block from line {line}, exited with {run.returncode}:\n{run.stderr}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# Links: [text](target) with a relative target, optionally #anchor.
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchors(page):
    """GitHub's anchors of a page's headings: lower case, punctuation but
    '-' and '_' dropped, spaces as '-'."""
    found = set()
    in_code = False
    for line in read(page).splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


def links(page):
    text = re.sub(r"```.*?```", "", read(page), flags=re.DOTALL)
    return [target for target in LINK.findall(text) if "://" not in target]


@pytest.mark.parametrize("page", PAGES)
def test_links_lead_to_pages_and_headings_that_exist(page):
    broken = []
    for target in links(page):
        path, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(os.path.join(ROOT, linked)):
            broken.append(target)
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            broken.append(target)
    assert broken == []


def test_the_readme_links_every_page():
    linked = {os.path.normpath(target.partition("#")[0]) for target in links("README.md")}
    assert [page for page in PAGES[1:] if page not in linked] == []
