// The DRC service's answer to a GDS upload: the submission records, their decoding from the
// response body (read token by token, with the reader's positions in every message) and the JSON
// value handed back to Python. Sending the upload is left to upload.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"
#include "result.h"
#include "uuid.h"

namespace wox::check::drc {

enum class SubmissionStatus : std::uint8_t {
  Queued,
  Processing,
  Completed,
  Failed,
  Cancelled,
  TimedOut,
  Unknown,  // any text the service sends beside the six above; the text is not kept
};

struct UserInfo {
  Uuid id;
  std::string name;
};

struct RuleMeta {
  std::string name;
  std::string message;
};

struct BuiltinDeckSelection {
  std::string deck;
  std::optional<std::string> process;
  std::vector<std::string> rule_ids;
};

struct CompiledDeckSelection {
  std::string sha256;  // as sent, not checked
  std::vector<std::string> rule_ids;
};

struct DrcRunManifest {
  std::string format;
  std::uint32_t format_version = 0;
  std::optional<BuiltinDeckSelection> built_in;
  std::optional<CompiledDeckSelection> compiled;
};

struct SubmissionDto {
  Uuid id;
  std::int32_t sub_id = 0;
  std::string original_name;
  SubmissionStatus status = SubmissionStatus::Unknown;
  std::int32_t file_size = 0;
  std::string created_at;  // timestamps: the service's text, never parsed
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> error_message;
  std::optional<std::vector<RuleMeta>> builtin_rules;
  std::optional<std::string> process;
  std::optional<DrcRunManifest> run_manifest;
  std::optional<bool> legacy_compiled_deck;
  UserInfo user;
};

// The body's two wrappers: {"data": {"submission": {...}}}.
struct UploadResponse {
  SubmissionDto submission;
};

struct Envelope {
  UploadResponse data;
};

// The status's written text: "queued" ... "timed_out", and "unknown" for Unknown.
std::string_view to_text(SubmissionStatus status);
// The status a text names, compared byte for byte; every other text is Unknown.
SubmissionStatus parse_submission_status(std::string_view text);

// The submission at data.submission of a successful upload's body. A record may be written as an
// object or as an array of its fields in order; unknown members are skipped. Fails with one
// message ending in " at line L column C", e.g. "missing field `user` at line 1 column 80". A
// value of the answer that the message names (a string, a number) is shown with `secret` masked
// and cut to a bounded prefix, as quote_server_parts (excerpt.h) gives it.
Result<SubmissionDto, std::string> decode_upload_response(std::string_view text,
                                                          std::string_view secret = {});

// The submission as a JSON object with all of its members, absent ones as null and UUIDs in the
// 36-character lower-case form. Does not fail for any submission.
Result<json::JsonValue, std::string> submission_to_json(const SubmissionDto& submission);

}  // namespace wox::check::drc
