// The polygons conversion for what callers nearly always pass: lists and tuples, down to points
// of two floats or ints. It behaves exactly like the generic list and point rules (same
// reservations, same order of reads, same exceptions), and hands every other object to them.
#pragma once

#include <Python.h>

#include "geometry.h"

namespace wox::sdk {

// True when obj's type is exactly list or tuple (not a subclass, which may redefine reading).
[[nodiscard]] bool is_list_or_tuple(PyObject* obj) noexcept;

// Converts an exact list or tuple of polygons. False: the Python error is set.
[[nodiscard]] bool convert_polygon_list(PyObject* obj, svg::Polygons& out);

}  // namespace wox::sdk
