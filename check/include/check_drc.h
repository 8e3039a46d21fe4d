// check_drc: submits one GDS file to the DRC service and returns the new submission as a JSON
// value, or one message saying what failed. Resolves project, key and base URL from the
// arguments and the settings; builds and drops its own transport. Touches no Python object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call_context.h"
#include "json_value.h"
#include "result.h"
#include "settings.h"

namespace wox::check::drc {

inline constexpr std::string_view kNoProjectMessage =
    "No project identifier provided. Configure [tool.maskweaverdesk.project].identifier or pass "
    "project_slug.";
inline constexpr std::string_view kNoApiKeyMessage =
    "No API key provided. Configure your API key with `wox configure` or pass api_key.";

// Loads the settings afresh from the context's environment, then runs check_drc_with_settings.
// An empty project_slug or api_key counts as not given.
[[nodiscard]] Result<json::JsonValue, std::string> check_drc(
    const CallContext& context, std::string_view gds_path, std::string_view project_slug,
    std::string_view api_key, std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names);

// The operation on a settings record the caller supplies (consumed); trust roots and proxies
// come from the context's environment, and its interrupt check may end the upload. Fails with
// the project or key message before any file access or network set-up; otherwise with
// "failed to create DRC HTTP client: {}", "failed to create DRC runtime: {}",
// "DRC submission failed: {}" or "failed to serialize DRC submission: {}".
[[nodiscard]] Result<json::JsonValue, std::string> check_drc_with_settings(
    settings::Settings settings, const CallContext& context, std::string_view gds_path,
    std::string_view project_slug, std::string_view api_key, std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names);

}  // namespace wox::check::drc
