"""Native core of the chip-layout toolkit's Python client."""

from collections.abc import Sequence
from typing import Any, SupportsFloat, SupportsIndex

__all__ = ["validate_access", "check_drc", "get_settings", "generate_svg_from_polygons"]

def validate_access(
    pdk_name: str, api_key: str = "", pdk_key: str = "", *, check_pdk_access: bool = False
) -> Any:
    """Verifies an API key against the toolkit's account service; returns the account document.

    Sends GET {api.host}/api/verify-api-key with the header x-api-key. An empty `api_key` means
    the key of WOX_API_KEY. `pdk_name`, `pdk_key` and `check_pdk_access` are accepted and change
    nothing. The interpreter lock is released while the request runs (10 s limit in all).

    Raises ValueError with one message naming the host and what went wrong.
    """

def check_drc(
    gds_path: str,
    project_slug: str = "",
    api_key: str = "",
    *,
    process: str | None = None,
    builtin_rule_names: Sequence[str] | None = None,
) -> dict[str, Any]:
    """Uploads a GDS layout to the cloud DRC service; returns the submission it created.

    The file is streamed, never held whole. An empty `project_slug` or `api_key` means the one
    configured in the settings (WOX_API_KEY for the key). The interpreter lock is released for
    the whole upload; there is no time limit.

    Raises ValueError with one message saying what failed ("DRC submission failed: ...").
    """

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
