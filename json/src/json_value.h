// JsonValue: the JSON document model shared by the settings, the service client and the Python
// boundary. Objects keep their members sorted by the UTF-8 bytes of their keys; a key set twice
// keeps its last value. Reading and writing live in read_json.h and write_json.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wox::json {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members in ascending byte order of their keys, each key once. Build through JsonValue::set.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

class JsonValue {
 public:
  // Non-negative integers are unsigned, negative ones signed, as the reader produces them.
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, JsonArray, JsonObject>;

  JsonValue() noexcept : value_(nullptr) {}
  JsonValue(std::nullptr_t) noexcept : value_(nullptr) {}            // NOLINT: implicit by design
  JsonValue(bool b) noexcept : value_(b) {}                          // NOLINT
  JsonValue(std::uint64_t u) noexcept : value_(u) {}                 // NOLINT
  JsonValue(std::uint32_t u) noexcept : value_(std::uint64_t{u}) {}  // NOLINT
  JsonValue(std::int64_t i) noexcept : value_(i) {                   // NOLINT
    if (i >= 0) value_ = static_cast<std::uint64_t>(i);
  }
  JsonValue(std::int32_t i) noexcept : JsonValue(std::int64_t{i}) {}  // NOLINT
  JsonValue(double d) noexcept : value_(d) {}                         // NOLINT
  JsonValue(std::string s) noexcept : value_(std::move(s)) {}         // NOLINT
  JsonValue(std::string_view s) : value_(std::string(s)) {}           // NOLINT
  JsonValue(const char* s) : value_(std::string(s)) {}                // NOLINT
  JsonValue(JsonArray a) noexcept : value_(std::move(a)) {}           // NOLINT
  JsonValue(JsonObject o);  // NOLINT: sorts the members and keeps the last of equal keys

  static JsonValue object() { return JsonValue(JsonObject{}); }
  static JsonValue array() { return JsonValue(JsonArray{}); }

  bool is_null() const noexcept { return value_.index() == 0; }
  bool is_bool() const noexcept { return value_.index() == 1; }
  bool is_number() const noexcept { return value_.index() >= 2 && value_.index() <= 4; }
  bool is_string() const noexcept { return value_.index() == 5; }
  bool is_array() const noexcept { return value_.index() == 6; }
  bool is_object() const noexcept { return value_.index() == 7; }

  // Null when the value is not of that kind.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&value_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&value_); }
  const JsonArray* as_array() const noexcept { return std::get_if<JsonArray>(&value_); }
  JsonArray* as_array() noexcept { return std::get_if<JsonArray>(&value_); }
  const JsonObject* as_object() const noexcept { return std::get_if<JsonObject>(&value_); }

  // The member of an object with this key, or null (also when this is not an object).
  const JsonValue* find(std::string_view key) const noexcept;
  // Sets a member of an object, replacing an existing one; a non-object becomes an empty
  // object first.
  void set(std::string key, JsonValue value);
  // Appends to an array; a non-array becomes an empty array first.
  void push_back(JsonValue value);

  const Storage& storage() const noexcept { return value_; }
  Storage& storage() noexcept { return value_; }

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.value_ == b.value_; }

 private:
  Storage value_;
};

}  // namespace wox::json
