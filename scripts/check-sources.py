#!/usr/bin/env python3
"""House rules of the C++ sources that no compiler flag enforces; `make lint` runs it. Prints
each file that breaks a rule and exits 1 when any does.

- The libraries below the module never include Python.h: each is tested without an interpreter.
- Our code throws nothing. A bare "throw;" only passes on what is being unwound (a thread that
  the interpreter ends).
- In the module, a reference is released only by its owner (PyRef, sdk/src/py_ref.h).
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIBRARIES = ["common/src", "json/src", "settings/src", "check/src", "svg/src"]
MODULE = ["sdk/src", "network"]


def sources(*folders: str):
    for folder in folders:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path


def broken_rules() -> list[str]:
    found = []
    for path in sources(*LIBRARIES):
        if "Python.h" in path.read_text(encoding="utf-8"):
            found.append(f"{path.relative_to(ROOT)}: a library below the module includes Python.h")
    for path in sources(*LIBRARIES, *MODULE):
        if re.search(r"\bthrow\b(?!;)", path.read_text(encoding="utf-8")):
            found.append(f"{path.relative_to(ROOT)}: throws")
    for path in sources("sdk/src"):
        if path.name != "py_ref.h" and re.search(r"\bPy_X?DECREF\b",
                                                  path.read_text(encoding="utf-8")):
            found.append(f"{path.relative_to(ROOT)}: releases a reference outside PyRef")
    return found


def main() -> int:
    found = broken_rules()
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
