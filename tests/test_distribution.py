"""The installed distribution: its classifiers and the licence texts of what its binaries carry."""

from __future__ import annotations

import importlib.metadata
import re
import subprocess
import sys
from pathlib import Path

import pytest

import shared

DISTRIBUTION = "wox-shared"
NETWORK_LIBRARY = ("shared.libs/libwox_network.dylib" if sys.platform == "darwin"
                   else "shared.libs/libwox_network.so")


@pytest.fixture(scope="module")
def distribution():
    """The distribution that installed the imported module (not a build folder on sys.path)."""
    try:
        dist = importlib.metadata.distribution(DISTRIBUTION)
    except importlib.metadata.PackageNotFoundError:
        pytest.skip(f"{DISTRIBUTION} is not installed")
    module = Path(shared.__file__).resolve()
    installed = {Path(dist.locate_file(f)).resolve() for f in dist.files or []}
    if module not in installed:
        pytest.skip(f"shared is imported from {module}, not from the installed {DISTRIBUTION}")
    return dist


def _loaded_libraries() -> list[str]:
    """The file names of the libraries the network library asks the loader for."""
    binary = Path(shared.__file__).parent / NETWORK_LIBRARY
    if sys.platform == "darwin":
        out = subprocess.run(["otool", "-L", str(binary)], capture_output=True, text=True,
                             check=True)
        # The first line names the binary; each after it, a library's install name and versions.
        return [Path(line.split()[0]).name for line in out.stdout.splitlines()[1:] if line.strip()]
    out = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True,
                         check=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out.stdout)


def _carries(dist, stem: str) -> bool:
    """Whether the distribution carries the library: built into the network library (not asked
    of the loader), or copied in beside it (auditwheel and delocate graft what it loads)."""
    pattern = re.compile(re.escape(stem) + r"[.-]")
    shipped = any(pattern.match(Path(str(f)).name) for f in dist.files or [])
    return shipped or not any(pattern.match(name) for name in _loaded_libraries())


def test_distribution_declares_typing_platforms_and_python(distribution):
    classifiers = set(distribution.metadata.get_all("Classifier") or [])
    assert {
        "Typing :: Typed",
        "Operating System :: POSIX :: Linux",
        "Operating System :: MacOS",
        "Programming Language :: Python :: 3 :: Only",
        "Programming Language :: Python :: 3.12",
        "Programming Language :: Python :: 3.13",
        "Programming Language :: Python :: 3.14",
        "Programming Language :: Python :: Implementation :: CPython",
    } <= classifiers


# (part, licence file in dist-info/licenses, a line of that licence, whether this build carries it)
LICENCES = [
    ("project", "LICENSE", "All rights reserved.", lambda dist: True),
    ("ada", "ada/LICENSE", "MIT License", lambda dist: True),
    ("curl", "curl/COPYING", "COPYRIGHT AND PERMISSION NOTICE",
     lambda dist: _carries(dist, "libcurl")),
    ("openssl", "openssl/LICENSE.txt", "Apache License", lambda dist: _carries(dist, "libssl")),
    ("zlib", "zlib/zlib.h", "Jean-loup Gailly", lambda dist: _carries(dist, "libz")),
]


@pytest.mark.parametrize(("part", "name", "line", "carried"), LICENCES,
                         ids=[row[0] for row in LICENCES])
def test_distribution_carries_the_licence_of_each_part_it_ships(distribution, part, name, line,
                                                                  carried):
    if not carried(distribution):
        pytest.skip(f"this build does not carry {part} (it links the system's)")
    licences = {str(f).split(".dist-info/licenses/", 1)[1]: f for f in distribution.files
                if ".dist-info/licenses/" in str(f)}
    assert name in licences, sorted(licences)
    text = Path(distribution.locate_file(licences[name])).read_text(encoding="utf-8",
                                                                   errors="replace")
    assert line in text


def test_distribution_records_the_version_of_each_part_it_ships(distribution):
    carried = {part for part, _, _, carries in LICENCES[1:] if carries(distribution)}
    record = next((f for f in distribution.files or []
                   if str(f).endswith(".dist-info/licenses/bundled-versions.txt")), None)
    if carried == {"ada"}:
        assert record is None  # a build on the system's libraries records nothing
        return
    assert record is not None
    lines = Path(distribution.locate_file(record)).read_text(encoding="utf-8").splitlines()
    versions = dict(re.fullmatch(r"(\w+) (\S+) \(.+\)", line).groups() for line in lines)
    assert set(versions) == carried, lines
    for part, version in versions.items():
        assert re.match(r"\d+\.\d+", version.split(":")[-1]), (part, version)


def test_distribution_describes_itself_to_users(distribution):
    metadata = distribution.metadata
    assert metadata["Description-Content-Type"] == "text/markdown"
    description = metadata.get_payload() or metadata["Description"]
    assert description.startswith("# wox-shared\n")
    for function in ("check_drc", "validate_access", "get_settings", "generate_svg_from_polygons"):
        assert f"`{function}(" in description
    assert {url.split(",")[0] for url in metadata.get_all("Project-URL") or []} >= {
        "Homepage", "Documentation"}
