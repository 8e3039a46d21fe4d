"""The whole journey in one run: start the local stand-in service, write a small GDSII layout,
verify the API key, submit the layout for DRC, draw its polygons as an SVG icon, stop the service.

Run from the repository root after the module is built (``make demo`` does both). Output lands in
build/journey/: the layout, the icon and the service's stored copy of the upload.
"""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO), str(REPO / "examples")]

import shared  # noqa: E402  (the built module)
from gdsii import read_boundaries, write_gds  # noqa: E402
from sandbox.process import ServiceProcess  # noqa: E402

# The stand-in service accepts this local demo key (no real account behind it).
DEMO_KEY = os.environ.get("SANDBOX_API_KEY") or "demo-key"

# A few rectangles and an L-shape, in micrometres: a tiny but real cell.
LAYOUT = [
    [(0, 0), (40, 0), (40, 4), (0, 4)],
    [(0, 10), (40, 10), (40, 14), (0, 14)],
    [(4, 4), (8, 4), (8, 10), (4, 10)],
    [(16, 18), (36, 18), (36, 22), (22, 22), (22, 32), (16, 32)],
    [(26, 26), (34, 26), (34, 32), (26, 32)],
]


def main() -> int:
    out = REPO / "build" / "journey"
    out.mkdir(parents=True, exist_ok=True)
    layout = out / "layout.gds"
    write_gds(layout, LAYOUT)
    print(f"wrote {layout} ({layout.stat().st_size} bytes, {len(LAYOUT)} boundaries)")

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

    icon = out / "layout.svg"
    icon.write_text(shared.generate_svg_from_polygons(read_boundaries(layout)), encoding="utf-8")
    print(f"icon: {icon}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
