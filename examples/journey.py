"""The whole journey in one run: start the local stand-in service, build a small GDSII layout with
gdstk, verify the API key, submit the layout for DRC, draw its polygons as an SVG icon, stop the
service.

Run from the repository root after the module is built (``make demo`` does both). Output lands in
build/journey/: the layout, the icon and the service's stored copy of the upload.
"""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path

import gdstk

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO))

import shared  # noqa: E402  (the built module)
from sandbox.process import ServiceProcess  # noqa: E402

# The stand-in service accepts this local demo key (no real account behind it).
DEMO_KEY = os.environ.get("SANDBOX_API_KEY") or "demo-key"

# Layers of the demo cell (GDSII layer numbers).
METAL1, METAL2, POLY, VIA = 1, 2, 3, 4


def demo_cell() -> gdstk.Cell:
    """A tiny but real cell, in micrometres: two metal rails with a strap, a guard ring, a
    polysilicon meander resistor and a via pad with a hole through it."""
    cell = gdstk.Cell("DEMO")
    cell.add(gdstk.rectangle((0, 0), (40, 4), layer=METAL1))
    cell.add(gdstk.rectangle((0, 10), (40, 14), layer=METAL1))
    cell.add(gdstk.rectangle((4, 4), (8, 10), layer=METAL1))
    cell.add(gdstk.ellipse((30, 27), 7, inner_radius=5, tolerance=0.05, layer=METAL2))
    meander = gdstk.FlexPath([(0, 18)], 1, layer=POLY)
    for row in range(4):
        y = 18 + 3 * row
        meander.horizontal(18 if row % 2 == 0 else 0)
        if row < 3:
            meander.vertical(y + 3)
    cell.add(meander)
    pad = gdstk.rectangle((16, 30), (22, 36))
    hole = gdstk.rectangle((18, 32), (20, 34))
    cell.add(*gdstk.boolean(pad, hole, "not", layer=VIA))
    return cell


def read_polygons(layout: Path) -> list[list[list[tuple[float, float]]]]:
    """Every polygon of the layout's top cells, each as one ring: gdstk's point array, which the
    module reads as it is."""
    library = gdstk.read_gds(str(layout))
    return [[polygon.points] for cell in library.top_level() if isinstance(cell, gdstk.Cell)
            for polygon in cell.get_polygons()]


def main() -> int:
    out = REPO / "build" / "journey"
    out.mkdir(parents=True, exist_ok=True)
    layout = out / "layout.gds"
    cell = demo_cell()
    library = gdstk.Library("DEMO.DB")
    library.add(cell)
    library.write_gds(str(layout))
    layers = sorted({polygon.layer for polygon in cell.get_polygons()})
    print(f"wrote {layout} ({layout.stat().st_size} bytes, cell {cell.name} on layers {layers})")

    # Loopback traffic must not go through a proxy the machine may have configured.
    for name in ("NO_PROXY", "no_proxy"):
        os.environ[name] = ",".join(filter(None, [os.environ.get(name), "127.0.0.1", "localhost"]))
    with ServiceProcess("--data-dir", out / "service-data") as service:
        print(f"stand-in service at {service.url}")
        os.environ["WOX_API_HOST"] = service.url
        os.environ["WOX_API_KEY"] = DEMO_KEY

        account = shared.validate_access("demo-pdk")
        print(f"API key belongs to {account['user_name']} <{account['email']}>")

        submission = shared.check_drc(
            str(layout), "demo-project", process="demo-130",
            builtin_rule_names=["min_width", "min_spacing"],
        )
        print("submission:")
        print(json.dumps(submission, indent=2))

    polygons = read_polygons(layout)
    icon = out / "layout.svg"
    icon.write_text(shared.generate_svg_from_polygons(polygons), encoding="utf-8")
    print(f"icon: {icon} ({len(polygons)} polygons)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
