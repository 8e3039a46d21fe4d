"""A minimal GDSII stream writer and reader: enough for a library of one cell holding BOUNDARY
elements (closed polygons on a layer), which is what the examples submit and draw.

GDSII is a sequence of records: a 2-byte length (header included), a 1-byte record type, a
1-byte data type, then big-endian data. Coordinates are 4-byte integers in database units.
"""

from __future__ import annotations

import struct
from collections.abc import Iterable, Sequence
from pathlib import Path

# Record types with their data types, as the two header bytes after the length.
HEADER, BGNLIB, LIBNAME, UNITS, ENDLIB = 0x0002, 0x0102, 0x0206, 0x0305, 0x0400
BGNSTR, STRNAME, ENDSTR = 0x0502, 0x0606, 0x0700
BOUNDARY, LAYER, DATATYPE, XY, ENDEL = 0x0800, 0x0D02, 0x0E02, 0x1003, 0x1100

Point = tuple[float, float]


def _record(kind: int, payload: bytes = b"") -> bytes:
    if len(payload) % 2:
        payload += b"\0"  # strings are padded to an even length
    return struct.pack(">HH", len(payload) + 4, kind) + payload


def _real8(value: float) -> bytes:
    """GDSII 8-byte real: sign bit, excess-64 base-16 exponent, 56-bit mantissa."""
    if value == 0:
        return bytes(8)
    sign = 0x80 if value < 0 else 0
    value = abs(value)
    exponent = 64
    while value >= 1:
        value /= 16
        exponent += 1
    while value < 1 / 16:
        value *= 16
        exponent -= 1
    mantissa = int(value * 2**56)
    return bytes([sign | exponent]) + mantissa.to_bytes(7, "big")


def _from_real8(data: bytes) -> float:
    sign = -1 if data[0] & 0x80 else 1
    exponent = (data[0] & 0x7F) - 64
    return sign * int.from_bytes(data[1:8], "big") / 2**56 * 16.0**exponent


def write_gds(
    path: Path,
    polygons: Iterable[Sequence[Point]],
    *,
    cell: str = "TOP",
    layer: int = 1,
    user_unit: float = 1e-3,
    meters_per_unit: float = 1e-9,
) -> None:
    """Writes one cell with a BOUNDARY per polygon (points in user units, e.g. micrometres)."""
    date = struct.pack(">12h", 2026, 1, 1, 0, 0, 0, 2026, 1, 1, 0, 0, 0)
    out = bytearray()
    out += _record(HEADER, struct.pack(">h", 600))
    out += _record(BGNLIB, date)
    out += _record(LIBNAME, b"DEMO.DB")
    out += _record(UNITS, _real8(user_unit) + _real8(meters_per_unit))
    out += _record(BGNSTR, date)
    out += _record(STRNAME, cell.encode("ascii"))
    for polygon in polygons:
        points = [(round(x / user_unit), round(y / user_unit)) for x, y in polygon]
        if points[0] != points[-1]:
            points.append(points[0])  # a boundary repeats its first point at the end
        out += _record(BOUNDARY)
        out += _record(LAYER, struct.pack(">h", layer))
        out += _record(DATATYPE, struct.pack(">h", 0))
        out += _record(XY, b"".join(struct.pack(">ii", x, y) for x, y in points))
        out += _record(ENDEL)
    out += _record(ENDSTR)
    out += _record(ENDLIB)
    path.write_bytes(bytes(out))


def read_boundaries(path: Path) -> list[list[list[Point]]]:
    """Every BOUNDARY of the file as a polygon of one ring, in user units."""
    data = path.read_bytes()
    polygons: list[list[list[Point]]] = []
    user_unit = 1.0
    in_boundary = False
    at = 0
    while at + 4 <= len(data):
        length, kind = struct.unpack_from(">HH", data, at)
        if length < 4:
            raise ValueError(f"bad GDSII record length {length} at byte {at}")
        payload = data[at + 4 : at + length]
        at += length
        if kind == UNITS:
            user_unit = _from_real8(payload[:8])
        elif kind == BOUNDARY:
            in_boundary = True
        elif kind == ENDEL:
            in_boundary = False
        elif kind == XY and in_boundary:
            numbers = struct.unpack(f">{len(payload) // 4}i", payload)
            ring = [(numbers[i] * user_unit, numbers[i + 1] * user_unit)
                    for i in range(0, len(numbers), 2)]
            polygons.append([ring])
        elif kind == ENDLIB:
            break
    return polygons
