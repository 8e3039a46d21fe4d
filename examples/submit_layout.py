"""Submit a GDS layout for DRC and draw it as an icon: the calls to copy into your own code.

    python examples/submit_layout.py chip.gds --project my-project --rule min_width --icon chip.svg

The service address and API key come from the environment (WOX_API_HOST, WOX_API_KEY) or your
configuration; --key passes a key explicitly. Every failure arrives as one ValueError message.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import gdstk

import shared


def read_polygons(layout: Path) -> list[list[list[tuple[float, float]]]]:
    """Every polygon of the layout's top cells, each as one ring of (x, y) points."""
    library = gdstk.read_gds(str(layout))
    return [[[(float(x), float(y)) for x, y in polygon.points]]
            for cell in library.top_level() for polygon in cell.get_polygons()]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("gds", type=Path, help="the layout file to submit")
    parser.add_argument("--project", default="", help="project slug (else the configured one)")
    parser.add_argument("--key", default="",
                        help="API key (else WOX_API_KEY or the configured one)")
    parser.add_argument("--process", help="process name sent with the submission")
    parser.add_argument("--rule", action="append", dest="rules", help="a built-in rule to run")
    parser.add_argument("--icon", type=Path, help="also draw the layout's polygons to this .svg")
    args = parser.parse_args()

    try:
        account = shared.validate_access("", args.key)
        print(f"signed in as {account.get('user_name')}")
        submission = shared.check_drc(
            str(args.gds), args.project, args.key, process=args.process,
            builtin_rule_names=args.rules,
        )
    except ValueError as failure:
        print(f"error: {failure}", file=sys.stderr)
        return 1
    print(json.dumps(submission, indent=2))

    if args.icon is not None:
        args.icon.write_text(shared.generate_svg_from_polygons(read_polygons(args.gds)),
                             encoding="utf-8")
        print(f"icon: {args.icon}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
