"""Layout geometry as numpy and gdstk hold it, handed to the icon renderer without converting it:
the three type checkers pass on it, and tests/test_typing.py runs it."""

from __future__ import annotations

from pathlib import Path

import gdstk
import numpy as np
import numpy.typing as npt

import shared


def square(corner: float, size: float) -> npt.NDArray[np.float64]:
    """An (n, 2) array of float64 points, as numpy code holds a ring."""
    return np.array([[corner, corner], [corner + size, corner], [corner + size, corner + size],
                     [corner, corner + size]], dtype=np.float64)


def array_icon(rings: list[npt.NDArray[np.float64]]) -> str:
    return shared.generate_svg_from_polygons([rings], 48, 48, theme="light")


def stacked_icon(polygons: npt.NDArray[np.float64]) -> str:
    """One array of shape (polygons, rings, points, 2)."""
    return shared.generate_svg_from_polygons(polygons, theme="light", simplify_eps=0.0)


def write_layout(path: Path) -> None:
    cell = gdstk.Cell("TOP")
    _ = cell.add(gdstk.rectangle((0, 0), (10, 4)),
                 gdstk.Polygon([(2, 6), (8, 6), (5, 9.5)], layer=1))
    library = gdstk.Library()
    _ = library.add(cell)
    library.write_gds(str(path))


def layout_icon(path: Path) -> str:
    """Every polygon of the layout's top cells, gdstk's `points` passed as they are."""
    library = gdstk.read_gds(str(path))
    return shared.generate_svg_from_polygons(
        [[polygon.points] for cell in library.top_level() if isinstance(cell, gdstk.Cell)
         for polygon in cell.get_polygons()],
        theme="light")
