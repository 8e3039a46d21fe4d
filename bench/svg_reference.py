"""A straightforward pure-Python rendering of the SVG icon, the peer of the native one.

Same algorithm, same bytes: Ramer-Douglas-Peucker with the last of equal distances as the split,
the bounding box with its padding and flat-box rules, the mapping to canvas units and Python's
own correctly rounded fixed-point formatting. The native code measures closed ranges with the C
library's hypot; math.hypot, the default here, can differ from it in the last bit, so exact
comparisons pass the C library's function as `hypot`.
"""

import math

_NAMESPACE = "http://www.w3.org/2000/svg"


def rdp(points, epsilon, hypot=math.hypot):
    """The kept points of one polyline, first and last always included."""
    n = len(points)
    if n <= 2:
        return list(points)
    epsilon = max(epsilon, 0.0) if epsilon == epsilon else epsilon
    kept = [False] * n
    kept[0] = kept[-1] = True
    work = [(0, n - 1)]
    while work:
        first, last = work.pop()
        ax, ay = points[first]
        bx, by = points[last]
        dx = bx - ax
        dy = by - ay
        length = hypot(dx, dy)
        best, farthest = first, None
        for i in range(first, last + 1):
            x, y = points[i]
            if length != 0:
                d = abs(dx * (ay - y) - dy * (ax - x)) / length
            else:
                d = hypot(x - ax, y - ay)
            if farthest is None or not farthest > d:
                best, farthest = i, d
        if farthest > epsilon:
            kept[best] = True
            if best - first >= 2:
                work.append((first, best))
            if last - best >= 2:
                work.append((best, last))
    return [p for p, keep in zip(points, kept) if keep]


def _divide(a, b):
    """IEEE division: a span can be 0 when the box is too far out for padding to change it."""
    if b != 0:
        return a / b
    if a != a or a == 0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def fixed3(value):
    if value != value:
        return "NaN"
    return "%.3f" % value


def format_len(value):
    if value != value:
        return "NaN"
    text = ("%.6f" % value).rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def stroke_colour(theme):
    if theme == "dark":
        return "#ffffff"
    if theme == "inherit":
        return "currentColor"
    return "#000000"


def document(path_data, theme, width, height):
    w, h = format_len(width), format_len(height)
    colour = stroke_colour(theme)
    body = "".join(
        f'<path d="{d}" id="poly{i}" style="fill:none;fill-opacity:0;stroke:{colour};'
        f'stroke-dasharray:none;stroke-opacity:1" />\n'
        for i, d in enumerate(path_data))
    lines = [
        '<?xml version="1.0" encoding="UTF-8" standalone="no"?>',
        "<svg",
        f'   width="{w}"',
        f'   height="{h}"',
        f'   viewBox="0 0 {w} {h}"',
        '   version="1.1"',
        '   id="svg1"',
        f'   xmlns="{_NAMESPACE}"',
        f'   xmlns:svg="{_NAMESPACE}">',
        "  <defs",
        '     id="defs1" />',
        "  <g",
        '     id="icon"',
        f'     transform="translate(0,{h}) scale(1,-1)">',
        "    <rect",
        '       style="fill:none;fill-opacity:0;stroke:none;stroke-opacity:0.165761"',
        '       id="frame"',
        f'       width="{format_len(max(width - 1, 0))}"',
        f'       height="{format_len(max(height - 1, 0))}"',
        '       x="0.5"',
        '       y="0.5" />',
        "       " + body,
        "  </g>",
        "</svg>",
    ]
    return "\n".join(lines)


def generate_svg_from_polygons(polygons, width=80, height=80, theme="dark", simplify_eps=0.05,
                               bbox_padding=1.0, hypot=math.hypot):
    inf = math.inf
    min_x, max_x, min_y, max_y = inf, -inf, inf, -inf
    for polygon in polygons:
        for ring in polygon:
            for x, y in ring:
                if x < min_x:
                    min_x = x
                if x > max_x:
                    max_x = x
                if y < min_y:
                    min_y = y
                if y > max_y:
                    max_y = y
    pad = float(bbox_padding)
    left = min(min_x, max_x) - pad
    right = pad + max(max_x, min_x)
    bottom = min(min_y, max_y) - pad
    top = pad + max(max_y, min_y)
    span_x = right - left
    span_y = top - bottom
    if not (math.isfinite(span_x) and math.isfinite(span_y)):
        return document([], theme, float(width), float(height))
    if not span_x > 0:
        right = left + 1
    if not span_y > 0:
        span_y = (bottom + 1) - bottom
    span_x = right - left
    w, h = float(width), float(height)
    if span_x > 0 and span_y > 0:
        scale = min(w / span_x, h / span_y)
        w, h = span_x * scale, span_y * scale

    path_data = []
    for polygon in polygons:
        rings = []
        for ring in polygon:
            text = ""
            for i, (x, y) in enumerate(rdp(ring, simplify_eps, hypot)):
                cx = w * _divide(x - left, span_x) + 0.0
                cy = h * _divide(y - bottom, span_y) + 0.0
                text += ("M " if i == 0 else "L ") + fixed3(cx) + " " + fixed3(cy) + " "
            rings.append(text + "Z")
        path_data.append(" ".join(rings))
    return document(path_data, theme, w, h)
