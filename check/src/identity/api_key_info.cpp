// Decoding of the account record (see api_key_info.h).
#include "api_key_info.h"

namespace wox::check::identity {
namespace {

bool read_string(const json::JsonValue& v, std::string& out) {
  if (!v.is_string()) return false;
  out = *v.as_string();
  return true;
}

// A member that may be missing or null. False only for a present value of the wrong type.
template <class T, class Read>
bool read_optional(const json::JsonValue& object, std::string_view key, std::optional<T>& out,
                   Read read) {
  // When the member is missing or null, out is left as it was (absent for a fresh record).
  const json::JsonValue* v = object.find(key);
  if (v == nullptr || v->is_null()) return true;
  // The value is read into a local first, so a wrong-typed value never reaches out.
  T value{};
  if (!read(*v, value)) return false;
  out = std::move(value);
  return true;
}

bool read_string_list(const json::JsonValue& v, std::vector<std::string>& out) {
  const json::JsonArray* items = v.as_array();
  if (items == nullptr) return false;
  out.reserve(items->size());
  for (const auto& item : *items) {
    // Each item is appended before it is read; one non-string item fails the whole list, e.g.
    // ["a", 1].
    if (!read_string(item, out.emplace_back())) return false;
  }
  return true;
}

bool read_pdk_info(const json::JsonValue& v, PdkInfo& out) {
  if (!v.is_object()) return false;
  // A PDK entry must be an object, but each of its three members may be missing or null.
  return read_optional(v, "name", out.name, read_string) &&
         read_optional(v, "import_name", out.import_name, read_string) &&
         read_optional(v, "package_name", out.package_name, read_string);
}

bool read_role(const json::JsonValue& v, UserOrgRole& out) {
  const std::string* text = v.as_string();
  if (text == nullptr) return false;
  // Only these two exact lowercase texts are roles; "Admin" or "owner" fails the role and with it
  // the whole record.
  if (*text == "user") {
    out = UserOrgRole::User;
  } else if (*text == "admin") {
    out = UserOrgRole::Admin;
  } else {
    return false;
  }
  return true;
}

bool read_features(const json::JsonValue& v, std::map<std::string, bool>& out) {
  const json::JsonObject* members = v.as_object();
  if (members == nullptr) return false;
  for (const auto& [key, value] : *members) {
    const bool* flag = value.as_bool();
    if (flag == nullptr) return false;
    // On a repeated key, emplace keeps the first value seen and ignores the later ones.
    out.emplace(key, *flag);
  }
  return true;
}

template <class Read, class T>
bool read_required(const json::JsonValue& object, std::string_view key, T& out, Read read) {
  // A missing member fails; a null one fails as well, because none of the readers accept null.
  const json::JsonValue* v = object.find(key);
  return v != nullptr && read(*v, out);
}

}  // namespace

std::optional<ApiKeyInfo> decode_api_key_info(const json::JsonValue& document) {
  if (!document.is_object()) return std::nullopt;
  ApiKeyInfo info;
  const auto read_bool = [](const json::JsonValue& v, bool& out) {
    const bool* b = v.as_bool();
    if (b == nullptr) return false;
    out = *b;
    return true;
  };
  const auto read_pdk_infos = [](const json::JsonValue& v, std::vector<PdkInfo>& out) {
    const json::JsonArray* items = v.as_array();
    if (items == nullptr) return false;
    // One entry that is not an object fails the whole list.
    for (const auto& item : *items) {
      if (!read_pdk_info(item, out.emplace_back())) return false;
    }
    return true;
  };
  // The && chain stops at the first member that fails, so later members are not read; the required
  // members come first.
  const bool decoded =
      read_required(document, "user_id", info.user_id, read_string) &&
      read_required(document, "user_name", info.user_name, read_string) &&
      read_required(document, "email", info.email, read_string) &&
      read_required(document, "is_superuser", info.is_superuser, read_bool) &&
      read_required(document, "pdks", info.pdks, read_string_list) &&
      read_required(document, "pdk_infos", info.pdk_infos, read_pdk_infos) &&
      read_optional(document, "organization_id", info.organization_id, read_string) &&
      read_optional(document, "organization_name", info.organization_name, read_string) &&
      read_optional(document, "org_role", info.org_role, read_role) &&
      read_optional(document, "features", info.features, read_features);
  // Any failure drops the partly filled record, so callers get either a complete record or none.
  if (!decoded) return std::nullopt;
  return info;
}

}  // namespace wox::check::identity
