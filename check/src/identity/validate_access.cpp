// validate_access (see validate_access.h).
#include "validate_access.h"

#include <memory>
#include <utility>

#include "event_loop.h"
#include "http_client.h"
#include "request.h"
#include "settings.h"
#include "url.h"
#include "verify_api_key.h"
#include "wox_api_client.h"

namespace wox::check::identity {
namespace {

std::string failure(std::string_view shown_host, std::string_view text) {
  std::string message = "Error authenticating user against '";
  message += shown_host;
  message += "': ";
  message += text;
  return message;
}

std::string status_failure(std::string_view shown_host, std::uint16_t status,
                           std::string_view response) {
  std::string message = "Error authenticating user against '";
  message += shown_host;
  message += "'. Status: ";
  message += std::to_string(status);
  message += ". Response: ";
  message += response;
  return message;
}

// The call's transport. Members die in reverse order of declaration: loop after http, so the
// loop goes first, then the client.
struct VerifyCall {
  HttpClient http;
  EventLoop loop;
};

// The client first: when it cannot be built, no loop is. Fails with the failing part's text.
Result<VerifyCall, std::string> build_call(const CallContext& context) {
  auto http = build_http_client(Profile::Identity, context.environment, context.interrupted,
                                context.observer);
  if (!http) return Fail{std::move(http).error()};
  // The request reads no file: the loop needs no worker.
  auto loop = build_event_loop(context.interrupted, LoopWorker::None, context.observer);
  if (!loop) return Fail{std::move(loop).error()};
  return VerifyCall{std::move(*http), std::move(*loop)};
}

}  // namespace

Result<json::JsonValue, std::string> validate_access(const CallContext& context,
                                                     std::string_view /*pdk_name*/,
                                                     std::string_view api_key,
                                                     std::string_view /*pdk_key*/,
                                                     bool /*check_pdk_access*/) {
  // Settings, read afresh; the host as requested, and as shown (any password masked).
  const settings::Settings loaded = settings::load_settings(context.environment);
  const std::string host = normalize_base_url(loaded.api.host.href());
  const std::string shown_host = redact_url_password(std::string_view(host));
  // The key: the argument, else the settings; nothing is built without one.
  const std::string_view key = !api_key.empty() ? api_key : std::string_view(loaded.api.key);
  if (key.empty()) return Fail{std::string(kNoApiKeyMessage)};
  auto call = build_call(context);
  if (!call) return Fail{failure(shown_host, call.error())};
  // One request to completion; the transport is dropped on return, whatever the outcome.
  auto outcome = verify_api_key(call->loop, call->http, host, key);
  // The document, or the failure in the user's words.
  if (outcome) return std::move(*outcome).raw;
  return Fail{std::visit(
      Overloaded{
          [&](const ClientError& e) { return status_failure(shown_host, e.status, e.message); },
          [&](const HttpError& e) { return status_failure(shown_host, e.status, e.message); },
          [&](const Detail& e) { return failure(shown_host, e.message); },
          [&](const Network& e) { return failure(shown_host, e.message); },
          [&](const Decode& e) { return failure(shown_host, e.message); }},
      outcome.error())};
}

}  // namespace wox::check::identity
