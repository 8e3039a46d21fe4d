"""The stub as type checkers meet it: the stub-only package installed beside the module, read by
mypy (with stubtest), pyright and basedpyright as a user's project would run them; and the
numpy and gdstk geometry that the stub admits, drawn by the module."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import gdstk
import numpy as np
import pytest
import typed_arrays

import shared
from http_server import Reply, ScriptedServer
from sandbox import DEMO_ACCOUNT

HERE = Path(__file__).resolve().parent
TYPED_FILES = {"client.py": HERE / "typed_client.py", "arrays.py": HERE / "typed_arrays.py"}
EXAMPLE = HERE.parent / "examples" / "submit_layout.py"
CHECKERS = ("mypy", "pyright", "basedpyright")
# pyright at its strictest; basedpyright with the rules it recommends, reportAny among them.
PYRIGHT_MODES = {"pyright": "strict", "basedpyright": "recommended"}

# The checkers find the stub only beside an installed module.
installed = pytest.mark.skipif(
    not (Path(shared.__file__).parent / "shared-stubs" / "__init__.pyi").is_file(),
    reason="the module is imported from a build tree, not installed with its stub")

# What the wrong uses below work on.
WRONG_HEADER = '''\
from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, cast

import shared

if TYPE_CHECKING:
    from shared import ApiKeyInfo

settings = shared.get_settings()
submission = shared.check_drc("chip.gds")
account = cast("ApiKeyInfo", shared.validate_access("generic"))
'''

STATUSES = ("Literal['queued', 'processing', 'completed', 'failed', 'cancelled', 'timed_out', "
            "'unknown']")


@dataclass(frozen=True)
class Wrong:
    line: str
    mypy: str  # mypy's error, whole
    pyright: str  # how pyright's and basedpyright's report begins


# Uses a type checker must refuse, each with the report that names the fault.
WRONG_USES = {
    "settings field of the wrong type": Wrong(
        'host: int = settings["api"]["host"]',
        'Incompatible types in assignment (expression has type "str", variable has type "int")'
        '  [assignment]',
        'Type "str" is not assignable to declared type "int"'),
    "integer submission field taken as str": Wrong(
        'size: str = submission["file_size"]',
        'Incompatible types in assignment (expression has type "int", variable has type "str")'
        '  [assignment]',
        'Type "int" is not assignable to declared type "str"'),
    "status taken as int": Wrong(
        'status: int = submission["status"]',
        f'Incompatible types in assignment (expression has type "{STATUSES}", variable has type '
        '"int")  [assignment]',
        'Type "Literal['),
    "optional submission field taken as always there": Wrong(
        'started: str = submission["started_at"]',
        'Incompatible types in assignment (expression has type "str | None", variable has type '
        '"str")  [assignment]',
        'Type "str | None" is not assignable to declared type "str"'),
    "nested manifest read without its None": Wrong(
        'deck = submission["run_manifest"]["built_in"]',
        'Value of type "DrcRunManifest | None" is not indexable  [index]',
        'Object of type "None" is not subscriptable'),
    "account field of the wrong type": Wrong(
        'superuser: str = account["is_superuser"]',
        'Incompatible types in assignment (expression has type "bool", variable has type "str")'
        '  [assignment]',
        'Type "bool" is not assignable to declared type "str"'),
    "missing settings field": Wrong(
        'token = settings["api"]["token"]',
        'TypedDict "ApiSettings" has no key "token"  [typeddict-item]',
        'Could not access item in TypedDict\n  "token" is not a defined key in "ApiSettings"'),
    "missing submission field": Wrong(
        'missing = submission["no_such_field"]',
        'TypedDict "SubmissionDto" has no key "no_such_field"  [typeddict-item]',
        'Could not access item in TypedDict\n'
        '  "no_such_field" is not a defined key in "SubmissionDto"'),
    "misspelt account field": Wrong(
        'organisation = account["organisation_name"]',
        'TypedDict "ApiKeyInfo" has no key "organisation_name"  [typeddict-item]',
        'Could not access item in TypedDict\n'
        '  "organisation_name" is not a defined key in "ApiKeyInfo"'),
    "status that never comes": Wrong(
        'done = submission["status"] == "done"',
        f'Non-overlapping equality check (left operand type: "{STATUSES}", right operand type: '
        '"Literal[\'done\']")  [comparison-overlap]',
        f'Condition will always evaluate to False since the types "{STATUSES}" and '
        '"Literal[\'done\']" have no overlap'),
    "misspelt theme": Wrong(
        'dark = shared.generate_svg_from_polygons([], theme="drak")',
        'Argument "theme" to "generate_svg_from_polygons" has incompatible type '
        '"Literal[\'drak\']"; expected "Literal[\'dark\', \'light\', \'inherit\']"  [arg-type]',
        'Argument of type "Literal[\'drak\']" cannot be assigned to parameter "theme" of type '
        '"Literal[\'dark\', \'light\', \'inherit\']" in function "generate_svg_from_polygons"'),
    "str for rule names": Wrong(
        'rules = shared.check_drc("chip.gds", builtin_rule_names="min_width")',
        'Argument "builtin_rule_names" to "check_drc" has incompatible type "str"; expected '
        '"_SequenceNotStr[str] | None"  [arg-type]',
        'Argument of type "Literal[\'min_width\']" cannot be assigned to parameter '
        '"builtin_rule_names" of type "_SequenceNotStr[str] | None" in function "check_drc"'),
    "too shallow polygons": Wrong(
        'shallow = shared.generate_svg_from_polygons([[(0.0, 1.0)]])',
        'List item 0 has incompatible type "tuple[float, float]"; expected '
        '"_Indexable[_Indexable[SupportsFloat]]"  [list-item]',
        'Argument of type "list[list[tuple[float, float]]]" cannot be assigned to parameter '
        '"polygons" of type "_Indexable[_Polygon]" in function "generate_svg_from_polygons"'),
    "too deep polygons": Wrong(
        'deep = shared.generate_svg_from_polygons([[[[(0.0, 1.0)]]]])',
        'List item 0 has incompatible type "tuple[float, float]"; expected "SupportsFloat"'
        '  [list-item]',
        'Argument of type "list[list[list[list[tuple[float, float]]]]]" cannot be assigned to '
        'parameter "polygons" of type "_Indexable[_Polygon]"'),
    "text coordinates": Wrong(
        'text = shared.generate_svg_from_polygons([[[("0", "1")]]])',
        'List item 0 has incompatible type "tuple[str, str]"; expected '
        '"_Indexable[SupportsFloat]"  [list-item]',
        'Argument of type "list[list[list[tuple[Literal[\'0\'], Literal[\'1\']]]]]" cannot be '
        'assigned to parameter "polygons"'),
    "path for the layout": Wrong(
        'by_path = shared.check_drc(Path("chip.gds"))',
        'Argument 1 to "check_drc" has incompatible type "Path"; expected "str"  [arg-type]',
        'Argument of type "Path" cannot be assigned to parameter "gds_path" of type "str"'),
    "process given by position": Wrong(
        'positional = shared.check_drc("chip.gds", "project", "key", "demo-130")',
        'Too many positional arguments for "check_drc"  [call-arg]',
        'Expected 3 positional arguments'),
    "str for a bool": Wrong(
        'checked = shared.validate_access("generic", check_pdk_access="yes")',
        'Argument "check_pdk_access" to "validate_access" has incompatible type "str"; '
        'expected "bool"  [arg-type]',
        'Argument of type "Literal[\'yes\']" cannot be assigned to parameter "check_pdk_access" '
        'of type "bool"'),
    "icon taken as bytes": Wrong(
        'icon_bytes: bytes = shared.generate_svg_from_polygons([])',
        'Incompatible types in assignment (expression has type "str", variable has type "bytes")'
        '  [assignment]',
        'Type "str" is not assignable to declared type "bytes"'),
}


@dataclass(frozen=True)
class Report:
    file: str
    line: int
    message: str


def run(command: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    # Nothing reaches the network: both pyrights run the JavaScript their wheels carry.
    env = dict(os.environ, PYRIGHT_PYTHON_IGNORE_WARNINGS="1")
    return subprocess.run([sys.executable, "-m", *command], capture_output=True, text=True,
                          cwd=cwd, env=env, timeout=300)


MYPY_LINE = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: (?P<message>.*)$")


def mypy_reports(files: list[str], project: Path) -> list[Report]:
    out = run(["mypy", "--strict", "--no-error-summary", "--cache-dir",
               str(project / ".mypy_cache"), *files], project)
    assert out.returncode in (0, 1) and not out.stderr, out.stdout + out.stderr
    matches = [MYPY_LINE.match(line) for line in out.stdout.splitlines()]
    return [Report(m["file"], int(m["line"]), m["message"]) for m in matches if m]


def pyright_reports(checker: str, files: list[str], project: Path) -> list[Report]:
    config = project / f"{checker}.json"
    config.write_text(json.dumps({"typeCheckingMode": PYRIGHT_MODES[checker],
                                  "pythonVersion": "3.12"}))
    out = run([checker, "--outputjson", "--project", str(config), "--pythonpath",
               sys.executable, *files], project)
    assert out.returncode in (0, 1), out.stdout + out.stderr
    # Errors and warnings both count: basedpyright reports some faults (a comparison that can
    # never hold) as warnings. Their messages indent with no-break spaces.
    return [Report(Path(d["file"]).name, d["range"]["start"]["line"] + 1,
                   d["message"].replace("\N{NO-BREAK SPACE}", " "))
            for d in json.loads(out.stdout)["generalDiagnostics"]
            if d["severity"] in ("error", "warning")]


@pytest.fixture(scope="module")
def reports(tmp_path_factory) -> dict[str, list[Report]]:
    """Each checker's reports on the typed files and on a file of wrong uses, one run each."""
    project = tmp_path_factory.mktemp("project")
    for name, source in TYPED_FILES.items():
        shutil.copyfile(source, project / name)
    shutil.copyfile(EXAMPLE, project / "example.py")
    (project / "wrong.py").write_text(
        WRONG_HEADER + "".join(f"{wrong.line}\n" for wrong in WRONG_USES.values()))
    files = [*TYPED_FILES, "example.py", "wrong.py"]
    return {"mypy": mypy_reports(files, project),
            **{checker: pyright_reports(checker, files, project) for checker in PYRIGHT_MODES}}


@installed
def test_stubtest_finds_the_stub_and_agrees_with_the_module(tmp_path):
    out = run(["mypy.stubtest", "shared"], tmp_path)
    assert (out.returncode, out.stdout.strip()) == (0, "Success: no issues found in 1 module"), \
        out.stdout + out.stderr


@installed
@pytest.mark.parametrize("checker", CHECKERS)
def test_typed_user_code_passes_without_any(reports, checker):
    assert [report for report in reports[checker] if report.file in TYPED_FILES] == []


# basedpyright would report argparse's attributes, which are Any.
@installed
@pytest.mark.parametrize("checker", ["mypy", "pyright"])
def test_example_passes(reports, checker):
    assert [report for report in reports[checker] if report.file == "example.py"] == []


@installed
@pytest.mark.parametrize("checker", CHECKERS)
def test_each_wrong_use_is_reported(reports, checker):
    first_line = WRONG_HEADER.count("\n") + 1
    found = {}
    for report in reports[checker]:
        if report.file == "wrong.py":
            found.setdefault(report.line, []).append(report.message)
    assert min(found) >= first_line, found  # the header itself is clean
    for line, (name, wrong) in enumerate(WRONG_USES.items(), first_line):
        messages = found.get(line, [])
        if checker == "mypy":
            assert messages == [wrong.mypy], name
        else:
            assert any(message.startswith(wrong.pyright) for message in messages), \
                (name, messages)


@installed
def test_account_document_is_any_until_cast(tmp_path):
    # The document may be any JSON; basedpyright says so wherever it flows in uncast.
    (tmp_path / "uncast.py").write_text(
        'import shared\n\n'
        'name: str = shared.validate_access("generic")["user_name"]\n')
    assert [(report.line, report.message) for report in
            pyright_reports("basedpyright", ["uncast.py"], tmp_path)] == \
        [(3, 'Type of "name" is Any')]


def test_numpy_and_gdstk_geometry_draws_as_the_same_lists(tmp_path):
    rings = [typed_arrays.square(0.0, 4.0), typed_arrays.square(1.0, 2.0)]
    listed = [[ring.tolist() for ring in rings]]
    assert typed_arrays.array_icon(rings) == \
        shared.generate_svg_from_polygons(listed, 48, 48, theme="light")

    stacked = np.stack([np.stack(rings), np.stack(rings) + 5.0])
    assert stacked.shape == (2, 2, 4, 2)
    assert typed_arrays.stacked_icon(stacked) == \
        shared.generate_svg_from_polygons(stacked.tolist(), theme="light", simplify_eps=0.0)

    layout = tmp_path / "layout.gds"
    typed_arrays.write_layout(layout)
    icon = typed_arrays.layout_icon(layout)
    assert icon.count("<path ") == 2 and "stroke:#000000;" in icon
    # What the example used to do first: every point converted to a tuple of floats.
    converted = [[[(float(x), float(y)) for x, y in polygon.points]]
                 for cell in gdstk.read_gds(str(layout)).top_level()
                 for polygon in cell.get_polygons()]
    assert icon == shared.generate_svg_from_polygons(converted, theme="light")


# A submission with every optional member present, and one with none of them and a status the
# module does not know.
FULL_SUBMISSION = {
    "id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "sub_id": 7, "original_name": "chip.gds",
    "status": "completed", "file_size": 9, "created_at": "2026-01-02T03:04:05Z",
    "started_at": "2026-01-02T03:04:06Z", "finished_at": "2026-01-02T03:05:00Z",
    "error_message": "", "builtin_rules": [{"name": "min_width", "message": "0.1 um"}],
    "process": "demo-130", "legacy_compiled_deck": False,
    "run_manifest": {"format": "deck", "format_version": 2,
                     "built_in": {"deck": "demo", "process": "demo-130", "rule_ids": ["w1"]},
                     "compiled": {"sha256": "ab" * 32, "rule_ids": ["w1", "s2"]}},
    "user": {"id": "00112233-4455-6677-8899-aabbccddeeff", "name": "Ada"},
}
BARE_SUBMISSION = {
    "id": "00112233445566778899aabbccddeeff", "sub_id": -1, "original_name": "chip.gds",
    "status": "paused", "file_size": 0, "created_at": "now",
    "user": {"id": "00112233-4455-6677-8899-aabbccddeeff", "name": "Ada"},
}


@installed
def test_stub_types_agree_with_what_the_module_returns(tmp_path, monkeypatch):
    """Real results, written as literals annotated with the stub's types: mypy and pyright check
    every member's presence and type against the TypedDicts."""
    results = {"settings": ("Settings", shared.get_settings())}
    monkeypatch.setenv("WOX_API_HOST", "https://EXAMPLE.test:443/base/")
    monkeypatch.setenv("WOX_API_KEY", " key ")
    results["overridden"] = ("Settings", shared.get_settings())

    layout = tmp_path / "chip.gds"
    layout.write_bytes(b"GDS-BYTES")
    server = ScriptedServer()
    try:
        monkeypatch.setenv("WOX_API_HOST", server.url)
        for name, submission in [("full", FULL_SUBMISSION), ("bare", BARE_SUBMISSION)]:
            server.queue(Reply(201, json.dumps({"data": {"submission": submission}}).encode()))
            results[name] = ("SubmissionDto", shared.check_drc(str(layout), "project"))
        server.queue(Reply(200, json.dumps(DEMO_ACCOUNT).encode()))
        results["account"] = ("ApiKeyInfo", shared.validate_access("generic"))
    finally:
        server.close()
    assert results["bare"][1]["status"] == "unknown" and results["full"][1]["process"]

    (tmp_path / "results.py").write_text("import shared\n\n" + "".join(
        f"{name}: shared.{type_name} = {value!r}\n" for name, (type_name, value) in results.items()))
    assert mypy_reports(["results.py"], tmp_path) == []
    assert pyright_reports("pyright", ["results.py"], tmp_path) == []
