"""Native core of the chip-layout toolkit's Python client."""

from collections.abc import Sequence
from typing import Any, SupportsFloat, SupportsIndex

__all__: list[str]

def get_settings() -> dict[str, Any]:
    """The effective settings: built-in defaults with WOX_API_HOST and WOX_API_KEY applied.

    Keys keep the records' declaration order. Nothing is cached: the environment is read on
    every call.
    """

def generate_svg_from_polygons(
    polygons: Sequence[Sequence[Sequence[Sequence[SupportsFloat]]]],
    width: SupportsIndex = 80,
    height: SupportsIndex = 80,
    theme: str = "dark",
    simplify_eps: SupportsFloat = 0.05,
    bbox_padding: SupportsFloat = 1.0,
) -> str:
    """A complete SVG document drawing each polygon as a stroked outline.

    `polygons` is a sequence of polygons, each a sequence of rings, each a sequence of [x, y]
    points (any of them may be empty). The geometry, padded by `bbox_padding` on every side, is
    scaled uniformly to fit a canvas of at most `width` x `height` pixels (each 0 to
    4294967295); the emitted size and viewBox follow its aspect ratio. Each ring is first
    thinned with the Ramer-Douglas-Peucker method, tolerance `simplify_eps` in input units: a
    point is dropped unless it lies strictly farther than that from the chord. A negative
    `simplify_eps` counts as 0; NaN or infinity keeps only each ring's first and last points.
    `theme` "dark" strokes white, "inherit" the current colour, anything else black.
    Coordinates are written with three decimals; NaN and infinite values are accepted and give
    a documented output (no geometry at all, or a non-finite box, gives an empty canvas of
    exactly `width` x `height`).

    Raises TypeError, ValueError or OverflowError for malformed arguments.
    """
