// DRC upload answers: decoding crafted bodies (every fault with its exact message and position)
// and the JSON value of a submission.
//
// Positions: a wrong-typed scalar, an out-of-range integer and a malformed UUID are reported at
// the value's last byte; a wrong-typed array or object at the byte before its opening bracket;
// a missing field and a too-short array at their record's closing bracket; a repeated key at the
// key's closing quote; "trailing characters" and syntax faults at the byte that was looked at.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exact_copy.h"
#include "records.h"
#include "write_json.h"

namespace wox::check::drc {
namespace {

// Decodes from the view of a test_support::ExactCopy of the text rather than from the caller's
// string, with no secret argument.
Result<SubmissionDto, std::string> decode_exact(std::string_view text) {
  const test_support::ExactCopy copy(text);
  return decode_upload_response(copy.view());
}

// submission_to_json then write_json. A failure of either becomes a test failure, but whatever
// text was written is still returned for comparison. The expected texts below list keys in
// alphabetical order.
std::string to_json_text(const SubmissionDto& submission) {
  auto value = submission_to_json(submission);
  EXPECT_TRUE(value) << value.error();
  std::string out;
  auto written = json::write_json(*value, out);
  EXPECT_TRUE(written) << written.error();
  return out;
}

// The body with these submission members; "{\"data\":{\"submission\":{" is 23 bytes, so the
// first member's first byte is at column 24.
std::string body(std::string_view members) {
  // The three closing braces close the submission, "data" and the outer object in turn.
  return "{\"data\":{\"submission\":{" + std::string(members) + "}}}";
}

// A lower-case hyphenated UUID, the form every decoded id is written in below, whatever form it
// was read in.
const std::string kId = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8")";
const std::string kUser = R"("user":{"id":"00112233-4455-6677-8899-aabbccddeeff","name":"Ada"})";
// Every required submission member but "user". kMinimal adds the user, and is the smallest
// submission that decodes (WritesAbsentOptionalFieldsAsNull).
const std::string kRequired =
    kId + R"(,"sub_id":7,"original_name":"chip.gds","status":"queued","file_size":1024,)" +
    R"("created_at":"2024-05-01T10:00:00Z")";
const std::string kMinimal = kRequired + "," + kUser;

// After a faulty first member comes a whole valid submission, which is never reached.
std::string first(std::string_view member) { return body(std::string(member) + "," + kMinimal); }

// One failing body and the exact error text, position included, that decoding must give.
struct FaultCase {
  std::string name;
  std::string body;
  std::string error;
};

// Positions count from column 24, the first member's first byte. For "sub_id":2147483648, the key
// and colon take columns 24 to 32, and the ten digits take 33 to 42, so 42 is the value's last
// byte. For "status":{...}, the brace is at 33 and the reported 32 is the byte before it.
std::vector<FaultCase> fault_cases() {
  // The member "id":"...cg" puts the key at columns 24 to 28, the opening quote at 29 and the 36
  // characters at 30 to 65. The closing quote at 66 is the value's last byte.
  const std::string uuid_character =
      "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
      "followed by [0-9a-fA-F-], found `g` at 36 at line 1 column 66";
  // "1e2" is quoted as `100.0`, the parsed number rather than its text. An integer beyond 64 bits
  // is still quoted digit for digit, and its column counts all 20 digits (33 to 52).
  return {
      // Integers.
      {"sub_id above i32", first(R"("sub_id":2147483648)"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 42"},
      {"sub_id beyond 64 bits", first(R"("sub_id":99999999999999999999)"),
       "invalid value: integer `99999999999999999999`, expected i32 at line 1 column 52"},
      {"whole sub_id with a point", first(R"("sub_id":12.0)"),
       "invalid type: floating point `12.0`, expected i32 at line 1 column 36"},
      {"sub_id with an exponent", first(R"("sub_id":1e2)"),
       "invalid type: floating point `100.0`, expected i32 at line 1 column 35"},
      {"sub_id as a string", first(R"("sub_id":"7")"),
       "invalid type: string \"7\", expected i32 at line 1 column 35"},
      {"sub_id null", first(R"("sub_id":null)"),
       "invalid type: null, expected i32 at line 1 column 36"},
      {"file_size above i32", first(R"("file_size":3000000000)"),
       "invalid value: integer `3000000000`, expected i32 at line 1 column 45"},
      {"file_size below i32", first(R"("file_size":-2147483649)"),
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 46"},
      {"format_version negative", first(R"("run_manifest":{"format":"k","format_version":-1})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 71"},
      {"format_version above u32",
       first(R"("run_manifest":{"format":"k","format_version":4294967296})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 79"},
      // Strings, booleans, status.
      {"status null", first(R"("status":null)"),
       "invalid type: null, expected a string at line 1 column 36"},
      {"status a number", first(R"("status":5)"),
       "invalid type: integer `5`, expected a string at line 1 column 33"},
      {"status an object", first(R"("status":{"queued":1})"),
       "invalid type: map, expected a string at line 1 column 32"},
      {"original_name true", first(R"("original_name":true)"),
       "invalid type: boolean `true`, expected a string at line 1 column 43"},
      {"created_at an array", first(R"("created_at": ["x"])"),
       "invalid type: sequence, expected a string at line 1 column 37"},
      {"legacy_compiled_deck a string", first(R"("legacy_compiled_deck":"yes\n\"")"),
       "invalid type: string \"yes\\n\\\"\", expected a boolean at line 1 column 55"},
      {"legacy_compiled_deck a number", first(R"("legacy_compiled_deck":0)"),
       "invalid type: integer `0`, expected a boolean at line 1 column 47"},
      // UUIDs.
      {"id a number", first(R"("id":5)"),
       "invalid type: integer `5`, expected a formatted UUID string at line 1 column 29"},
      {"id too short", first(R"("id":"abc")"),
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3 "
       "at line 1 column 33"},
      {"id with a bad digit", first(R"("id":"67e55044-10b1-426f-9247-bb680e5fe0cg")"),
       uuid_character},
      {"user id in four groups",
       first(R"("user":{"id":"00112233-4455-6677-8899aabbccddeeff","name":"Ada"})"),
       "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 73"},
      // Lists and records inside the submission.
      {"builtin_rules an object", first(R"("builtin_rules":{})"),
       "invalid type: map, expected a sequence at line 1 column 39"},
      {"builtin_rules element a number", first(R"("builtin_rules":[5])"),
       "invalid type: integer `5`, expected struct RuleMeta at line 1 column 41"},
      {"rule without message", first(R"("builtin_rules":[{"name":"a"}])"),
       "missing field `message` at line 1 column 52"},
      {"rule as a short array", first(R"("builtin_rules":[["a"]])"),
       "invalid length 1, expected struct RuleMeta with 2 elements at line 1 column 45"},
      {"rule as a long array", first(R"("builtin_rules":[["a","b","c"]])"),
       "trailing characters at line 1 column 50"},
      {"rule array with trailing comma", first(R"("builtin_rules":[["a","b",]])"),
       "trailing comma at line 1 column 50"},
      {"rule_ids element a number",
       first(R"("run_manifest":{"format":"k","format_version":1,"compiled":{"sha256":"",)"
             R"("rule_ids":["a",2]}})"),
       "invalid type: integer `2`, expected a string at line 1 column 112"},
      {"manifest array of one", first(R"("run_manifest":["klayout"])"),
       "invalid length 1, expected struct DrcRunManifest with 4 elements at line 1 column 49"},
      {"manifest array of five", first(R"("run_manifest":["k",1,null,null,null])"),
       "trailing characters at line 1 column 56"},
      {"manifest a string", first(R"("run_manifest":"k")"),
       "invalid type: string \"k\", expected struct DrcRunManifest at line 1 column 41"},
      {"built_in as a short array", first(R"("run_manifest":["k",1,["deck"]])"),
       "invalid length 1, expected struct BuiltinDeckSelection with 3 elements "
       "at line 1 column 53"},
      {"compiled as an empty array", first(R"("run_manifest":["k",1,null,[]])"),
       "invalid length 0, expected struct CompiledDeckSelection with 2 elements "
       "at line 1 column 52"},
      {"user as a short array", first(R"("user":["00112233445566778899aabbccddeeff"])"),
       "invalid length 1, expected struct UserInfo with 2 elements at line 1 column 66"},
      {"user a number", first(R"("user":1)"),
       "invalid type: integer `1`, expected struct UserInfo at line 1 column 31"},
      // Missing and repeated fields: the first missing required field in declaration order.
      {"status and user missing",
       body(kId + R"(,"sub_id":7,"original_name":"n","file_size":1,"created_at":"t")" + "\n"),
       "missing field `status` at line 2 column 1"},
      {"created_at and user missing",
       body(kId + R"(,"sub_id":7,"original_name":"n","status":"queued","file_size":1)" + "\n"),
       "missing field `created_at` at line 2 column 1"},
      {"only user missing", body(kRequired + "\n"), "missing field `user` at line 2 column 1"},
      {"created_at null", first(R"("created_at":null)"),
       "invalid type: null, expected a string at line 1 column 40"},
      {"created_at repeated", body(kMinimal + R"(,"created_at":null)"),
       "duplicate field `created_at` at line 1 column " +
           std::to_string(23 + kMinimal.size() + 13)},
      {"submission twice", "{\"data\":{\"submission\":{" + kMinimal + "},\n\"submission\" :{}}}",
       "duplicate field `submission` at line 2 column 13"},
      {"submission in the wrapper missing", R"({"data":{"submissions":{}}})",
       "missing field `submission` at line 1 column 26"},
      {"data missing", R"({"status":"ok"})", "missing field `data` at line 1 column 15"},
      {"data null", R"({"data":null})",
       "invalid type: null, expected struct UploadResponse at line 1 column 12"},
      {"body an empty array", "[]",
       "invalid length 0, expected struct Envelope with 1 element at line 1 column 2"},
      {"data an empty array", R"({"data":[]})",
       "invalid length 0, expected struct UploadResponse with 1 element at line 1 column 10"},
      {"body a string", R"("ok")",
       "invalid type: string \"ok\", expected struct Envelope at line 1 column 4"},
      // Syntax.
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"whitespace body", "\n  ", "EOF while parsing a value at line 2 column 2"},
      {"plain text", "Service Unavailable", "expected value at line 1 column 1"},
      {"truncated after a key", R"({"data":{"submission":{"id")",
       "EOF while parsing an object at line 1 column 27"},
      {"truncated in a string", R"({"data":{"submission":{"id":"67e5)",
       "EOF while parsing a string at line 1 column 33"},
      {"trailing text", body(kMinimal) + "\nok", "trailing characters at line 2 column 1"},
      {"bad syntax inside a skipped member", first(R"("extra":[1,{"a":tru}])"),
       "expected ident at line 1 column 43"},
      {"invalid value", first(R"("status":queued)"), "expected value at line 1 column 33"},
  };
}

// The ASSERT ends the whole test at the first row that decodes unexpectedly, so later rows are not
// run.
TEST(DecodeUploadResponse, ReportsEachFaultWithItsPosition) {
  for (const auto& c : fault_cases()) {
    SCOPED_TRACE(c.name);
    auto got = decode_exact(c.body);
    ASSERT_FALSE(got) << "decoded " << c.body;
    EXPECT_EQ(got.error(), c.error);
  }
}

// One body decoded with a secret: the secret, the body and the exact error once masked.
struct SecretCase {
  std::string name;
  std::string_view secret;
  std::string body;
  std::string error;
};

// The long value is 4090 + 12 + 10 = 4112 bytes. Masking gives 4090 q, "***" and 10 q, and only
// then is the quote cut to 4096 bytes (4090 + 3 + 3), so no fragment of the secret survives the
// cut. Its closing quote sits at column 9 + 4112 + 1 = 4122.
std::vector<SecretCase> secret_cases() {
  const std::string long_value = std::string(4090, 'q') + "sk-live-0123" + std::string(10, 'q');
  // The secret is matched against decoded values: an escaped quote and backslash in the body still
  // match. Number texts are masked too. The words of the message itself, such as "UploadResponse",
  // are not. A secret as short as "data" stays visible even in the quoted value.
  return {
      {"string value", "sk-live-0123", R"({"data":"sk-live-0123"})",
       R"(invalid type: string "***", expected struct UploadResponse at line 1 column 22)"},
      {"escaped in the body, masked as decoded", R"(a"b\c-key!)", R"({"data":"a\"b\\c-key!"})",
       R"(invalid type: string "***", expected struct UploadResponse at line 1 column 22)"},
      {"integer", "12345678901", body(R"("sub_id":12345678901)"),
       "invalid value: integer `***`, expected i32 at line 1 column 43"},
      {"floating point", "1234567.5", body(R"("sub_id":1234567.5)"),
       "invalid type: floating point `***`, expected i32 at line 1 column 41"},
      {"the module's own words", "UploadResponse", R"({"data":1})",
       "invalid type: integer `1`, expected struct UploadResponse at line 1 column 9"},
      {"a short secret", "data", R"({"data":"data"})",
       R"(invalid type: string "data", expected struct UploadResponse at line 1 column 14)"},
      // Masked before the cut: the secret spans byte 4096 of the value.
      {"secret across the cut", "sk-live-0123", R"({"data":")" + long_value + R"("})",
       R"(invalid type: string ")" + std::string(4090, 'q') + R"(***qqq"... (4112 bytes in all),)" +
           " expected struct UploadResponse at line 1 column 4122"},
  };
}

// The two-argument decode_upload_response call supplies the secret; decode_exact passes none.
TEST(DecodeUploadResponse, MasksTheSecretOnlyInTheValuesItQuotes) {
  for (const auto& c : secret_cases()) {
    SCOPED_TRACE(c.name);
    auto got = decode_upload_response(c.body, c.secret);
    ASSERT_FALSE(got) << "decoded " << c.body;
    EXPECT_EQ(got.error(), c.error);
  }
}

// Braced and urn:uuid: forms and upper-case digits are accepted. A rule or a compiled selection
// may be an object or an array in field order (["S2","m2"], ["abc",[]]). sub_id may reach both i32
// ends, and format_version the u32 maximum. A time text such as "later" is kept as given.
TEST(DecodeUploadResponse, DecodesEveryFieldAndWritesThemAll) {
  const std::string text =
      R"({"data":{"submission":{"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}",)"
      R"("sub_id":-2147483648,"original_name":"chip \"A\".gds","status":"timed_out",)"
      R"("file_size":2147483647,)"
      R"("created_at":"2024-05-01T10:00:00Z","started_at":"2024-05-01T10:00:01Z",)"
      R"("finished_at":"later","error_message":"","builtin_rules":[{"name":"W1","message":"m1"},)"
      R"(["S2","m2"]],"process":"gf180","run_manifest":{"format":"klayout","format_version":)"
      R"(4294967295,"built_in":{"deck":"main","process":null,"rule_ids":["W1","S2"]},"compiled":)"
      R"(["abc",[]]},"legacy_compiled_deck":false,"user":{"id":)"
      R"("urn:uuid:00112233-4455-6677-8899-AABBCCDDEEFF","name":"Ada"}}}})";
  // Decoded from an exact copy; the written JSON must hold every member, normalised as described
  // above.
  auto got = decode_exact(text);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(to_json_text(*got),
            R"({"builtin_rules":[{"message":"m1","name":"W1"},{"message":"m2","name":"S2"}],)"
            R"("created_at":"2024-05-01T10:00:00Z","error_message":"","file_size":2147483647,)"
            R"("finished_at":"later","id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
            R"("legacy_compiled_deck":false,"original_name":"chip \"A\".gds","process":"gf180",)"
            R"("run_manifest":{"built_in":{"deck":"main","process":null,"rule_ids":["W1","S2"]},)"
            R"("compiled":{"rule_ids":[],"sha256":"abc"},"format":"klayout",)"
            R"("format_version":4294967295},"started_at":"2024-05-01T10:00:01Z",)"
            R"("status":"timed_out","sub_id":-2147483648,)"
            R"("user":{"id":"00112233-4455-6677-8899-aabbccddeeff","name":"Ada"}})");
}

// Each optional member that is absent is written as null, and a missing builtin_rules gives null
// rather than an empty array.
TEST(DecodeUploadResponse, WritesAbsentOptionalFieldsAsNull) {
  auto got = decode_exact(body(kMinimal));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(to_json_text(*got),
            R"({"builtin_rules":null,"created_at":"2024-05-01T10:00:00Z","error_message":null,)"
            R"("file_size":1024,"finished_at":null,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
            R"("legacy_compiled_deck":null,"original_name":"chip.gds","process":null,)"
            R"("run_manifest":null,"started_at":null,"status":"queued","sub_id":7,)"
            R"("user":{"id":"00112233-4455-6677-8899-aabbccddeeff","name":"Ada"}})");
}

// One body that decodes, the submission member to look at, and that member's written JSON value.
struct MemberCase {
  std::string name;
  std::string body;
  std::string member;
  std::string json;  // the member's value in the submission's JSON
};

// Looks up the member at the top level of the submission's JSON and writes only its value. An
// absent member is recorded as a failure and returns "".
std::string member_json(const SubmissionDto& submission, const std::string& member) {
  auto value = submission_to_json(submission);
  EXPECT_TRUE(value) << value.error();
  const json::JsonValue* found = value->find(member);
  EXPECT_NE(found, nullptr);
  if (found == nullptr) return "";
  std::string out;
  EXPECT_TRUE(json::write_json(*found, out));
  return out;
}

// The minimal body with one member ("key":value) put in place of the member of that key, or
// added after the others.
std::string with(std::string_view member) {
  // The seven members of kMinimal, in kMinimal's order, so any member can be swapped by key.
  std::vector<std::string> members = {kId,
                                      R"("sub_id":7)",
                                      R"("original_name":"chip.gds")",
                                      R"("status":"queued")",
                                      R"("file_size":1024)",
                                      R"("created_at":"2024-05-01T10:00:00Z")",
                                      kUser};
  // The key runs through the first ':', e.g. "\"status\":" from "\"status\":\"processing\"". The
  // leading quote keeps "\"id\":" from matching "\"sub_id\":". With no ':' at all, npos + 1 wraps
  // to 0, and the empty key matches, and replaces, every member.
  const std::string_view key = member.substr(0, member.find(':') + 1);
  bool is_replaced = false;
  for (auto& m : members) {
    if (!m.starts_with(key)) continue;
    m = member;
    is_replaced = true;
  }
  if (!is_replaced) members.emplace_back(member);
  std::string joined;
  // A comma goes before each member except the first, so the body never has a leading comma.
  for (const auto& m : members) joined += (joined.empty() ? "" : ",") + m;
  return body(joined);
}

// A status text that is not one of the known ones, including different capitals and the empty
// string, decodes as "unknown" instead of failing. An id of 32 digits without hyphens is written
// hyphenated, and -0 becomes 0. Manifest members may come in any order, and a manifest array may
// end after format_version or built_in, with the rest written null. Unknown members at any depth
// are skipped, including "email" in the user. A submission may be a 14-element array in field
// order, with error_message ninth.
std::vector<MemberCase> member_cases() {
  return {
      {"status processing", with(R"("status":"processing")"), "status", R"("processing")"},
      {"status in capitals", with(R"("status":"PROCESSING")"), "status", R"("unknown")"},
      {"status empty", with(R"("status":"")"), "status", R"("unknown")"},
      {"status added later", with(R"("status":"archived")"), "status", R"("unknown")"},
      {"status cancelled", with(R"("status":"cancelled")"), "status", R"("cancelled")"},
      {"started_at null", with(R"("started_at":null)"), "started_at", "null"},
      {"builtin_rules empty", with(R"("builtin_rules":[])"), "builtin_rules", "[]"},
      {"id of 32 upper-case digits", with(R"("id":"67E5504410B1426F9247BB680E5FE0C8")"), "id",
       R"("67e55044-10b1-426f-9247-bb680e5fe0c8")"},
      {"sub_id at the i32 maximum", with(R"("sub_id":2147483647)"), "sub_id", "2147483647"},
      {"sub_id minus zero", with(R"("sub_id":-0)"), "sub_id", "0"},
      {"manifest with built_in and null compiled",
       with(R"("run_manifest":{"compiled":null,"format":"k","format_version":2,)"
            R"("built_in":{"deck":"d","rule_ids":[]}})"),
       "run_manifest",
       R"({"built_in":{"deck":"d","process":null,"rule_ids":[]},"compiled":null,"format":"k",)"
       R"("format_version":2})"},
      {"manifest array ending after format_version", with(R"("run_manifest":["k",3])"),
       "run_manifest", R"({"built_in":null,"compiled":null,"format":"k","format_version":3})"},
      {"manifest array ending after built_in", with(R"("run_manifest":["k",3,["d","p",["r"]]])"),
       "run_manifest",
       R"({"built_in":{"deck":"d","process":"p","rule_ids":["r"]},"compiled":null,"format":"k",)"
       R"("format_version":3})"},
      {"extra members at every level",
       R"({"meta":{"v":[1,{"x":null}]},"data":{"trace":"t","submission":{)" + kRequired +
           R"(,"new_field":{"deep":[[[]]]},"user":{"id":"00112233-4455-6677-8899-aabbccddeeff",)"
           R"("name":"Ada","email":"a@b"}},"more":1}})",
       "user", R"({"id":"00112233-4455-6677-8899-aabbccddeeff","name":"Ada"})"},
      {"submission as an array",
       R"({"data":{"submission":["67e55044-10b1-426f-9247-bb680e5fe0c8",1,"n","failed",2,"c",)"
       R"(null,null,"boom",null,null,null,true,["00112233445566778899aabbccddeeff","Bo"]]}})",
       "error_message", R"("boom")"},
      {"whitespace around the body", " \r\n\t" + body(kMinimal) + "\n\n", "status", R"("queued")"},
  };
}

TEST(DecodeUploadResponse, DecodesMemberVariants) {
  for (const auto& c : member_cases()) {
    SCOPED_TRACE(c.name);
    auto got = decode_exact(c.body);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(member_json(*got, c.member), c.json);
  }
}

TEST(DecodeUploadResponse, RefusesWrongLengthSubmissionArrays) {
  const std::string thirteen =
      R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",1,"n","failed",2,"c",null,null,null,null,)"
      R"(null,null,null])";
  const std::string fifteen =
      R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",1,"n","failed",2,"c",null,null,null,null,)"
      R"(null,null,null,["00112233445566778899aabbccddeeff","Bo"],0])";
  auto short_form = decode_exact("{\"data\":{\"submission\":\n" + thirteen + "}}");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error(),
            "invalid length 13, expected struct SubmissionDto with 14 elements at line 2 column " +
                std::to_string(thirteen.size()));
  auto long_form = decode_exact("{\"data\":{\"submission\":\n" + fifteen + "}}");
  ASSERT_FALSE(long_form);
  EXPECT_EQ(long_form.error(),
            "trailing characters at line 2 column " + std::to_string(fifteen.size() - 1));
}

// The six texts read and write both ways. Any other text, such as "timed out" or the word
// "unknown", reads as Unknown, which writes back as "unknown".
TEST(SubmissionStatus, ReadsAndWritesTheSixTextsAndUnknown) {
  const std::pair<std::string_view, SubmissionStatus> cases[] = {
      {"queued", SubmissionStatus::Queued},       {"processing", SubmissionStatus::Processing},
      {"completed", SubmissionStatus::Completed}, {"failed", SubmissionStatus::Failed},
      {"cancelled", SubmissionStatus::Cancelled}, {"timed_out", SubmissionStatus::TimedOut},
  };
  for (const auto& [text, status] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_submission_status(text), status);
    EXPECT_EQ(to_text(status), text);
  }
  EXPECT_EQ(parse_submission_status("timed out"), SubmissionStatus::Unknown);
  EXPECT_EQ(parse_submission_status("unknown"), SubmissionStatus::Unknown);
  EXPECT_EQ(to_text(SubmissionStatus::Unknown), "unknown");
}

}  // namespace
}  // namespace wox::check::drc
