"""docs/methods.md against the module: every method of NativeStorage is
described there once, under a heading that is its signature, so that a
method added, removed or renamed, or a parameter changed, fails here until
the page follows."""
import collections
import inspect
import os
import re

import pytest

from _orvandel_storage import NativeStorage

REFERENCE = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "methods.md")
HEADING = re.compile(r"^### `(\w+)(\(.*\))`$")


def documented_headings():
    """(name, parameter list) of each heading, in the page's order."""
    with open(REFERENCE, encoding="utf-8") as page:
        return [match.groups() for match in map(HEADING.match, page.read().splitlines()) if match]


DOCUMENTED = documented_headings()
SIGNATURES = dict(DOCUMENTED)


def module_signature(name):
    """The parameter list as the page shows it: without `self`."""
    if name == NativeStorage.__name__:
        return str(inspect.signature(NativeStorage))
    signature = inspect.signature(getattr(NativeStorage, name))
    parameters = [p for p in signature.parameters.values() if p.name != "self"]
    return str(signature.replace(parameters=parameters))


METHODS = sorted(name for name in vars(NativeStorage) if not name.startswith("_"))


def test_each_heading_appears_once():
    repeated = [name for name, count in collections.Counter(n for n, _ in DOCUMENTED).items()
                if count > 1]
    assert repeated == []


def test_the_page_describes_exactly_the_modules_methods():
    assert set(SIGNATURES) - {NativeStorage.__name__} == set(METHODS)


@pytest.mark.parametrize("name", [NativeStorage.__name__] + METHODS)
def test_heading_is_the_signature(name):
    assert SIGNATURES.get(name) == module_signature(name)
