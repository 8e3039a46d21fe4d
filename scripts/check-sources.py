#!/usr/bin/env python3
"""House rules of the C++ sources that no compiler flag enforces; `make lint` runs it. Prints
each file that breaks a rule and exits 1 when any does.

- The libraries below the module never include Python.h: each is tested without an interpreter.
- Our code throws nothing. A bare "throw;" only passes on what is being unwound (a thread that
  the interpreter ends).
- In the module, a reference is released only by its owner (PyRef, sdk/src/py_ref.h).
- The libraries and the module include our headers by file name alone, so what a file can reach
  is decided by its target's include folders: a library's public folders (INCLUDE_DIRS in its
  CMakeLists.txt) for the libraries that use it, its private ones (INTERNAL_DIRS) for itself.
- A header in a public folder includes only headers of public folders: one that included a
  private header would build in the library's own tests and fail in every library that uses it.
- A path in backticks in the README or the docs that starts at a top-level folder of the
  repository names a file or folder that exists (a "*" matches as in a shell).
"""

from __future__ import annotations

import glob
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIBRARIES = ["common/src", "json/src", "settings/src", "check/include", "check/src",
             "svg/include", "svg/src"]
MODULE = ["sdk/src", "network"]
LIBRARY_CMAKE = ["common", "json", "settings", "check", "svg"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources(*folders: str):
    for folder in folders:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path


def public_folders() -> list[Path]:
    """Every library's INCLUDE_DIRS, and the network library's contract with the module."""
    folders = [ROOT / "network"]
    for library in LIBRARY_CMAKE:
        text = (ROOT / library / "CMakeLists.txt").read_text(encoding="utf-8")
        for line in re.findall(r"^\s*INCLUDE_DIRS\s+(.+)$", text, re.MULTILINE):
            folders += [ROOT / library / name for name in line.split()]
    return folders


def include_rules() -> list[str]:
    found = []
    for path in sources(*LIBRARIES, *MODULE):
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if "/" in name:
                found.append(f"{path.relative_to(ROOT)}: includes \"{name}\" by a path")
    folders = public_folders()
    public = {p.name for folder in folders for p in folder.glob("*.h")}
    for folder in folders:
        for path in sorted(folder.glob("*.h")):
            for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if name not in public:
                    found.append(f"{path.relative_to(ROOT)}: a public header includes the "
                                 f"private \"{name}\"")
    return found


def documented_paths() -> list[str]:
    found = []
    tracked = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout.split()
    top = {name.split("/")[0] for name in tracked}
    documents = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    for document in documents:
        for name in re.findall(r"`([^`\s]+)`", document.read_text(encoding="utf-8")):
            if "/" not in name or name.split("/")[0] not in top or "<" in name or "{" in name:
                continue
            if not glob.glob(str(ROOT / name)):
                found.append(f"{document.relative_to(ROOT)}: names `{name}`, which does not exist")
    return found


def broken_rules() -> list[str]:
    found = include_rules() + documented_paths()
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
