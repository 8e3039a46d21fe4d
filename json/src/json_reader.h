// JsonReader: a pull reader over one JSON document (RFC 8259), token by token, with the line and
// column of every fault. read_json builds a JsonValue on it; record decoders read their fields
// from it directly. It checks the syntax only; what the tokens mean is left to its callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace wox::json {

enum class JsonToken : std::uint8_t {
  kBeginObject,
  kEndObject,
  kKey,
  kBeginArray,
  kEndArray,
  kString,
  kNumber,
  kBool,
  kNull,
};

struct JsonNumber {
  // Non-negative integers are unsigned and negative ones signed; an integer outside both 64-bit
  // ranges, "-0" and every number with a fraction or an exponent are doubles.
  std::variant<std::uint64_t, std::int64_t, double> value;
  // Written without a fraction and without an exponent.
  bool is_integer_text = false;
  // The number exactly as written.
  std::string_view text;
};

class JsonReader {
 public:
  // A document may nest at most kMaxDepth - 1 arrays and objects; opening one more fails with
  // "recursion limit exceeded".
  static constexpr std::size_t kMaxDepth = 128;

  // The reader keeps a view of text, which must outlive it.
  explicit JsonReader(std::string_view text) noexcept : text_(text) {}

  // The next token's kind. Whitespace, commas and colons before it are consumed, the token
  // itself is not. A syntax fault fails with "{message} at line {L} column {C}"; after a fault
  // every call fails with the same text.
  Result<JsonToken, std::string> peek();
  // Reads the next token. A key, string, number or boolean leaves its content below.
  Result<JsonToken, std::string> next();
  // Skips the next value, however deeply nested, checking its syntax.
  Result<Ok, std::string> skip_value();
  // Ends the array being read when the caller wants no more elements: its closing bracket must
  // follow ("trailing comma", "trailing characters" otherwise).
  Result<Ok, std::string> end_array();
  // Ends the document: only whitespace may follow the value ("trailing characters").
  Result<Ok, std::string> finish();

  // The content of the last token read. A key or string is valid until the next call.
  std::string_view string() const noexcept { return string_; }
  const JsonNumber& number() const noexcept { return number_; }
  bool boolean() const noexcept { return boolean_; }

  // message with the position of the last byte consumed, for faults its callers find.
  std::string error_here(std::string_view message) const;
  // Arrays and objects open around the reader's position.
  std::size_t depth() const noexcept { return stack_.size(); }

 private:
  enum class State : std::uint8_t {
    kValue,        // a value must come: the document's or a member's after its colon
    kArrayFirst,   // just after "["
    kArrayNext,    // after an element
    kObjectFirst,  // just after "{"
    kObjectNext,   // after a member's value
    kObjectColon,  // after a key
    kReady,        // peeked: ready_ is next and starts at pos_
    kDocumentEnd,  // after the document's value
    kFailed,
  };

  Result<JsonToken, std::string> peek_in_state();
  Result<JsonToken, std::string> classify_value();
  Result<JsonToken, std::string> read_ready();
  void after_value() noexcept;

  Result<Ok, std::string> read_literal(std::string_view rest);
  Result<Ok, std::string> read_number();
  Result<Ok, std::string> read_string();
  Result<Ok, std::string> read_escape();
  Result<Ok, std::string> read_unicode_escape();
  Result<std::uint16_t, std::string> read_hex4();
  Result<double, std::string> number_as_double(std::size_t start, bool is_integer_text);

  void skip_whitespace() noexcept;
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  // Faults at the last byte consumed, or at the next byte (the one looked at).
  Fail<std::string> fail_here(std::string_view message);
  Fail<std::string> fail_at_next(std::string_view message);
  Fail<std::string> fail_at(std::size_t offset, std::string_view message);

  std::string_view text_;
  std::size_t pos_ = 0;
  State state_ = State::kValue;
  JsonToken ready_ = JsonToken::kNull;
  std::vector<char> stack_;  // '[' or '{' for each open container

  std::string_view string_;
  std::string scratch_;  // a string's text when it had escapes
  JsonNumber number_;
  bool boolean_ = false;
  std::string error_;
};

}  // namespace wox::json
