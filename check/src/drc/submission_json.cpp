// The submission record as the JSON value Python receives, and the words of its status.
#include "records.h"
#include "uuid.h"

namespace wox::check::drc {
namespace {

using json::JsonValue;

// Maps an absent text to JSON null and a present one to a string, so optional members always
// appear, never left out.
JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

// Copies each text into a JSON array in order; an empty vector gives an empty array, not null.
JsonValue string_list(const std::vector<std::string>& texts) {
  JsonValue out = JsonValue::array();
  for (const auto& text : texts) out.push_back(JsonValue(text));
  return out;
}

// The keys here, as in every builder in this file, are set in alphabetical order.
JsonValue builtin_to_json(const BuiltinDeckSelection& selection) {
  JsonValue out = JsonValue::object();
  out.set("deck", JsonValue(selection.deck));
  out.set("process", optional_text(selection.process));
  out.set("rule_ids", string_list(selection.rule_ids));
  return out;
}

JsonValue compiled_to_json(const CompiledDeckSelection& selection) {
  JsonValue out = JsonValue::object();
  out.set("rule_ids", string_list(selection.rule_ids));
  out.set("sha256", JsonValue(selection.sha256));
  return out;
}

JsonValue manifest_to_json(const DrcRunManifest& manifest) {
  JsonValue out = JsonValue::object();
  // An absent selection is set as a default-constructed JsonValue rather than the explicit nullptr
  // that optional_text uses.
  out.set("built_in", manifest.built_in ? builtin_to_json(*manifest.built_in) : JsonValue());
  out.set("compiled", manifest.compiled ? compiled_to_json(*manifest.compiled) : JsonValue());
  out.set("format", JsonValue(manifest.format));
  out.set("format_version", JsonValue(manifest.format_version));
  return out;
}

JsonValue rules_to_json(const std::vector<RuleMeta>& rules) {
  JsonValue out = JsonValue::array();
  for (const auto& rule : rules) {
    JsonValue item = JsonValue::object();
    item.set("message", JsonValue(rule.message));
    item.set("name", JsonValue(rule.name));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// The switch names all seven enumerators; the return after it is reached only for a value outside
// them, such as one cast from a stray integer, which is written as "unknown".
std::string_view to_text(SubmissionStatus status) {
  switch (status) {
    case SubmissionStatus::Queued: return "queued";
    case SubmissionStatus::Processing: return "processing";
    case SubmissionStatus::Completed: return "completed";
    case SubmissionStatus::Failed: return "failed";
    case SubmissionStatus::Cancelled: return "cancelled";
    case SubmissionStatus::TimedOut: return "timed_out";
    case SubmissionStatus::Unknown: return "unknown";
  }
  return "unknown";
}

// Matches text against to_text of each named status, so reading and writing share one spelling.
// "Unknown" is left out of kNamed, yet the text "unknown" still yields Unknown by falling through.
// "Queued" does too, since the comparison is case-sensitive.
SubmissionStatus parse_submission_status(std::string_view text) {
  constexpr SubmissionStatus kNamed[] = {SubmissionStatus::Queued,    SubmissionStatus::Processing,
                                         SubmissionStatus::Completed, SubmissionStatus::Failed,
                                         SubmissionStatus::Cancelled, SubmissionStatus::TimedOut};
  for (const SubmissionStatus status : kNamed) {
    if (to_text(status) == text) return status;
  }
  return SubmissionStatus::Unknown;
}

Result<json::JsonValue, std::string> submission_to_json(const SubmissionDto& submission) {
  JsonValue user = JsonValue::object();
  // The user's id, like the submission's own id below, goes through format_uuid rather than being
  // stored as raw bytes.
  user.set("id", JsonValue(format_uuid(submission.user.id)));
  user.set("name", JsonValue(submission.user.name));

  // The keys run alphabetically from builtin_rules to user; the user object is built first so it
  // can be moved in last.
  JsonValue out = JsonValue::object();
  out.set("builtin_rules",
          submission.builtin_rules ? rules_to_json(*submission.builtin_rules) : JsonValue());
  out.set("created_at", JsonValue(submission.created_at));
  out.set("error_message", optional_text(submission.error_message));
  out.set("file_size", JsonValue(submission.file_size));
  out.set("finished_at", optional_text(submission.finished_at));
  out.set("id", JsonValue(format_uuid(submission.id)));
  out.set("legacy_compiled_deck", submission.legacy_compiled_deck
                                      ? JsonValue(*submission.legacy_compiled_deck)
                                      : JsonValue());
  out.set("original_name", JsonValue(submission.original_name));
  out.set("process", optional_text(submission.process));
  out.set("run_manifest",
          submission.run_manifest ? manifest_to_json(*submission.run_manifest) : JsonValue());
  out.set("started_at", optional_text(submission.started_at));
  // An Unknown status is written as "unknown", because the service's original text was dropped
  // during decoding.
  out.set("status", JsonValue(to_text(submission.status)));
  out.set("sub_id", JsonValue(submission.sub_id));
  out.set("user", std::move(user));
  return out;
}

}  // namespace wox::check::drc
