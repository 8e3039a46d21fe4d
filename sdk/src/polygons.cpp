// The polygons conversion for what callers nearly always pass: lists and tuples, down to points
// of two floats or ints. It behaves exactly like the generic list and point rules (same
// reservations, same order of reads, same exceptions), and hands every other object to them.
//
// Lists and tuples read by index instead of through an iterator, and points of plain numbers
// read without building index objects. A list is read the way its iterator reads it: the
// length is looked at again before every item, so a conversion that runs Python code and
// changes the list sees the same items as the iterator would. Python code runs only inside the
// generic rules, and whatever they work on is held by a strong reference meanwhile.
#include <utility>
#include <vector>

#include "conversions.h"
#include "py_ref.h"

namespace wox::sdk {
namespace {

struct ListItems {
  static Py_ssize_t size(PyObject* seq) { return PyList_Size(seq); }
  static PyObject* item(PyObject* seq, Py_ssize_t i) { return PyList_GetItem(seq, i); }
};
struct TupleItems {
  static Py_ssize_t size(PyObject* seq) { return PyTuple_Size(seq); }
  static PyObject* item(PyObject* seq, Py_ssize_t i) { return PyTuple_GetItem(seq, i); }
};

// True when obj's type is exactly list or tuple (not a subclass, which may redefine reading).
bool is_list_or_tuple(PyObject* obj) noexcept {
  return PyList_CheckExact(obj) || PyTuple_CheckExact(obj);
}

// Exact floats and ints convert without running Python code (an int may still fail to fit).
bool is_plain_number(PyObject* obj) { return PyFloat_CheckExact(obj) || PyLong_CheckExact(obj); }

bool read_plain_number(PyObject* obj, double& out) {
  out = PyFloat_AsDouble(obj);
  return !(out == -1.0 && PyErr_Occurred());
}

// The point rule for a list or tuple of two plain numbers: its length, then x, then y, as the
// generic rule reads them.
template <class Items>
bool convert_plain_point(PyObject* obj, svg::Point& out, bool& handled) {
  handled = false;
  if (Items::size(obj) != 2) return true;
  PyObject* x = Items::item(obj, 0);  // borrowed: no Python code runs below
  PyObject* y = Items::item(obj, 1);
  if (!is_plain_number(x) || !is_plain_number(y)) return true;
  handled = true;
  return read_plain_number(x, out.x) && read_plain_number(y, out.y);
}

bool convert_point(PyObject* obj, svg::Point& out) {
  bool handled = false;
  bool converted = true;
  if (PyList_CheckExact(obj)) {
    converted = convert_plain_point<ListItems>(obj, out, handled);
  } else if (PyTuple_CheckExact(obj)) {
    converted = convert_plain_point<TupleItems>(obj, out, handled);
  }
  if (handled) return converted;
  PyRef hold = PyRef::borrow(obj);
  return convert(obj, out);
}

// The list rule over an exact list or tuple: reserve its length, then convert the items in
// order, re-reading the length before each one.
template <class Items, class T, class Element>
bool convert_items(PyObject* seq, std::vector<T>& out, Element convert_element) {
  out.reserve(static_cast<std::size_t>(Items::size(seq)));
  for (Py_ssize_t i = 0; i < Items::size(seq); ++i) {
    T value{};
    if (!convert_element(Items::item(seq, i), value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

template <class T, class Element>
bool convert_sequence(PyObject* seq, std::vector<T>& out, Element convert_element) {
  if (PyList_CheckExact(seq)) return convert_items<ListItems>(seq, out, convert_element);
  return convert_items<TupleItems>(seq, out, convert_element);
}

bool convert_ring(PyObject* obj, svg::Ring& out) {
  PyRef hold = PyRef::borrow(obj);
  if (!is_list_or_tuple(obj)) return convert(obj, out);
  return convert_sequence(obj, out, convert_point);
}

bool convert_polygon(PyObject* obj, svg::Polygon& out) {
  PyRef hold = PyRef::borrow(obj);
  if (!is_list_or_tuple(obj)) return convert(obj, out);
  return convert_sequence(obj, out, convert_ring);
}

}  // namespace

bool convert(PyObject* obj, svg::Polygons& out) {
  if (is_list_or_tuple(obj)) return convert_sequence(obj, out, convert_polygon);
  return convert_any_sequence(obj, out);
}

}  // namespace wox::sdk
