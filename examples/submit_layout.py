"""Submit a GDS layout for DRC and draw it as an icon: the calls to copy into your own code.

    python examples/submit_layout.py chip.gds --project my-project --rule min_width --icon chip.svg

The service address and API key come from the environment (WOX_API_HOST, WOX_API_KEY) or your
configuration; --key passes a key explicitly. Every failure arrives as one ValueError message.
Submitting needs nothing but the module; --icon reads the layout with gdstk, which the `gds`
extra brings: pip install "wox-shared[gds]". --progress draws the upload's progress on stderr
from the records the module logs on "shared.drc" (their bytes_sent and bytes_total).
"""

from __future__ import annotations

import argparse
import json
import logging
import sys
from pathlib import Path
from typing import TYPE_CHECKING, Literal, cast

import shared

if TYPE_CHECKING:
    from shared import ApiKeyInfo


def layout_icon(layout: Path, theme: Literal["dark", "light"]) -> str:
    """The layout's top-cell polygons as an SVG icon. gdstk's point arrays go to the module as
    they are: converting them to tuples first gives the same icon, only slower."""
    import gdstk  # only here: submitting needs no GDS reader

    library = gdstk.read_gds(str(layout))
    polygons = [[polygon.points] for cell in library.top_level() if isinstance(cell, gdstk.Cell)
                for polygon in cell.get_polygons()]
    return shared.generate_svg_from_polygons(polygons, theme=theme)


class ProgressBar(logging.Handler):
    """Draws the upload's progress from the records of "shared.drc" on one line of stderr."""

    WIDTH = 30

    def emit(self, record: logging.LogRecord) -> None:
        sent, total = getattr(record, "bytes_sent", None), getattr(record, "bytes_total", None)
        if sent is None:  # the submission's record: the line is done
            sys.stderr.write("\n")
            return
        rate = getattr(record, "rate", 0.0) / 1e6
        if total:
            filled = self.WIDTH * sent // total
            bar = "#" * filled + "." * (self.WIDTH - filled)
            sys.stderr.write(f"\r[{bar}] {100 * sent // total:3}% {sent}/{total} bytes, "
                             f"{rate:.1f} MB/s")
        else:
            sys.stderr.write(f"\r{sent} bytes, {rate:.1f} MB/s")
        sys.stderr.flush()


def show_progress() -> None:
    drc = logging.getLogger("shared.drc")
    drc.setLevel(logging.INFO)
    drc.addHandler(ProgressBar())
    drc.propagate = False  # the bar only, not the records' texts as well


def main() -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("gds", type=Path, help="the layout file to submit")
    parser.add_argument("--project", default="", help="project slug (else the configured one)")
    parser.add_argument("--key", default="",
                        help="API key (else WOX_API_KEY or the configured one)")
    parser.add_argument("--process", help="process name sent with the submission")
    parser.add_argument("--rule", action="append", dest="rules", help="a built-in rule to run")
    parser.add_argument("--icon", type=Path, help="also draw the layout's polygons to this .svg")
    parser.add_argument("--light", action="store_true",
                        help="black strokes, for white pages and light themes (else white, "
                             "for dark backgrounds)")
    parser.add_argument("--progress", action="store_true",
                        help="draw the upload's progress on stderr")
    args = parser.parse_args()
    if args.progress:
        show_progress()

    try:
        # The account document is whatever JSON the service sends; ApiKeyInfo types the usual one.
        account = cast("ApiKeyInfo", shared.validate_access("", args.key))
        print(f"signed in as {account['user_name']}")
        submission = shared.check_drc(
            str(args.gds), args.project, args.key, process=args.process,
            builtin_rule_names=args.rules,
        )
    except ValueError as failure:
        print(f"error: {failure}", file=sys.stderr)
        return 1
    print(f"submission {submission['sub_id']}: {submission['status']}")
    print(json.dumps(submission, indent=2))

    if args.icon is not None:
        try:
            icon = layout_icon(args.gds, "light" if args.light else "dark")
        except ModuleNotFoundError as missing:
            print(f"error: --icon needs {missing.name}: pip install \"wox-shared[gds]\"",
                  file=sys.stderr)
            return 1
        args.icon.write_text(icon, encoding="utf-8")
        print(f"icon: {args.icon}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
