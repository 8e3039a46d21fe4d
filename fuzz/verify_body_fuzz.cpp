// Fuzz target for the reading of the account service's answers: the message of an error body
// (extract_message_or_detail) and the sorting of a successful verification body (one JSON
// document; a "detail" member makes it a failure; otherwise the document, with its account
// record when it decodes). Properties, against a plain statement of both rules over the
// document as the JSON reader gives it; a body that is not JSON fails with the reader's message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "api_error.h"
#include "fuzz_support.h"
#include "read_json.h"
#include "verify_api_key.h"
#include "write_json.h"

namespace {

using wox::fuzz::require;
using wox::json::JsonValue;
namespace identity = wox::check::identity;

// The expected text is the whole body unless the body reads as JSON and has a string "message" or
// "detail". "message" is tried first, so it wins when both are strings. A "message" that is not a
// string falls through to "detail": {"message":1,"detail":"x"} expects "x".
void check_error_message(std::string_view body, const wox::Result<JsonValue, std::string>& doc) {
  std::string expected(body);
  if (doc) {
    for (std::string_view key : {"message", "detail"}) {
      const JsonValue* member = doc->find(key);
      if (member != nullptr && member->is_string()) {
        expected = *member->as_string();
        break;
      }
    }
  }
  require(wox::check::extract_message_or_detail(body) == expected);
}

// An optional field passes when it is absent, null or a string.
bool is_optional_string(const JsonValue* v) {
  return v == nullptr || v->is_null() || v->is_string();
}
// A list is required. An empty array passes; any non-string element fails it.
bool is_string_list(const JsonValue* v) {
  if (v == nullptr || !v->is_array()) return false;
  for (const auto& e : *v->as_array()) {
    if (!e.is_string()) return false;
  }
  return true;
}

// Whether the document is an account record: the plain statement of its decoding rules.
bool is_account_record(const JsonValue& doc) {
  // The three identity fields must be present strings; a null here fails, unlike the optional
  // fields below.
  if (!doc.is_object()) return false;
  for (const char* key : {"user_id", "user_name", "email"}) {
    const JsonValue* v = doc.find(key);
    if (v == nullptr || !v->is_string()) return false;
  }
  const JsonValue* superuser = doc.find("is_superuser");
  // "is_superuser" must be a present bool, and "pdks" a present array of strings.
  if (superuser == nullptr || !superuser->is_bool() || !is_string_list(doc.find("pdks"))) {
    return false;
  }
  // "pdk_infos" is required. Each element must be an object whose three name fields are each
  // absent, null or a string.
  const JsonValue* infos = doc.find("pdk_infos");
  if (infos == nullptr || !infos->is_array()) return false;
  for (const auto& info : *infos->as_array()) {
    if (!info.is_object()) return false;
    for (const char* key : {"name", "import_name", "package_name"}) {
      if (!is_optional_string(info.find(key))) return false;
    }
  }
  if (!is_optional_string(doc.find("organization_id")) ||
      !is_optional_string(doc.find("organization_name"))) {
    return false;
  }
  // An absent or null role passes. Otherwise only the exact strings "user" and "admin" pass; any
  // other string, or a value that is not a string, fails.
  if (const JsonValue* role = doc.find("org_role"); role != nullptr && !role->is_null()) {
    const std::string* text = role->as_string();
    if (text == nullptr || (*text != "user" && *text != "admin")) return false;
  }
  // Absent or null features pass. Otherwise it must be an object whose every member is a bool; an
  // empty object passes.
  if (const JsonValue* features = doc.find("features");
      features != nullptr && !features->is_null()) {
    if (!features->is_object()) return false;
    for (const auto& [name, on] : *features->as_object()) {
      if (!on.is_bool()) return false;
    }
  }
  return true;
}

// Absent and null both map to the same marker, so they can be compared with an optional field read
// through value_or("<absent>").
std::string optional_text(const JsonValue* v) {
  return v == nullptr || v->is_null() ? std::string("<absent>") : *v->as_string();
}

// The decoded record holds the document's values.
void check_account_record(const identity::ApiKeyInfo& info, const JsonValue& doc) {
  // This is called only after is_account_record holds, so each find and dereference here reaches a
  // present value of the checked type.
  require(info.user_id == *doc.find("user_id")->as_string());
  require(info.user_name == *doc.find("user_name")->as_string());
  require(info.email == *doc.find("email")->as_string());
  require(info.is_superuser == *doc.find("is_superuser")->as_bool());
  const auto& pdks = *doc.find("pdks")->as_array();
  require(info.pdks.size() == pdks.size());
  for (std::size_t i = 0; i < pdks.size(); ++i) require(info.pdks[i] == *pdks[i].as_string());
  const auto& infos = *doc.find("pdk_infos")->as_array();
  require(info.pdk_infos.size() == infos.size());
  for (std::size_t i = 0; i < infos.size(); ++i) {
    require(info.pdk_infos[i].name.value_or("<absent>") == optional_text(infos[i].find("name")));
    require(info.pdk_infos[i].import_name.value_or("<absent>") ==
            optional_text(infos[i].find("import_name")));
    require(info.pdk_infos[i].package_name.value_or("<absent>") ==
            optional_text(infos[i].find("package_name")));
  }
  require(info.organization_id.value_or("<absent>") == optional_text(doc.find("organization_id")));
  require(info.organization_name.value_or("<absent>") ==
          optional_text(doc.find("organization_name")));
  const JsonValue* role = doc.find("org_role");
  const std::string role_text = optional_text(role);
  // An empty role must come from an absent or null member. Admin must come from "admin", and any
  // other role from "user".
  require(!info.org_role
              ? role_text == "<absent>"
              : role_text == (*info.org_role == identity::UserOrgRole::Admin ? "admin" : "user"));
  const JsonValue* features = doc.find("features");
  // Features are present exactly when the member is present and not null. Equal sizes, together
  // with each name being found with its bool, leave no extra entries.
  require(info.features.has_value() == (features != nullptr && !features->is_null()));
  if (info.features) {
    const auto& members = *features->as_object();
    require(info.features->size() == members.size());
    for (const auto& [name, on] : members) {
      const auto found = info.features->find(name);
      require(found != info.features->end() && found->second == *on.as_bool());
    }
  }
}

// The body is sorted into three cases: an unreadable body, a body with "detail", and anything
// else.
void check_success_body(std::string_view body, const wox::Result<JsonValue, std::string>& doc) {
  auto sorted = identity::sort_verification_body(body);
  if (!doc) {
    // A body the reader refuses must give a Decode error carrying the reader's exact message, and
    // that message ends with a position.
    require(!sorted && std::holds_alternative<identity::Decode>(sorted.error()));
    require(std::get<identity::Decode>(sorted.error()).message == doc.error());
    require(wox::fuzz::ends_with_position(doc.error()));
    return;
  }
  // A "detail" member of any type makes the body a failure. A string is taken as it is; any other
  // value is expected as its written JSON text.
  if (const JsonValue* detail = doc->find("detail")) {
    require(!sorted && std::holds_alternative<identity::Detail>(sorted.error()));
    std::string expected;
    if (const std::string* text = detail->as_string()) {
      expected = *text;
    } else {
      require(wox::json::write_json(*detail, expected).has_value());
    }
    require(std::get<identity::Detail>(sorted.error()).message == expected);
    return;
  }
  // Otherwise the raw document is kept, and the record is present exactly when the record rules
  // hold.
  require(sorted.has_value() && sorted->raw == *doc);
  require(sorted->info.has_value() == is_account_record(*doc));
  if (sorted->info) check_account_record(*sorted->info, *doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wox::fuzz::ExactCopy copy(data, size);
  const std::string_view body = copy.view();
  // The body is read once, and both checks compare against that same reading.
  const auto document = wox::json::read_json(body);
  check_error_message(body, document);
  check_success_body(body, document);
  return 0;
}
