// One conversion per native type a Python argument becomes, with the TypeError, ValueError and
// OverflowError texts of each rule. Lists and tuples of polygons take a faster road that behaves
// exactly alike (polygons.cpp).
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry.h"

namespace wox::sdk {

// Conversions, one per native type. Each returns false with the Python error set.
[[nodiscard]] bool convert(PyObject* obj, std::string_view& out);  // text, used in place
[[nodiscard]] bool convert(PyObject* obj, std::string& out);       // text, copied
[[nodiscard]] bool convert(PyObject* obj, std::optional<std::string>& out);
[[nodiscard]] bool convert(PyObject* obj, std::vector<std::string>& out);
[[nodiscard]] bool convert(PyObject* obj, std::optional<std::vector<std::string>>& out);
[[nodiscard]] bool convert(PyObject* obj, svg::Point& out);
[[nodiscard]] bool convert(PyObject* obj, svg::Ring& out);
[[nodiscard]] bool convert(PyObject* obj, svg::Polygon& out);
// Defined in polygons.cpp: exact lists and tuples read by index, anything else by the list rule.
[[nodiscard]] bool convert(PyObject* obj, svg::Polygons& out);
[[nodiscard]] bool convert(PyObject* obj, std::uint32_t& out);
[[nodiscard]] bool convert(PyObject* obj, double& out);
[[nodiscard]] bool convert(PyObject* obj, bool& out);

// Raises TypeError "'{type}' object cannot be cast as '{target}'", the type of obj named by its
// qualified name.
void raise_cannot_cast(PyObject* obj, const char* target);

// Replaces a pending exception of exactly TypeError by
// TypeError("argument '{name}': {str(exc)}") whose cause is the old exception's cause.
void name_argument_in_type_error(const char* name);

// Converts one matched parameter; an absent one (null) keeps its default.
template <class T>
[[nodiscard]] bool convert_parameter(const char* name, PyObject* obj, T& out) {
  if (obj == nullptr || convert(obj, out)) return true;
  name_argument_in_type_error(name);
  return false;
}

// The generic list rule for polygons: any sequence, its items through the iterator protocol.
[[nodiscard]] bool convert_any_sequence(PyObject* obj, svg::Polygons& out);

}  // namespace wox::sdk
