// PyRef: the one owner of a strong PyObject reference. Borrowed references stay plain pointers.
#pragma once

#include <Python.h>

#include <utility>

namespace wox::sdk {

// False while the interpreter is finalising or when this thread is known to run without the
// interpreter lock. At interpreter exit a daemon thread that asks for the lock back is ended by
// unwinding it without the lock (during finalisation or after it), and the unwinding destroys the
// references our frames hold.
[[nodiscard]] bool may_drop_references() noexcept;

class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference returned by an API call (null allowed: the error is set).
  static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
  // Takes one more reference to a borrowed object.
  static PyRef borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return PyRef(p);
  }
  PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  // A thread being ended at exit leaves the reference, as the interpreter leaves those of its own
  // frames: touching the object then races the interpreter's teardown.
  ~PyRef() {
    if (p_ != nullptr && may_drop_references()) Py_DECREF(p_);
  }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  explicit PyRef(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

}  // namespace wox::sdk
