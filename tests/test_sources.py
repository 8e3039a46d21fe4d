"""House rules of the C++ sources that no compiler flag enforces."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
LIBRARIES = ["common/src", "json/src", "settings/src", "check/src", "svg/src"]


def _sources(*folders):
    for folder in folders:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path


@pytest.mark.parametrize("path", list(_sources(*LIBRARIES)), ids=lambda p: str(p.relative_to(ROOT)))
def test_libraries_do_not_include_python(path):
    assert "Python.h" not in path.read_text()


@pytest.mark.parametrize("path", list(_sources(*LIBRARIES, "sdk/src", "network")),
                         ids=lambda p: str(p.relative_to(ROOT)))
def test_our_code_throws_nothing(path):
    # A bare "throw;" only passes on what is being unwound (a thread that the interpreter ends).
    assert not re.search(r"\bthrow\b(?!;)", path.read_text())


@pytest.mark.parametrize("path", [p for p in _sources("sdk/src") if p.name != "py_ref.h"],
                         ids=lambda p: str(p.relative_to(ROOT)))
def test_references_are_released_only_by_their_owner(path):
    assert not re.search(r"\bPy_X?DECREF\b", path.read_text())
