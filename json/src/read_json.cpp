// read_json: a JsonValue from the pull reader's tokens, built without recursion.
#include "read_json.h"

#include <utility>
#include <vector>

#include "json_reader.h"

namespace wox::json {
namespace {

// An array or object being filled; members are sorted when it closes.
struct OpenContainer {
  // Set when the container began with `{`; it decides whether a finished value goes to members
  // (with the pending key) or to elements.
  bool is_object = false;
  JsonArray elements;
  JsonObject members;
  // Holds the latest key until its value is complete; it is moved out into the member, so each key
  // is used once.
  std::string key;
};

// The visitor picks the JsonValue constructor that matches the variant's type, so the reader's
// choice between unsigned, signed and double carries over unchanged.
JsonValue number_value(const JsonNumber& number) {
  return std::visit([](auto v) { return JsonValue(v); }, number.value);
}

}  // namespace

Result<JsonValue, std::string> read_json(std::string_view text) {
  JsonReader reader(text);
  std::vector<OpenContainer> open;
  while (true) {
    // The reader checks the syntax, so open.back() below is reached for keys and closing tokens
    // only while a container is open.
    auto token = reader.next();
    if (!token) return Fail{std::move(token).error()};
    JsonValue value;
    switch (*token) {
      case JsonToken::kBeginArray:
      case JsonToken::kBeginObject:
        open.emplace_back();
        open.back().is_object = *token == JsonToken::kBeginObject;
        continue;
      case JsonToken::kKey: open.back().key.assign(reader.string()); continue;
      case JsonToken::kEndArray:
        value = JsonValue(std::move(open.back().elements));
        open.pop_back();
        break;
      case JsonToken::kEndObject:
        // The JsonObject constructor sorts the members, and a key given twice keeps its later
        // value: {"a":1,"a":2} reads as {"a":2}.
        value = JsonValue(std::move(open.back().members));
        open.pop_back();
        break;
      case JsonToken::kString: value = JsonValue(std::string(reader.string())); break;
      case JsonToken::kNumber: value = number_value(reader.number()); break;
      case JsonToken::kBool: value = JsonValue(reader.boolean()); break;
      // The default-constructed value is already null.
      case JsonToken::kNull: break;
    }
    // With nothing open, this value is the whole document. A scalar such as " true " gets here on
    // its first token; finish() then rejects anything but whitespace after it.
    if (open.empty()) {
      auto end = reader.finish();
      if (!end) return Fail{std::move(end).error()};
      return value;
    }
    OpenContainer& top = open.back();
    if (top.is_object) {
      top.members.emplace_back(std::move(top.key), std::move(value));
    } else {
      top.elements.push_back(std::move(value));
    }
  }
}

}  // namespace wox::json
