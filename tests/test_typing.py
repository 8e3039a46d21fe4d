"""The stub as type checkers meet it: the stub-only package installed beside the module."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import shared

TYPED_CLIENT = Path(__file__).resolve().parent / "typed_client.py"

pytestmark = pytest.mark.skipif(
    not (Path(shared.__file__).parent / "shared-stubs" / "__init__.pyi").is_file(),
    reason="the module is imported from a build tree, not installed with its stub")

# Calls a type checker must refuse, each with mypy's report.
WRONG_CALLS = [
    ('shared.check_drc(Path("chip.gds"))',
     'Argument 1 to "check_drc" has incompatible type "Path"; expected "str"  [arg-type]'),
    ('shared.check_drc("chip.gds", "project", "key", "demo-130")',
     'Too many positional arguments for "check_drc"  [call-arg]'),
    ('shared.validate_access("generic", check_pdk_access="yes")',
     'Argument "check_pdk_access" to "validate_access" has incompatible type "str"; '
     'expected "bool"  [arg-type]'),
    ('icon_bytes: bytes = shared.generate_svg_from_polygons([])',
     'Incompatible types in assignment (expression has type "str", variable has type "bytes")'
     '  [assignment]'),
    ('shared.generate_svg_from_polygons([[[("0", "1")]]])',
     'List item 0 has incompatible type "tuple[str, str]"; expected "Sequence[SupportsFloat]"'
     '  [list-item]'),
]


def run(command: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", *command], capture_output=True, text=True,
                          cwd=cwd, timeout=240)


def test_stubtest_finds_the_stub_and_agrees_with_the_module(tmp_path):
    out = run(["mypy.stubtest", "shared"], tmp_path)
    assert (out.returncode, out.stdout.strip()) == (0, "Success: no issues found in 1 module"), \
        out.stdout + out.stderr


def test_strict_mypy_passes_a_typed_client_and_reports_wrong_calls(tmp_path):
    client = tmp_path / "client.py"
    shutil.copyfile(TYPED_CLIENT, client)
    wrong = tmp_path / "wrong.py"
    lines = TYPED_CLIENT.read_text().splitlines() + [call for call, _ in WRONG_CALLS]
    wrong.write_text("\n".join(lines) + "\n")
    first_wrong_line = len(lines) - len(WRONG_CALLS) + 1

    mypy = ["mypy", "--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "cache")]
    good = run([*mypy, "client.py"], tmp_path)
    assert (good.returncode, good.stdout) == (0, ""), good.stdout + good.stderr

    bad = run([*mypy, "wrong.py"], tmp_path)
    assert bad.returncode == 1, bad.stdout + bad.stderr
    errors = [line for line in bad.stdout.splitlines() if ": error: " in line]
    assert errors == [
        f"wrong.py:{first_wrong_line + i}: error: {message}"
        for i, (_, message) in enumerate(WRONG_CALLS)]
