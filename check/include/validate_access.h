// validate_access: the native side of the Python function of that name. Resolves the service
// and the key from the arguments and the settings, verifies the key over a transport built for
// this call, and words every failure for the user.
#pragma once

#include <string>
#include <string_view>

#include "call_context.h"
#include "json_value.h"
#include "result.h"

namespace wox::check::identity {

inline constexpr std::string_view kNoApiKeyMessage =
    "No API key provided. Please configure your API key with `wox configure` or add it to "
    "`~/.maskweaver/maskweaverdesk.toml`.";

// The account document, or the message to raise; the settings, trust roots and proxies come from
// the context's environment, and its interrupt check may end the request. pdk_name, pdk_key and
// check_pdk_access are accepted for the caller's sake and change nothing.
Result<json::JsonValue, std::string> validate_access(const CallContext& context,
                                                     std::string_view pdk_name,
                                                     std::string_view api_key,
                                                     std::string_view pdk_key,
                                                     bool check_pdk_access);

}  // namespace wox::check::identity
