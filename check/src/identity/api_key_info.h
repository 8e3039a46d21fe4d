// The account record that the API-key verification answers with, decoded from its JSON
// document. Decoding is a convenience for callers: a document that does not decode is still
// a successful verification.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_value.h"

namespace wox::check::identity {

enum class UserOrgRole { User, Admin };  // "user", "admin"

struct PdkInfo {
  std::optional<std::string> name;
  std::optional<std::string> import_name;
  std::optional<std::string> package_name;
};

struct ApiKeyInfo {
  std::string user_id;
  std::string user_name;
  std::string email;
  bool is_superuser = false;
  std::vector<std::string> pdks;
  std::vector<PdkInfo> pdk_infos;
  std::optional<std::string> organization_id;
  std::optional<std::string> organization_name;
  std::optional<UserOrgRole> org_role;
  std::optional<std::map<std::string, bool>> features;
};

// Absent when a required member is missing or any member has the wrong JSON type; members of
// other names are ignored, and optional members may be missing or null.
std::optional<ApiKeyInfo> decode_api_key_info(const json::JsonValue& document);

}  // namespace wox::check::identity
