"""generate_svg_from_polygons: the documents byte for byte, argument errors, and robustness."""

from __future__ import annotations

import ctypes
import ctypes.util
import gc
import inspect
import math
import os
import random
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import shared

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import svg_reference  # noqa: E402

NAN = math.nan
INF = math.inf
RECTANGLE = [[[[0, 0], [10, 0], [10, 5], [0, 5], [0, 0]]]]
STR_INTO_LIST = "a str cannot be converted to a list: pass a list (or another sequence) instead"

# The C library's hypot, which the native code uses; math.hypot may differ in the last bit.
_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.hypot.restype = ctypes.c_double
_libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
C_HYPOT = _libm.hypot


def document(width, height, frame_width, frame_height, body):
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
        "<svg\n"
        f'   width="{width}"\n'
        f'   height="{height}"\n'
        f'   viewBox="0 0 {width} {height}"\n'
        '   version="1.1"\n'
        '   id="svg1"\n'
        '   xmlns="http://www.w3.org/2000/svg"\n'
        '   xmlns:svg="http://www.w3.org/2000/svg">\n'
        "  <defs\n"
        '     id="defs1" />\n'
        "  <g\n"
        '     id="icon"\n'
        f'     transform="translate(0,{height}) scale(1,-1)">\n'
        "    <rect\n"
        '       style="fill:none;fill-opacity:0;stroke:none;stroke-opacity:0.165761"\n'
        '       id="frame"\n'
        f'       width="{frame_width}"\n'
        f'       height="{frame_height}"\n'
        '       x="0.5"\n'
        '       y="0.5" />\n'
        f"       {body}\n"
        "  </g>\n"
        "</svg>"
    )


def path(index, data, colour="#ffffff"):
    return (f'<path d="{data}" id="poly{index}" style="fill:none;fill-opacity:0;'
            f'stroke:{colour};stroke-dasharray:none;stroke-opacity:1" />\n')


RECTANGLE_PATH = "M 6.667 6.667 L 73.333 6.667 L 73.333 40.000 L 6.667 40.000 L 6.667 6.667 Z"

DOCUMENTS = [
    ("rectangle", (RECTANGLE,), {},
     document("80", "46.666667", "79", "45.666667", path(0, RECTANGLE_PATH))),
    ("rectangle on 100 x 20", (RECTANGLE, 100, 20), {},
     document("34.285714", "20", "33.285714", "19", path(
         0, "M 2.857 2.857 L 31.429 2.857 L 31.429 17.143 L 2.857 17.143 L 2.857 2.857 Z"))),
    ("negative padding", (RECTANGLE,), {"bbox_padding": -1},
     document("80", "30", "79", "29", path(
         0, "M -10.000 -10.000 L 90.000 -10.000 L 90.000 40.000 L -10.000 40.000 "
            "L -10.000 -10.000 Z"))),
    ("no polygons", ([],), {}, document("80", "80", "79", "79", "")),
    ("one polygon without rings", ([[]],), {"width": 30}, document("30", "80", "29", "79", "")),
    ("rings without points", ([[[], []], [[]]],), {"height": 12},
     document("80", "12", "79", "11", "")),
    ("no finite x", ([[[[NAN, 1], [NAN, 2]], [[NAN, NAN]]]],), {},
     document("80", "80", "79", "79", "")),
    ("an infinite coordinate", ([[[[0, 0], [INF, 1]]]],), {}, document("80", "80", "79", "79", "")),
    ("infinite padding", (RECTANGLE,), {"bbox_padding": INF},
     document("80", "80", "79", "79", "")),
    ("single point", ([[[[5, 5]]]],), {},
     document("80", "80", "79", "79", path(0, "M 40.000 40.000 Z"))),
    ("flat segment", ([[[[0, 0], [10, 0]]]],), {"bbox_padding": 0},
     document("80", "8", "79", "7", path(0, "M 0.000 0.000 L 80.000 0.000 Z"))),
    ("one point without padding", ([[[[3, 4]]]],), {"bbox_padding": 0},
     document("80", "80", "79", "79", path(0, "M 0.000 0.000 Z"))),
    ("zero width", (RECTANGLE, 0), {},
     document("0", "0", "0", "0", path(
         0, "M 0.000 0.000 L 0.000 0.000 L 0.000 0.000 L 0.000 0.000 L 0.000 0.000 Z"))),
    ("largest canvas", ([[[[0, 0], [2, 2]]]], 4294967295, 4294967295), {},
     document("4294967295", "4294967295", "4294967294", "4294967294",
              path(0, "M 1073741823.750 1073741823.750 L 3221225471.250 3221225471.250 Z"))),
    ("polygon without rings keeps its number", ([[], [[[0, 0], [1, 0], [2, 0]], [], [[1, 1]]]],),
     {}, document("80", "60", "79", "59", path(0, "") + path(
         1, "M 20.000 20.000 L 60.000 20.000 Z Z M 40.000 40.000 Z"))),
    ("NaN coordinates print as NaN", ([[[[NAN, 1], [2, NAN]]]],), {},
     document("80", "80", "79", "79", path(0, "M NaN 40.000 L 40.000 NaN Z"))),
    ("theme inherit", (RECTANGLE,), {"theme": "inherit"},
     document("80", "46.666667", "79", "45.666667", path(0, RECTANGLE_PATH, "currentColor"))),
    ("theme light", (RECTANGLE,), {"theme": "light"},
     document("80", "46.666667", "79", "45.666667", path(0, RECTANGLE_PATH, "#000000"))),
    ("theme Dark", (RECTANGLE,), {"theme": "Dark"},
     document("80", "46.666667", "79", "45.666667", path(0, RECTANGLE_PATH, "#000000"))),
    ("tuples, ints and bools", (((((0, 0), (10, False)), ((True, 2.5),)),),), {},
     document("80", "30", "79", "29", path(0, "M 6.667 6.667 L 73.333 6.667 Z M 13.333 23.333 Z"))),
    ("collinear middle point dropped", ([[[[0, 0], [1, 0], [2, 0]]]],), {},
     document("80", "40", "79", "39", path(0, "M 20.000 20.000 L 60.000 20.000 Z"))),
]


@pytest.mark.parametrize(("args", "kwargs", "expected"), [c[1:] for c in DOCUMENTS],
                         ids=[c[0] for c in DOCUMENTS])
def test_documents(args, kwargs, expected):
    assert shared.generate_svg_from_polygons(*args, **kwargs) == expected


def test_descriptor():
    function = shared.generate_svg_from_polygons
    assert str(inspect.signature(function)) == (
        "(polygons, width=80, height=80, theme='dark', simplify_eps=0.05, bbox_padding=1.0)")
    assert function.__doc__ == (
        "Generate a complete SVG string from polygon coordinates.\n\n"
        "The geometry is scaled uniformly to fit the maximum canvas, and the emitted\n"
        "SVG dimensions and viewBox match the geometry's aspect ratio.\n\n"
        "# Arguments\n"
        "* `polygons` - List of polygons, each polygon is a list of rings, each ring is a list "
        "of [x, y] points\n"
        "* `width` - Maximum SVG canvas width in pixels (default: 80)\n"
        "* `height` - Maximum SVG canvas height in pixels (default: 80)\n"
        "* `theme` - \"dark\" or \"light\" (default: \"dark\")\n"
        "* `simplify_eps` - RDP simplification epsilon (default: 0.05)\n"
        "* `bbox_padding` - Padding around the bounding box (default: 1.0)")
    assert "generate_svg_from_polygons" in shared.__all__
    assert type(function(RECTANGLE)) is str


BAD_ARGUMENTS = [
    ("no arguments", (), {}, TypeError,
     "generate_svg_from_polygons() missing 1 required positional argument: 'polygons'"),
    ("seven positional", ([],) * 7, {}, TypeError,
     "generate_svg_from_polygons() takes from 1 to 6 positional arguments but 7 were given"),
    ("unknown keyword", ([],), {"colour": "red"}, TypeError,
     "generate_svg_from_polygons() got an unexpected keyword argument 'colour'"),
    ("str polygons", ("ab",), {}, TypeError, "argument 'polygons': " + STR_INTO_LIST),
    ("str ring", ([["ab"]],), {}, TypeError, "argument 'polygons': " + STR_INTO_LIST),
    ("set polygon", ([{1}],), {}, TypeError,
     "argument 'polygons': 'set' object cannot be cast as 'Sequence'"),
    ("two-character str point", ([[["ab"]]],), {}, TypeError,
     "argument 'polygons': must be real number, not str"),
    ("three coordinates", ([[[[1, 2, 3]]]],), {}, ValueError,
     "expected a sequence of length 2 (got 3)"),
    ("one coordinate in a tuple", ([[[(1.0,)]]],), {}, ValueError,
     "expected a sequence of length 2 (got 1)"),
    ("None coordinate", ([[[[1.0, None]]]],), {}, TypeError,
     "argument 'polygons': must be real number, not NoneType"),
    ("huge int coordinate", ([[[[10**400, 0]]]],), {}, OverflowError,
     "int too large to convert to float"),
    ("negative width", ([], -1), {}, OverflowError,
     "out of range integral type conversion attempted"),
    ("width 2**32", ([], 2**32), {}, OverflowError,
     "out of range integral type conversion attempted"),
    ("float width", ([], 80.0), {}, TypeError,
     "argument 'width': 'float' object cannot be interpreted as an integer"),
    ("None theme", ([],), {"theme": None}, TypeError,
     "argument 'theme': 'NoneType' object cannot be cast as 'str'"),
    ("str tolerance", ([],), {"simplify_eps": "0.1"}, TypeError,
     "argument 'simplify_eps': must be real number, not str"),
    ("bad polygons are reported before a bad width", ("ab", -1), {}, TypeError,
     "argument 'polygons': " + STR_INTO_LIST),
]


@pytest.mark.parametrize(("args", "kwargs", "exc", "text"), [c[1:] for c in BAD_ARGUMENTS],
                         ids=[c[0] for c in BAD_ARGUMENTS])
def test_bad_arguments(args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        shared.generate_svg_from_polygons(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == text


# Lists and tuples are read by a faster path; subclasses of them take the general one, which
# reads them through the same list and tuple methods. Both must behave identically.
class SubList(list):
    pass


class SubTuple(tuple):
    pass


def as_subclasses(value):
    if type(value) is list:
        return SubList(as_subclasses(v) for v in value)
    if type(value) is tuple:
        return SubTuple(as_subclasses(v) for v in value)
    return value


class Coordinate:
    """A number whose conversion runs Python code, here one that changes the lists around it."""

    def __init__(self, value, action=None):
        self.value, self.action = value, action

    def __float__(self):
        if self.action is not None:
            action, self.action = self.action, None
            action()
        return float(self.value)


def outcome(polygons):
    try:
        return shared.generate_svg_from_polygons(polygons)
    except Exception as error:  # noqa: BLE001 - the exception is the outcome compared
        return type(error), str(error)


# Each case builds its input with `wrap`, which either keeps lists and tuples or turns them
# into the subclasses; the cases that change a list during conversion change the wrapped one.
def ring_cleared_while_read(wrap):
    ring = wrap([[1, 2], [0, 4], [5, 6], [7, 8]])
    ring[1][0] = Coordinate(3, ring.clear)
    return wrap([[ring]])


def ring_grown_while_read(wrap):
    ring = wrap([[1, 2], [0, 4]])
    ring[1][0] = Coordinate(3, lambda: ring.append(wrap([9, 9])))
    return wrap([[ring]])


def point_shortened_while_read(wrap):
    point = wrap([0, 4])
    point[0] = Coordinate(3, point.pop)
    return wrap([[[point]]])


def polygon_list_shortened_while_read(wrap):
    polygons = wrap([[[[0, 0]]], [[[1, 1]]], [[[2, 2]]]])
    polygons[0][0][0][0] = Coordinate(0, polygons.pop)
    return polygons


FAST_PATH_CASES = [
    ("nested lists", lambda wrap: wrap([[[[0, 0], [3, 1], [4, 4.5]], [[1, 1]]], [[[2, 8]]]])),
    ("tuples and numpy floats",
     lambda wrap: wrap(((((np.float64(1.5), 2), (3, np.float32(4))),),))),
    ("a numpy array ring", lambda wrap: wrap([[np.array([[0.0, 1.0], [2.0, 3.0]])]])),
    ("coordinate objects", lambda wrap: wrap([[[[Coordinate(1.0), 2], [3, Coordinate(-4.5)]]]])),
    ("three coordinates", lambda wrap: wrap([[[[1, 2], [1, 2, 3]]]])),
    ("one coordinate", lambda wrap: wrap([[[(1,)]]])),
    ("str point", lambda wrap: wrap([[["xy"]]])),
    ("str coordinate", lambda wrap: wrap([[[[1, "2"]]]])),
    ("huge int", lambda wrap: wrap([[[[1, 10**400]]]])),
    ("dict point", lambda wrap: wrap([[[{}]]])),
    ("str polygon", lambda wrap: wrap(["ab"])),
    ("int ring", lambda wrap: wrap([[7]])),
    ("ring cleared while read", ring_cleared_while_read),
    ("ring grown while read", ring_grown_while_read),
    ("point shortened while read", point_shortened_while_read),
    ("polygon list shortened while read", polygon_list_shortened_while_read),
]


@pytest.mark.parametrize("make", [c[1] for c in FAST_PATH_CASES],
                         ids=[c[0] for c in FAST_PATH_CASES])
def test_lists_and_tuples_behave_like_other_sequences(make):
    assert outcome(make(lambda value: value)) == outcome(make(as_subclasses))


RING_WITH_RUNS = [[[0, 0], [1, 0], [2, 0], [2, 0], [2, 0], [2, 1], [2, 2], [3, 3], [0, 0]],
                  [[5, 5], [5, 5], [5, 5]]]


@pytest.mark.parametrize("epsilon", [-0.0, -1e-300, -0.05, -1.0, -INF])
def test_negative_tolerance_counts_as_zero(epsilon):
    expected = shared.generate_svg_from_polygons([RING_WITH_RUNS], simplify_eps=0.0)
    assert shared.generate_svg_from_polygons([RING_WITH_RUNS], simplify_eps=epsilon) == expected


def zigzag(n):
    """Each point is farther from the chord than every point before it: every split falls next
    to the end, n - 2 splits deep, and every point is kept."""
    return [[float(i), float(i * i if i % 2 == 0 else -i * i)] for i in range(n)]


def test_deepest_splits_on_a_small_thread_stack():
    ring = zigzag(50_000)
    result = {}

    def render():
        result["svg"] = shared.generate_svg_from_polygons([[ring]])

    previous = threading.stack_size(512 * 1024)
    try:
        worker = threading.Thread(target=render)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    # The definition keeps every point of this ring, so the reference renders it unsimplified.
    keep_all = svg_reference.rdp
    try:
        svg_reference.rdp = lambda points, epsilon, hypot: list(points)
        expected = svg_reference.generate_svg_from_polygons([[ring]])
    finally:
        svg_reference.rdp = keep_all
    assert result["svg"] == expected


def test_zigzag_keeps_every_point_by_the_definition():
    ring = zigzag(300)
    assert svg_reference.rdp(ring, 0.05, C_HYPOT) == ring


@pytest.fixture
def random_source():
    seed = int(os.environ.get("WOX_TEST_SEED", random.randrange(2**32)))
    print(f"random seed {seed} (set WOX_TEST_SEED to repeat)")
    return random.Random(seed)


def random_coordinate(rng, scale):
    roll = rng.random()
    if roll < 0.03:
        return NAN
    if roll < 0.04:
        return rng.choice([INF, -INF])
    if roll < 0.08:
        return rng.choice([0.0, -0.0, 5e-324, 1e-300, 1e300, -1e300])
    return rng.gauss(0, 1) * scale


def random_ring(rng):
    scale = 10.0 ** rng.choice([-300, -150, -8, -2, 0, 0, 0, 2, 5, 150, 300])
    special = rng.random() < 0.2
    ring = []
    x = y = 0.0
    for _ in range(rng.choice([0, 1, 2, 3, 5, 8, 20, 60])):
        roll = rng.random()
        if ring and roll < 0.1:
            ring.append(list(ring[-1]))  # a duplicate
            continue
        if roll < 0.25:
            x += scale  # a collinear run
        elif special and roll < 0.4:
            ring.append([random_coordinate(rng, scale), random_coordinate(rng, scale)])
            continue
        else:
            x += rng.gauss(0, 1) * scale
            y += rng.gauss(0, 1) * scale
        ring.append([x, y])
    if ring and rng.random() < 0.5:
        ring.append(list(ring[0]))  # closed
    return ring


def test_matches_the_reference_renderer(random_source):
    rng = random_source
    for _ in range(1000):
        polygons = [[random_ring(rng) for _ in range(rng.choice([0, 1, 1, 2, 3]))]
                    for _ in range(rng.choice([0, 1, 1, 2, 4]))]
        arguments = {
            "width": rng.choice([0, 1, 80, 100, 4294967295]),
            "height": rng.choice([0, 7, 20, 80]),
            "theme": rng.choice(["dark", "light", "inherit"]),
            "simplify_eps": rng.choice([0.05, 0.0, 0.5, 1e-9, 3.0, NAN, -1.0]),
            "bbox_padding": rng.choice([1.0, 0.0, -1.0, -4.0, 1e-20, 7.5, NAN]),
        }
        native = shared.generate_svg_from_polygons(polygons, **arguments)
        reference = svg_reference.generate_svg_from_polygons(polygons, hypot=C_HYPOT, **arguments)
        assert native == reference, (polygons, arguments)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(sys.platform != "linux", reason="reads Linux's /proc/self/statm")
def test_repeated_calls_keep_memory_and_references_flat():
    rng = random.Random(3)
    polygons = []
    for _ in range(200):
        x, y, w, h = (rng.uniform(0, 1000), rng.uniform(0, 1000), rng.uniform(1, 10),
                      rng.uniform(1, 10))
        polygons.append([[[x, y], [x + w, y], [x + w, y + h], [x, y + h], [x, y]]])
    point, coordinate = polygons[7][0][2], polygons[7][0][2][1]
    references = (sys.getrefcount(polygons), sys.getrefcount(point), sys.getrefcount(coordinate))
    for _ in range(200):
        shared.generate_svg_from_polygons(polygons)
        with pytest.raises(ValueError):
            shared.generate_svg_from_polygons(polygons + [[[[1, 2, 3]]]])
    gc.collect()
    before = resident_bytes()
    for _ in range(10_000):
        shared.generate_svg_from_polygons(polygons)
        with pytest.raises(ValueError):
            shared.generate_svg_from_polygons(polygons + [[[[1, 2, 3]]]])
    gc.collect()
    grown = resident_bytes() - before
    assert (sys.getrefcount(polygons), sys.getrefcount(point),
            sys.getrefcount(coordinate)) == references
    # 20,000 calls: a leak of even one small block per call would pass a megabyte.
    assert grown < 1 << 20, f"resident memory grew by {grown} bytes"
