// Decoding the upload answer straight from the pull reader (its JSON value for Python is made in
// submission_json.cpp).
//
// Where a fault is placed: a value of the wrong type is reported after its last byte when it is
// a scalar and just before its opening bracket when it is an array or object; a value out of
// range or a malformed UUID after its last byte; a missing field and a too-short array after
// the closing bracket of their record; a repeated key after the key (and the whitespace that
// follows it). Found values are named as the common JSON decoders name them ("integer `5`",
// "floating point `12.0`", "string \"abc\"", "map", "sequence", "null").
#include "records.h"

#include <bitset>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "found_value_text.h"
#include "json_reader.h"
#include "utf8.h"

namespace wox::check::drc {
namespace {

using json::JsonReader;
using json::JsonToken;
using json::JsonValue;

// These are the words after "expected" in invalid-type and invalid-value messages. The integer
// names are labels only: read_integer checks the range against the field's own C++ type.
constexpr std::string_view kStringType = "a string";
constexpr std::string_view kBooleanType = "a boolean";
constexpr std::string_view kSequenceType = "a sequence";
constexpr std::string_view kUuidType = "a formatted UUID string";
constexpr std::string_view kSignedType = "i32";
constexpr std::string_view kUnsignedType = "u32";

// The answer's reader, with the secret that a value quoted in a message must not show.
class RecordReader : public JsonReader {
 public:
  // Holds views only, so the answer text and the secret must both outlive the reader.
  RecordReader(std::string_view text, std::string_view secret) noexcept
      : JsonReader(text), secret_(secret) {}
  std::string_view secret() const noexcept { return secret_; }

 private:
  std::string_view secret_;
};

// Naming what was found (found_value_text.h).

// The description of a scalar token just read.
std::string found_scalar(JsonToken token, const RecordReader& reader) {
  // Container tokens, including closing brackets and a key, are named by their container's kind.
  switch (token) {
    case JsonToken::kNull: return "null";
    case JsonToken::kBool: return reader.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonToken::kString: return "string " + quoted_excerpt(reader.string(), reader.secret());
    case JsonToken::kNumber: {
      const json::JsonNumber& number = reader.number();
      const std::string_view secret = reader.secret();
      // Number text with a fraction or exponent is taken to hold a double, so a whole value
      // written with a fraction is still named a floating point.
      if (!number.is_integer_text) {
        return floating_point(*std::get_if<double>(&number.value), secret);
      }
      return "integer `" + integer(number, secret) + "`";
    }
    case JsonToken::kBeginArray:
    case JsonToken::kEndArray: return "sequence";
    case JsonToken::kBeginObject:
    case JsonToken::kEndObject:
    case JsonToken::kKey: return "map";
  }
  return "map";
}

// The next value is not of the expected type. A scalar is read first (its own syntax faults
// come first); an array or object is named without being read.
Fail<std::string> invalid_type(RecordReader& reader, std::string_view expected) {
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  std::string found;
  if (*token == JsonToken::kBeginArray) {
    found = "sequence";
  } else if (*token == JsonToken::kBeginObject) {
    found = "map";
  } else {
    auto read = reader.next();
    if (!read) return Fail{std::move(read).error()};
    found = found_scalar(*read, reader);
  }
  // For example, when a string is expected and 5 is found, the message is "invalid type: integer
  // `5`, expected a string", placed at the reader's current position.
  return Fail{reader.error_here("invalid type: " + found + ", expected " + std::string(expected))};
}

// Scalars, lists and optional values.

Result<Ok, std::string> read_string(RecordReader& reader, std::string& out) {
  // Peeks rather than reads, so a wrong token is still unread when invalid_type takes it over;
  // every reader below follows the same pattern.
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  if (*token != JsonToken::kString) return invalid_type(reader, kStringType);
  auto read = reader.next();
  if (!read) return Fail{std::move(read).error()};
  out.assign(reader.string());
  return Ok{};
}

Result<Ok, std::string> read_uuid(RecordReader& reader, Uuid& out) {
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  if (*token != JsonToken::kString) return invalid_type(reader, kUuidType);
  auto read = reader.next();
  if (!read) return Fail{std::move(read).error()};
  auto uuid = parse_uuid(reader.string());
  // The string is already consumed, so a malformed UUID is reported with parse_uuid's own reason,
  // positioned after the string.
  if (!uuid) return Fail{reader.error_here("UUID parsing failed: " + uuid.error())};
  out = *uuid;
  return Ok{};
}

Result<Ok, std::string> read_bool(RecordReader& reader, bool& out) {
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  if (*token != JsonToken::kBool) return invalid_type(reader, kBooleanType);
  auto read = reader.next();
  if (!read) return Fail{std::move(read).error()};
  out = reader.boolean();
  return Ok{};
}

Result<Ok, std::string> read_status(RecordReader& reader, SubmissionStatus& out) {
  std::string text;
  auto read = read_string(reader, text);
  if (!read) return read;
  // Only the type is checked here: any string is handed to parse_submission_status, and this step
  // itself never fails.
  out = parse_submission_status(text);
  return Ok{};
}

// An integer written without fraction or exponent, within [low, high] of the named type.
template <class Int>
Result<Ok, std::string> read_integer(RecordReader& reader, Int& out, std::string_view type) {
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  if (*token != JsonToken::kNumber) return invalid_type(reader, type);
  auto read = reader.next();
  if (!read) return Fail{std::move(read).error()};
  const json::JsonNumber& number = reader.number();
  // A fraction or exponent fails as a type error before any range check, so 5.0 is refused where 5
  // is taken.
  if (!number.is_integer_text) {
    const double value = *std::get_if<double>(&number.value);
    return Fail{reader.error_here("invalid type: " + floating_point(value, reader.secret()) +
                                  ", expected " + std::string(type))};
  }
  // The range is that of Int, the field's own type; the type argument only labels the message.
  // std::in_range compares signed and unsigned without conversion, so -1 for an unsigned field
  // fails instead of wrapping to a large value.
  const std::optional<Int> value =
      std::visit(Overloaded{[](auto v) -> std::optional<Int> {
                              if (!std::in_range<Int>(v)) return std::nullopt;
                              return static_cast<Int>(v);
                            },
                            [](double d) -> std::optional<Int> {
                              if (d == 0) return Int{0};  // "-0"
                              return std::nullopt;        // beyond the 64-bit ranges
                            }},
                 number.value);
  // For example, 3000000000 read for a field labelled i32 whose type cannot hold it gives "invalid
  // value: integer `3000000000`, expected i32".
  if (!value) {
    return Fail{reader.error_here("invalid value: integer `" + integer(number, reader.secret()) +
                                  "`, expected " + std::string(type))};
  }
  out = *value;
  return Ok{};
}

// Appends to out and keeps what out already held. On the first failing element it stops, with the
// earlier elements already appended. The closing bracket is consumed only after a peek has seen
// it.
template <class T, class ReadOne>
Result<Ok, std::string> read_list(RecordReader& reader, std::vector<T>& out, ReadOne read_one) {
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  if (*token != JsonToken::kBeginArray) return invalid_type(reader, kSequenceType);
  auto open = reader.next();
  if (!open) return Fail{std::move(open).error()};
  while (true) {
    auto next = reader.peek();
    if (!next) return Fail{std::move(next).error()};
    if (*next == JsonToken::kEndArray) break;
    // Each element starts value-initialised, so anything read_one leaves unset is zero or empty
    // rather than left over from a previous element.
    T element{};
    auto read = read_one(reader, element);
    if (!read) return read;
    out.push_back(std::move(element));
  }
  auto close = reader.next();
  if (!close) return Fail{std::move(close).error()};
  return Ok{};
}

Result<Ok, std::string> read_strings(RecordReader& reader, std::vector<std::string>& out) {
  return read_list(reader, out, read_string);
}

// null leaves the value absent; anything else must be a T.
template <class T, class ReadOne>
Result<Ok, std::string> read_optional(RecordReader& reader, std::optional<T>& out,
                                      ReadOne read_one) {
  // A failed read of a non-null value leaves out as it was, because the value is built in a
  // temporary and moved in only on success.
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  if (*token == JsonToken::kNull) {
    auto read = reader.next();
    if (!read) return Fail{std::move(read).error()};
    out.reset();
    return Ok{};
  }
  T value{};
  auto read = read_one(reader, value);
  if (!read) return read;
  out = std::move(value);
  return Ok{};
}

// Records: an object of named members or an array of the fields in order.

// One field of a record: its JSON key, whether it must be present, and how its value is read
// into the record. A record's table lists its fields in declaration order.
template <class Record>
struct Field {
  // This is a plain function pointer, so each table entry must be a lambda without captures, which
  // keeps the tables constexpr.
  std::string_view name;
  bool is_required;
  Result<Ok, std::string> (*read)(RecordReader& reader, Record& record);
};

// The most fields a record may have: the size of the set of fields seen in one object.
constexpr std::size_t kMaxFields = 32;

// Views a field table through a span; the tables are namespace-scope constants, so they outlive
// every shape built from them.
template <class Record>
struct RecordShape {
  std::string_view name;
  std::span<const Field<Record>> fields;
  // An array may end after this many fields; the rest are then absent.
  std::size_t min_elements;
};

// N is deduced from the array itself, so a table and its count cannot disagree, and the
// static_assert keeps every index inside the seen bitset. min_elements defaults to N, so an array
// must then carry every field.
template <class Record, std::size_t N>
constexpr RecordShape<Record> record_shape(std::string_view name, const Field<Record> (&fields)[N],
                                           std::size_t min_elements = N) {
  static_assert(N <= kMaxFields, "a record has more fields than the set of seen fields holds");
  return {name, fields, min_elements};
}

template <class Record>
std::string count_text(const RecordShape<Record>& shape) {
  // For example, UserInfo gives "struct UserInfo with 2 elements", and Envelope, with one field,
  // gives "element". The count covers all fields, whatever min_elements is.
  const std::size_t n = shape.fields.size();
  return "struct " + std::string(shape.name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

template <class Record>
Result<Ok, std::string> read_object_form(RecordReader& reader, const RecordShape<Record>& shape,
                                         Record& record) {
  std::bitset<kMaxFields> seen;
  while (true) {
    auto token = reader.next();
    if (!token) return Fail{std::move(token).error()};
    if (*token == JsonToken::kEndObject) break;
    // Keys are matched exactly, byte for byte, by a linear scan of the table.
    const std::string_view key = reader.string();
    std::size_t index = 0;
    while (index < shape.fields.size() && shape.fields[index].name != key) ++index;
    // An unknown key has its value passed over with skip_value and is never checked for repeats.
    if (index == shape.fields.size()) {
      auto skipped = reader.skip_value();
      if (!skipped) return skipped;
      continue;
    }
    const Field<Record>& field = shape.fields[index];
    // Checked before the value is read, so {"id":…,"id":…} fails with "duplicate field `id`" at
    // the second key.
    if (seen[index]) {
      return Fail{reader.error_here("duplicate field `" + std::string(field.name) + "`")};
    }
    seen[index] = true;
    auto read = field.read(reader, record);
    if (!read) return read;
  }
  // Runs after the closing brace is consumed, and the first missing required field in table order
  // is the one named. An absent optional field keeps whatever the record already held.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && shape.fields[i].is_required) {
      return Fail{reader.error_here("missing field `" + std::string(shape.fields[i].name) + "`")};
    }
  }
  return Ok{};
}

template <class Record>
Result<Ok, std::string> read_array_form(RecordReader& reader, const RecordShape<Record>& shape,
                                        Record& record) {
  // Fields are taken by position in table order. An optional field inside the array must still be
  // written, as null if it has no value.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    auto token = reader.peek();
    if (!token) return Fail{std::move(token).error()};
    // A ']' at or past min_elements ends the record, leaving the remaining fields as they were.
    // Before that point the bracket is consumed first, so the error follows it. For
    // DrcRunManifest, ["gds", 1] is accepted, while ["gds"] gives "invalid length 1, expected
    // struct DrcRunManifest with 4 elements".
    if (*token == JsonToken::kEndArray) {
      if (i >= shape.min_elements) break;
      auto close = reader.next();
      if (!close) return Fail{std::move(close).error()};
      return Fail{reader.error_here("invalid length " + std::to_string(i) + ", expected " +
                                    count_text(shape))};
    }
    auto read = shape.fields[i].read(reader, record);
    if (!read) return read;
  }
  // Reached both after an early end and after the last field; end_array is what consumes the
  // closing bracket.
  return reader.end_array();
}

template <class Record>
Result<Ok, std::string> read_record(RecordReader& reader, const RecordShape<Record>& shape,
                                    Record& record) {
  auto token = reader.peek();
  if (!token) return Fail{std::move(token).error()};
  // Either bracket starts a record. Any other value fails, for example with "invalid type: null,
  // expected struct UserInfo".
  if (*token != JsonToken::kBeginObject && *token != JsonToken::kBeginArray) {
    return invalid_type(reader, "struct " + std::string(shape.name));
  }
  auto open = reader.next();
  if (!open) return Fail{std::move(open).error()};
  if (*open == JsonToken::kBeginObject) return read_object_form(reader, shape, record);
  return read_array_form(reader, shape, record);
}

// The records' fields, in declaration order.

constexpr Field<UserInfo> kUserInfoFields[] = {
    {"id", true, [](RecordReader& r, UserInfo& u) { return read_uuid(r, u.id); }},
    {"name", true, [](RecordReader& r, UserInfo& u) { return read_string(r, u.name); }},
};
// Both fields are required in the object form, and min_elements leaves both required in the array
// form too.
constexpr auto kUserInfo = record_shape("UserInfo", kUserInfoFields);

constexpr Field<RuleMeta> kRuleMetaFields[] = {
    {"name", true, [](RecordReader& r, RuleMeta& m) { return read_string(r, m.name); }},
    {"message", true, [](RecordReader& r, RuleMeta& m) { return read_string(r, m.message); }},
};
constexpr auto kRuleMeta = record_shape("RuleMeta", kRuleMetaFields);

Result<Ok, std::string> read_rule_meta(RecordReader& reader, RuleMeta& rule) {
  return read_record(reader, kRuleMeta, rule);
}

constexpr Field<BuiltinDeckSelection> kBuiltinFields[] = {
    {"deck", true, [](RecordReader& r, BuiltinDeckSelection& s) { return read_string(r, s.deck); }},
    {"process", false,
     [](RecordReader& r, BuiltinDeckSelection& s) {
       // Absent and null both leave process empty; a value that is present must be a string.
       return read_optional(r, s.process, read_string);
     }},
    {"rule_ids", true,
     [](RecordReader& r, BuiltinDeckSelection& s) { return read_strings(r, s.rule_ids); }},
};
constexpr auto kBuiltin = record_shape("BuiltinDeckSelection", kBuiltinFields);

Result<Ok, std::string> read_builtin(RecordReader& reader, BuiltinDeckSelection& selection) {
  return read_record(reader, kBuiltin, selection);
}

constexpr Field<CompiledDeckSelection> kCompiledFields[] = {
    {"sha256", true,
     [](RecordReader& r, CompiledDeckSelection& s) { return read_string(r, s.sha256); }},
    {"rule_ids", true,
     [](RecordReader& r, CompiledDeckSelection& s) { return read_strings(r, s.rule_ids); }},
};
constexpr auto kCompiled = record_shape("CompiledDeckSelection", kCompiledFields);

Result<Ok, std::string> read_compiled(RecordReader& reader, CompiledDeckSelection& selection) {
  return read_record(reader, kCompiled, selection);
}

constexpr Field<DrcRunManifest> kManifestFields[] = {
    {"format", true, [](RecordReader& r, DrcRunManifest& m) { return read_string(r, m.format); }},
    {"format_version", true,
     [](RecordReader& r, DrcRunManifest& m) {
       // Read with the u32 label, while the range comes from format_version's own type.
       return read_integer(r, m.format_version, kUnsignedType);
     }},
    {"built_in", false,
     [](RecordReader& r, DrcRunManifest& m) { return read_optional(r, m.built_in, read_builtin); }},
    {"compiled", false,
     [](RecordReader& r, DrcRunManifest& m) {
       return read_optional(r, m.compiled, read_compiled);
     }},
};
// An array may stop after format_version or after built_in.
constexpr auto kManifest = record_shape("DrcRunManifest", kManifestFields, 2);

Result<Ok, std::string> read_manifest(RecordReader& reader, DrcRunManifest& manifest) {
  return read_record(reader, kManifest, manifest);
}

// Each rule may itself arrive as an object or as a two-element array.
Result<Ok, std::string> read_rules(RecordReader& reader, std::vector<RuleMeta>& rules) {
  return read_list(reader, rules, read_rule_meta);
}

// There are fourteen fields, and min_elements keeps its default, so the array form must list all
// fourteen in this order, optional ones written as null.
constexpr Field<SubmissionDto> kSubmissionFields[] = {
    {"id", true, [](RecordReader& r, SubmissionDto& s) { return read_uuid(r, s.id); }},
    {"sub_id", true,
     [](RecordReader& r, SubmissionDto& s) { return read_integer(r, s.sub_id, kSignedType); }},
    {"original_name", true,
     [](RecordReader& r, SubmissionDto& s) { return read_string(r, s.original_name); }},
    {"status", true, [](RecordReader& r, SubmissionDto& s) { return read_status(r, s.status); }},
    {"file_size", true,
     [](RecordReader& r, SubmissionDto& s) { return read_integer(r, s.file_size, kSignedType); }},
    {"created_at", true,
     [](RecordReader& r, SubmissionDto& s) { return read_string(r, s.created_at); }},
    {"started_at", false,
     [](RecordReader& r, SubmissionDto& s) { return read_optional(r, s.started_at, read_string); }},
    {"finished_at", false,
     [](RecordReader& r, SubmissionDto& s) {
       return read_optional(r, s.finished_at, read_string);
     }},
    {"error_message", false,
     [](RecordReader& r, SubmissionDto& s) {
       return read_optional(r, s.error_message, read_string);
     }},
    {"builtin_rules", false,
     [](RecordReader& r, SubmissionDto& s) {
       return read_optional(r, s.builtin_rules, read_rules);
     }},
    {"process", false,
     [](RecordReader& r, SubmissionDto& s) { return read_optional(r, s.process, read_string); }},
    {"run_manifest", false,
     [](RecordReader& r, SubmissionDto& s) {
       return read_optional(r, s.run_manifest, read_manifest);
     }},
    {"legacy_compiled_deck", false,
     [](RecordReader& r, SubmissionDto& s) {
       return read_optional(r, s.legacy_compiled_deck, read_bool);
     }},
    {"user", true,
     [](RecordReader& r, SubmissionDto& s) { return read_record(r, kUserInfo, s.user); }},
};
constexpr auto kSubmission = record_shape("SubmissionDto", kSubmissionFields);

constexpr Field<UploadResponse> kUploadResponseFields[] = {
    {"submission", true,
     [](RecordReader& r, UploadResponse& u) { return read_record(r, kSubmission, u.submission); }},
};
// Together with kEnvelope, this reads the answer as {"data": {"submission": {...}}}. Each layer
// may also be a one-element array, and keys other than these are skipped.
constexpr auto kUploadResponse = record_shape("UploadResponse", kUploadResponseFields);

constexpr Field<Envelope> kEnvelopeFields[] = {
    {"data", true,
     [](RecordReader& r, Envelope& e) { return read_record(r, kUploadResponse, e.data); }},
};
constexpr auto kEnvelope = record_shape("Envelope", kEnvelopeFields);

}  // namespace

// The secret is used only to mask values quoted in error messages. After the envelope, finish()
// must also succeed, so anything it rejects fails the whole decode; only the submission is
// returned.
Result<SubmissionDto, std::string> decode_upload_response(std::string_view text,
                                                          std::string_view secret) {
  RecordReader reader(text, secret);
  // Starts default-constructed, so optional fields the answer never mentions keep these initial
  // values.
  Envelope envelope;
  auto read = read_record(reader, kEnvelope, envelope);
  if (!read) return Fail{std::move(read).error()};
  auto end = reader.finish();
  if (!end) return Fail{std::move(end).error()};
  return std::move(envelope.data.submission);
}

}  // namespace wox::check::drc
