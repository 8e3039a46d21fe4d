// What a Python-facing function returns: values as Python objects, and a failure the native
// operation reported as ValueError.
#pragma once

#include <Python.h>

#include <string_view>

#include "json_value.h"

namespace wox::sdk {

// Results. Each returns a new reference, or null with the Python error set.
// A JSON value as the objects json.loads would give for its text, built directly; failure_prefix
// starts the RuntimeError raised when a string in it is not valid UTF-8 (as writing it would).
PyObject* json_result(const json::JsonValue& value, std::string_view failure_prefix);
// Text already written as JSON, handed to json.loads.
PyObject* json_text_result(std::string_view text);
PyObject* text_result(std::string_view text);
// A failure reported by a native operation: ValueError(message).
PyObject* raise_native_failure(std::string_view message);

}  // namespace wox::sdk
