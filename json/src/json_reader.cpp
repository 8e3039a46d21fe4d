// The pull reader's state machine, scanners and fault positions. A fault is placed either at the
// last byte consumed or at the byte the reader was looking at when it failed; the choice per
// fault, and its message, follow the conventions of the common JSON readers so that
// positions in messages agree with what users of those readers expect.
#include "json_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "number_text.h"
#include "utf8.h"

namespace wox::json {
namespace {

// These are the fixed fault texts; with_position appends the line and column to each one.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kPastEnd = "read past the end of the document";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{message} at line {L} column {C}": lines count from 1; the column counts the bytes from the
// start of the line up to and including the byte at offset - 1 (0 at a line's start).
std::string with_position(std::string_view text, std::size_t offset, std::string_view message) {
  const std::string_view before = text.substr(0, offset);
  const auto line_feeds = std::count(before.begin(), before.end(), '\n');
  const std::size_t line = 1 + static_cast<std::size_t>(line_feeds);
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? offset : offset - line_start - 1;
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

}  // namespace

// This formats a message at the cursor without changing state, unlike the fail_ methods.
std::string JsonReader::error_here(std::string_view message) const {
  return with_position(text_, pos_, message);
}

Fail<std::string> JsonReader::fail_at(std::size_t offset, std::string_view message) {
  // The message is stored and the state becomes kFailed, so every later peek, end_array and finish
  // returns this same error.
  error_ = with_position(text_, offset, message);
  state_ = State::kFailed;
  return Fail{error_};
}

Fail<std::string> JsonReader::fail_here(std::string_view message) { return fail_at(pos_, message); }

Fail<std::string> JsonReader::fail_at_next(std::string_view message) {
  // The byte under the cursor is counted as consumed. The offset is clamped to the text size, so
  // at the end the column stays on the last byte. For "[1 x" with the cursor on 'x' (offset 3),
  // the fault is at column 4.
  return fail_at(std::min(text_.size(), pos_ + 1), message);
}

void JsonReader::skip_whitespace() noexcept {
  while (!at_end()) {
    const char c = text_[pos_];
    // Only the four JSON whitespace bytes are skipped.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++pos_;
  }
}

void JsonReader::after_value() noexcept {
  // The top of the stack is the opening byte itself, so '[' resumes an array and anything else
  // resumes an object.
  if (stack_.empty()) {
    state_ = State::kDocumentEnd;
  } else {
    state_ = stack_.back() == '[' ? State::kArrayNext : State::kObjectNext;
  }
}

Result<JsonToken, std::string> JsonReader::peek() {
  switch (state_) {
    // A ready token is returned again on every peek until read_ready consumes it.
    case State::kReady: return ready_;
    case State::kFailed: return Fail{error_};
    // Peeking after the top-level value has ended is a fault, and it moves the reader to kFailed.
    case State::kDocumentEnd: return fail_here(kPastEnd);
    case State::kValue:
    case State::kArrayFirst:
    case State::kArrayNext:
    case State::kObjectFirst:
    case State::kObjectNext:
    case State::kObjectColon: return peek_in_state();
  }
  // This is reached only when state_ holds a value outside the listed enumerators.
  return fail_here(kPastEnd);
}

Result<JsonToken, std::string> JsonReader::classify_value() {
  // Only the first byte is looked at here; the rest of a literal or number is checked in
  // read_ready. So "nope" is classified as kNull and fails later with "expected ident".
  if (at_end()) return fail_at_next(kEofValue);
  JsonToken token = JsonToken::kNull;
  switch (text_[pos_]) {
    case 'n': token = JsonToken::kNull; break;
    case 't':
    case 'f': token = JsonToken::kBool; break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': token = JsonToken::kNumber; break;
    case '"': token = JsonToken::kString; break;
    case '[': token = JsonToken::kBeginArray; break;
    case '{': token = JsonToken::kBeginObject; break;
    default: return fail_at_next(kExpectedValue);
  }
  state_ = State::kReady;
  ready_ = token;
  return token;
}

Result<JsonToken, std::string> JsonReader::peek_in_state() {
  skip_whitespace();
  const bool is_array = state_ == State::kArrayFirst || state_ == State::kArrayNext;
  const bool is_object = state_ == State::kObjectFirst || state_ == State::kObjectNext;
  // kValue is handled before the end check, so an empty document reports "EOF while parsing a
  // value" rather than a list or object message.
  if (state_ == State::kValue) return classify_value();
  if (at_end()) return fail_at_next(is_array ? kEofList : kEofObject);
  const char c = text_[pos_];
  if (state_ == State::kObjectColon) {
    // The colon is consumed here, and the value after it is classified directly.
    if (c != ':') return fail_at_next(kExpectedColon);
    ++pos_;
    skip_whitespace();
    return classify_value();
  }
  const char close = is_array ? ']' : '}';
  // A close is accepted in both the First and Next states, so "[]" and "[1]" both end. A close
  // right after a comma is caught below as a trailing comma.
  if (c == close) {
    state_ = State::kReady;
    ready_ = is_array ? JsonToken::kEndArray : JsonToken::kEndObject;
    return ready_;
  }
  // After an element, a comma is required before the next element; then end of text or an
  // immediate close is a fault.
  if (state_ == State::kArrayNext || state_ == State::kObjectNext) {
    if (c != ',') {
      return fail_at_next(is_array ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
    }
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_next(kEofValue);
    if (text_[pos_] == close) return fail_at_next(kTrailingComma);
  }
  // In an object, both the first member and each member after a comma must start with a quoted
  // key.
  if (is_object) {
    if (text_[pos_] != '"') return fail_at_next(kKeyMustBeString);
    state_ = State::kReady;
    ready_ = JsonToken::kKey;
    return ready_;
  }
  return classify_value();
}

Result<JsonToken, std::string> JsonReader::next() {
  // next is peek then read_ready, so a token is consumed only once, even if peek was called
  // before.
  auto token = peek();
  if (!token) return token;
  return read_ready();
}

// This consumes the token that peek classified, with the cursor on that token's first byte.
Result<JsonToken, std::string> JsonReader::read_ready() {
  const JsonToken token = ready_;
  switch (token) {
    case JsonToken::kBeginArray:
    case JsonToken::kBeginObject:
      // A push is allowed only while the stack holds fewer than kMaxDepth - 1 entries, so at most
      // kMaxDepth - 1 containers are open at once.
      if (stack_.size() + 1 >= kMaxDepth) return fail_at_next(kRecursionLimit);
      stack_.push_back(text_[pos_]);
      ++pos_;
      state_ = token == JsonToken::kBeginArray ? State::kArrayFirst : State::kObjectFirst;
      return token;
    case JsonToken::kEndArray:
    case JsonToken::kEndObject:
      // The close pops the container; after_value then picks the parent's Next state or the
      // document end.
      ++pos_;
      stack_.pop_back();
      after_value();
      return token;
    case JsonToken::kKey: {
      ++pos_;
      // The cursor is already past the opening quote, and the key text is left in string_.
      // kObjectColon makes the next peek require ':'.
      auto read = read_string();
      if (!read) return Fail{std::move(read).error()};
      // Whitespace up to the colon belongs to the key: a caller that rejects the key reports
      // the fault after it, as the common readers do.
      skip_whitespace();
      state_ = State::kObjectColon;
      return token;
    }
    case JsonToken::kString: {
      ++pos_;
      auto read = read_string();
      if (!read) return Fail{std::move(read).error()};
      break;
    }
    case JsonToken::kNumber: {
      auto read = read_number();
      if (!read) return Fail{std::move(read).error()};
      break;
    }
    case JsonToken::kBool: {
      // The first byte picks the bool; read_literal checks the remaining letters.
      boolean_ = text_[pos_] == 't';
      ++pos_;
      auto read = read_literal(boolean_ ? "rue" : "alse");
      if (!read) return Fail{std::move(read).error()};
      break;
    }
    case JsonToken::kNull: {
      ++pos_;
      auto read = read_literal("ull");
      if (!read) return Fail{std::move(read).error()};
      break;
    }
  }
  // A finished scalar moves the reader on, just as a closed container does.
  after_value();
  return token;
}

Result<Ok, std::string> JsonReader::skip_value() {
  auto token = peek();
  if (!token) return Fail{std::move(token).error()};
  // A close or a key is not a value, so there is nothing to skip.
  if (*token == JsonToken::kEndArray || *token == JsonToken::kEndObject ||
      *token == JsonToken::kKey) {
    return fail_at_next(kExpectedValue);
  }
  const std::size_t depth_before = stack_.size();
  // A scalar takes one next call. A container is read until the depth returns: for "[1,[2]]" at
  // depth 0, the reads are [, 1, [, 2, ], ] and the loop stops at the last one.
  do {
    auto read = next();
    if (!read) return Fail{std::move(read).error()};
  } while (stack_.size() > depth_before);
  return Ok{};
}

// This closes the current array without reading further elements. Any ready token other than ']'
// makes the remaining elements trailing characters.
Result<Ok, std::string> JsonReader::end_array() {
  if (state_ == State::kFailed) return Fail{error_};
  if (state_ == State::kReady) {
    if (ready_ != JsonToken::kEndArray) return fail_at_next(kTrailingCharacters);
    auto read = read_ready();
    if (!read) return Fail{std::move(read).error()};
    return Ok{};
  }
  // Only the array states, or a ready token checked above, can close an array.
  if (state_ != State::kArrayFirst && state_ != State::kArrayNext) return fail_here(kPastEnd);
  skip_whitespace();
  if (at_end()) return fail_at_next(kEofList);
  if (text_[pos_] == ']') {
    ++pos_;
    stack_.pop_back();
    after_value();
    return Ok{};
  }
  // A comma followed by ']' is reported as a trailing comma; any other remaining element counts as
  // trailing characters.
  if (text_[pos_] == ',') {
    ++pos_;
    skip_whitespace();
    if (!at_end() && text_[pos_] == ']') return fail_at_next(kTrailingComma);
  }
  return fail_at_next(kTrailingCharacters);
}

Result<Ok, std::string> JsonReader::finish() {
  if (state_ == State::kFailed) return Fail{error_};
  // Finishing is allowed only once the top-level value has been fully read; whitespace after it is
  // allowed.
  if (state_ != State::kDocumentEnd) return fail_here(kPastEnd);
  skip_whitespace();
  if (!at_end()) return fail_at_next(kTrailingCharacters);
  return Ok{};
}

Result<Ok, std::string> JsonReader::read_literal(std::string_view rest) {
  for (const char expected : rest) {
    // The cursor has already advanced past a mismatching byte, so that byte is counted in the
    // column. For the text "nul", the fault is EOF at column 3.
    if (at_end()) return fail_here(kEofValue);
    if (text_[pos_++] != expected) return fail_here(kExpectedIdent);
  }
  return Ok{};
}

// RFC 8259 section 6: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
Result<Ok, std::string> JsonReader::read_number() {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  // 1. The integer part.
  if (at_end()) return fail_here(kEofValue);
  const char first = text_[pos_++];
  if (first == '0') {
    // A leading zero followed by a digit is refused: "01" faults at column 2.
    if (!at_end() && is_digit(text_[pos_])) return fail_at_next(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  } else {
    // A '-' with no digit after it faults with the bad byte counted: "-x" gives column 2.
    return fail_here(kInvalidNumber);
  }
  bool is_integer_text = true;
  // 2. The fraction: at least one digit after the point.
  if (!at_end() && text_[pos_] == '.') {
    is_integer_text = false;
    ++pos_;
    const std::size_t digits = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    // "1." at the end of the text is an EOF; "1.e" is an invalid number.
    if (pos_ == digits) return fail_at_next(at_end() ? kEofValue : kInvalidNumber);
  }
  // 3. The exponent. One that does not fit 32 bits ends the number as out of range when it
  // scales a non-zero significand up, and as zero otherwise.
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    // mantissa_end marks where the exponent starts, so the zero test below looks only at the
    // significand.
    const std::size_t mantissa_end = pos_;
    is_integer_text = false;
    ++pos_;
    bool is_negative_exponent = false;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      is_negative_exponent = text_[pos_] == '-';
      ++pos_;
    }
    if (at_end()) return fail_here(kEofValue);
    const char lead = text_[pos_++];
    if (!is_digit(lead)) return fail_here(kInvalidNumber);
    std::int32_t exponent = lead - '0';
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    while (!at_end() && is_digit(text_[pos_])) {
      const std::int32_t digit = text_[pos_++] - '0';
      // This is equivalent to exponent * 10 + digit > kMax, without overflowing. With 214748364 so
      // far, digit 7 gives 2147483647, which fits. Digit 8 gives (kMax - 8) / 10 = 214748363 <
      // 214748364, so it does not fit.
      if (exponent > (kMax - digit) / 10) {
        const std::string_view mantissa = text_.substr(start, mantissa_end - start);
        // The sign, the point and zeros contain none of "123456789", so "-0.00" counts as zero.
        const bool is_zero = mantissa.find_first_of("123456789") == std::string_view::npos;
        if (!is_zero && !is_negative_exponent) return fail_here(kNumberOutOfRange);
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
        // The remaining exponent digits are consumed, and the value is a zero of the number's
        // sign.
        number_ = JsonNumber{negative ? -0.0 : 0.0, false, text_.substr(start, pos_ - start)};
        return Ok{};
      }
      exponent = exponent * 10 + digit;
    }
  }
  // 4. The value.
  number_.text = text_.substr(start, pos_ - start);
  number_.is_integer_text = is_integer_text;
  // Integer text that fits 64 bits keeps its exact value. A negative value may reach a magnitude
  // of 2^63, so -9223372036854775808 is kept. "-0" has magnitude 0 and goes to the double path,
  // keeping -0.0.
  if (is_integer_text) {
    std::uint64_t magnitude = 0;
    const char* digits = number_.text.data() + (negative ? 1 : 0);
    const char* end = number_.text.data() + number_.text.size();
    const auto parsed = std::from_chars(digits, end, magnitude);
    if (parsed.ec == std::errc{} && parsed.ptr == end) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        number_.value = magnitude;
        return Ok{};
      }
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        // The unsigned subtraction wraps modulo 2^64, so a magnitude of 2^63 converts to the
        // smallest int64_t.
        number_.value = static_cast<std::int64_t>(0 - magnitude);
        return Ok{};
      }
    }
  }
  // Fractions, exponents, "-0" and integers beyond 64 bits are all stored as doubles.
  auto value = number_as_double(start, is_integer_text);
  if (!value) return Fail{std::move(value).error()};
  number_.value = *value;
  return Ok{};
}

// The correctly rounded double of the number text. A value too large in magnitude is out of
// range; one too small becomes zero of its sign.
Result<double, std::string> JsonReader::number_as_double(std::size_t start, bool is_integer_text) {
  // When parse_double gives no value, the decimal order of magnitude decides between out of range
  // and a signed zero.
  const std::string_view text = text_.substr(start, pos_ - start);
  if (const std::optional<double> value = parse_double(text)) return *value;
  // Decimal order of magnitude: the value is d.ddd times ten to the power `order`.
  const bool negative = text.front() == '-';
  // Integer text has no exponent, so exponent_at is set past the end.
  const std::size_t exponent_at = is_integer_text ? text.size() : text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, std::min(exponent_at, text.size()));
  std::int64_t exponent = 0;
  if (exponent_at < text.size()) {
    std::string_view digits = text.substr(exponent_at + 1);
    const bool is_negative_exponent = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    // read_number has already kept the exponent within 32 bits, so it fits in int64_t here.
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    if (is_negative_exponent) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t integer_end = point == std::string_view::npos ? mantissa.size() : point;
  const std::size_t first_significant = mantissa.find_first_of("123456789");
  if (first_significant == std::string_view::npos) return negative ? -0.0 : 0.0;
  // For "123.4e2": 3 - 0 - 1 = 2, plus 0, plus 2 gives order 4, that is 1.234e4. For "0.005e1": 1
  // - 4 - 1 = -4, plus 1 because the first significant digit lies after the point, plus 1 gives
  // -2, that is 5e-2.
  const std::int64_t integer_digits_after_first =
      static_cast<std::int64_t>(integer_end) - static_cast<std::int64_t>(first_significant) - 1;
  const std::int64_t order =
      integer_digits_after_first + (first_significant > integer_end ? 1 : 0) + exponent;
  // A magnitude of at least 1 that yields no double is reported as out of range; below 1 it
  // becomes a zero of its sign.
  if (order >= 0) return fail_here(kNumberOutOfRange);
  return negative ? -0.0 : 0.0;
}

// The cursor is just past the opening quote. A string without escapes is taken straight from the
// text; one with escapes is assembled in scratch_ run by run.
Result<Ok, std::string> JsonReader::read_string() {
  scratch_.clear();
  bool has_escapes = false;
  std::size_t run_start = pos_;
  while (true) {
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      // Bytes of 0x80 and above pass here; they are checked as UTF-8 once the string has closed.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (at_end()) {
      // An unterminated string places its fault at the end of the text.
      pos_ = text_.size();
      return fail_here(kEofString);
    }
    const char c = text_[pos_];
    if (c == '"') {
      if (has_escapes) {
        scratch_.append(text_.substr(run_start, pos_ - run_start));
        string_ = scratch_;
      } else {
        string_ = text_.substr(run_start, pos_ - run_start);
      }
      ++pos_;
      // Text from an escape is always well-formed; raw bytes are checked here, so that every
      // string read is UTF-8 even when the document is not.
      if (find_invalid_utf8(string_) != std::string_view::npos) return fail_here(kInvalidCodePoint);
      return Ok{};
    }
    if (c == '\\') {
      has_escapes = true;
      scratch_.append(text_.substr(run_start, pos_ - run_start));
      ++pos_;
      auto escape = read_escape();
      if (!escape) return escape;
      run_start = pos_;
      continue;
    }
    ++pos_;
    // The control byte is counted as consumed, so the column points at it.
    return fail_here(kControlCharacter);
  }
}

Result<Ok, std::string> JsonReader::read_escape() {
  if (at_end()) return fail_here(kEofString);
  // The cursor is just past the backslash. An unknown escape byte is consumed before the fault, so
  // the position includes it.
  switch (text_[pos_++]) {
    case '"': scratch_.push_back('"'); break;
    case '\\': scratch_.push_back('\\'); break;
    case '/': scratch_.push_back('/'); break;
    case 'b': scratch_.push_back('\b'); break;
    case 'f': scratch_.push_back('\f'); break;
    case 'n': scratch_.push_back('\n'); break;
    case 'r': scratch_.push_back('\r'); break;
    case 't': scratch_.push_back('\t'); break;
    case 'u': return read_unicode_escape();
    default: return fail_here(kInvalidEscape);
  }
  return Ok{};
}

Result<std::uint16_t, std::string> JsonReader::read_hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(kEofString);
  }
  std::uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[pos_++]);
    if (digit < 0) return fail_here(kInvalidEscape);
    // Digits are taken high first: "00e9" gives 0xE9.
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

// RFC 8259 section 7: a character outside the Basic Multilingual Plane is escaped as a UTF-16
// surrogate pair; a surrogate on its own is refused.
Result<Ok, std::string> JsonReader::read_unicode_escape() {
  auto unit = read_hex4();
  if (!unit) return Fail{std::move(unit).error()};
  const std::uint16_t first = *unit;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(kLoneSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(scratch_, first);
    return Ok{};
  }
  for (const char expected : {'\\', 'u'}) {
    if (at_end()) return fail_here(kEofString);
    if (text_[pos_++] != expected) return fail_here(kEndOfHexEscape);
  }
  auto low = read_hex4();
  if (!low) return Fail{std::move(low).error()};
  if (*low < 0xDC00 || *low > 0xDFFF) return fail_here(kLoneSurrogate);
  append_utf8(scratch_, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                            (static_cast<char32_t>(*low) - 0xDC00));
  return Ok{};
}

}  // namespace wox::json
