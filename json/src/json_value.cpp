// JsonValue's object and array edits; the rest of the model is inline in json_value.h.
#include "json_value.h"

#include <algorithm>
#include <iterator>

namespace wox::json {
namespace {

bool key_less(const std::pair<std::string, JsonValue>& member, std::string_view key) {
  return std::string_view(member.first) < key;
}

}  // namespace

JsonValue::JsonValue(JsonObject o) {
  // A stable sort keeps equal keys in input order, so the last of each run is the one that
  // counts; the members are moved down over the ones they replace.
  std::stable_sort(o.begin(), o.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto out = o.begin();
  for (auto it = o.begin(); it != o.end(); ++it) {
    auto next = std::next(it);
    if (next != o.end() && next->first == it->first) continue;
    if (out != it) *out = std::move(*it);
    ++out;
  }
  o.erase(out, o.end());
  value_ = std::move(o);
}

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  const JsonObject* members = as_object();
  if (members == nullptr) return nullptr;
  auto it = std::lower_bound(members->begin(), members->end(), key, key_less);
  if (it == members->end() || it->first != key) return nullptr;
  return &it->second;
}

void JsonValue::set(std::string key, JsonValue value) {
  if (!is_object()) value_ = JsonObject{};
  auto& members = *std::get_if<JsonObject>(&value_);
  auto it = std::lower_bound(members.begin(), members.end(), std::string_view(key), key_less);
  if (it != members.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  members.emplace(it, std::move(key), std::move(value));
}

void JsonValue::push_back(JsonValue value) {
  if (!is_array()) value_ = JsonArray{};
  std::get_if<JsonArray>(&value_)->push_back(std::move(value));
}

}  // namespace wox::json
