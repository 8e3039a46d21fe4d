"""examples/submit_layout.py as a user runs it, against the local stand-in service: submitting
needs only the module, the icon needs gdstk (the `gds` extra)."""

from __future__ import annotations

import importlib.metadata
import json
import os
import subprocess
import sys
from pathlib import Path

import gdstk
import pytest

import shared
from sandbox import DEMO_ACCOUNT
from sandbox.process import ServiceProcess

REPO = Path(__file__).resolve().parent.parent
EXAMPLE = REPO / "examples" / "submit_layout.py"
KEY = "example-test-key"

# Runs the example as `python examples/submit_layout.py ...` would; with "without-gdstk" first,
# gdstk cannot be imported, as in a venv that holds only the wheel.
RUNNER = """\
import runpy, sys
if sys.argv.pop(1) == "without-gdstk":
    sys.modules["gdstk"] = None
sys.argv.pop(0)
runpy.run_path(sys.argv[0], run_name="__main__")
"""


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    keys = tmp_path_factory.mktemp("keys") / "keys.json"
    keys.write_text(json.dumps({KEY: DEMO_ACCOUNT}), encoding="utf-8")
    with ServiceProcess("--keys", keys, "--data-dir", tmp_path_factory.mktemp("data")) as running:
        yield running


@pytest.fixture
def layout(tmp_path) -> Path:
    cell = gdstk.Cell("TOP")
    cell.add(gdstk.rectangle((0, 0), (40, 4)), gdstk.ellipse((20, 20), 8, tolerance=0.05))
    library = gdstk.Library()
    library.add(cell)
    path = tmp_path / "chip.gds"
    library.write_gds(str(path))
    return path


def run_example(service: ServiceProcess, gdstk_importable: bool, *args: str | Path):
    env = {name: value for name, value in os.environ.items()
           if not name.lower().endswith("_proxy") and not name.startswith("SSL_CERT_")}
    env.update(WOX_API_HOST=service.url, WOX_API_KEY=KEY)
    mode = "with-gdstk" if gdstk_importable else "without-gdstk"
    return subprocess.run([sys.executable, "-c", RUNNER, mode, str(EXAMPLE), "--project",
                           "my-project", *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=120)


@pytest.mark.parametrize("gdstk_importable", [False, True], ids=["without-gdstk", "with-gdstk"])
def test_example_submits_without_reading_the_layout(service, layout, gdstk_importable):
    out = run_example(service, gdstk_importable, layout, "--rule", "min_width")
    assert (out.returncode, out.stderr) == (0, ""), out.stdout + out.stderr
    signed_in, summary, document = out.stdout.split("\n", 2)
    assert signed_in == f"signed in as {DEMO_ACCOUNT['user_name']}"
    submission = json.loads(document)
    assert submission["original_name"] == "chip.gds"
    assert summary == f"submission {submission['sub_id']}: {submission['status']}"


def test_example_icon_without_gdstk_names_the_extra(service, layout, tmp_path):
    icon = tmp_path / "chip.svg"
    out = run_example(service, False, layout, "--icon", icon)
    assert (out.returncode, out.stderr) == \
        (1, 'error: --icon needs gdstk: pip install "wox-shared[gds]"\n')
    assert not icon.exists()


@pytest.mark.parametrize(("flags", "theme"), [([], "dark"), (["--light"], "light")],
                         ids=["dark", "light"])
def test_example_icon_draws_gdstk_points_as_they_are(service, layout, tmp_path, flags, theme):
    icon = tmp_path / "chip.svg"
    out = run_example(service, True, layout, "--icon", icon, *flags)
    assert (out.returncode, out.stderr) == (0, ""), out.stdout + out.stderr
    assert out.stdout.endswith(f"icon: {icon}\n")
    converted = [[[(float(x), float(y)) for x, y in polygon.points]]
                 for cell in gdstk.read_gds(str(layout)).top_level()
                 for polygon in cell.get_polygons()]
    assert len(converted) == 2
    assert icon.read_text(encoding="utf-8") == \
        shared.generate_svg_from_polygons(converted, theme=theme)


@pytest.mark.skipif(
    not (Path(shared.__file__).parent / "shared-stubs").is_dir(),
    reason="the module is imported from a build tree, not from its installed distribution")
def test_gds_extra_brings_gdstk():
    metadata = importlib.metadata.metadata("wox-shared")
    assert "gds" in metadata.get_all("Provides-Extra", [])
    assert 'gdstk>=1.0; extra == "gds"' in metadata.get_all("Requires-Dist", [])


def test_readme_icon_snippet_draws_the_layout(layout, monkeypatch):
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    section = readme.split("## Icons from a GDS layout", 1)[1]
    snippet = section.split("```python\n", 1)[1].split("```", 1)[0]
    assert len(snippet.splitlines()) == 2, snippet
    monkeypatch.chdir(layout.parent)
    namespace = {"gdstk": gdstk, "shared": shared}
    exec(snippet, namespace)  # the README's own two lines, run as a user pastes them
    converted = [[[(float(x), float(y)) for x, y in polygon.points]]
                 for polygon in gdstk.read_gds(str(layout)).top_level()[0].get_polygons()]
    assert namespace["svg"] == shared.generate_svg_from_polygons(converted, theme="light")
    assert "stroke:#000000;" in namespace["svg"]


def test_example_progress_draws_a_bar_up_to_the_whole_file(service, layout):
    out = run_example(service, False, layout, "--progress")
    assert out.returncode == 0, out.stdout + out.stderr
    size = layout.stat().st_size
    # Each frame starts with a carriage return, which reading the output as text turns into "\n".
    frames = out.stderr.split("\n")
    assert frames[0] == "" and frames[-1] == ""
    assert frames[1].startswith(f"[{'.' * 30}]   0% 0/{size} bytes, ")
    assert frames[-2].startswith(f"[{'#' * 30}] 100% {size}/{size} bytes, ")
    assert all(frame.endswith(" MB/s") for frame in frames[1:-1])
