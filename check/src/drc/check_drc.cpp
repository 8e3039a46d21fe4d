// The native check_drc: resolution of project, key and base URL, the per-call transport, the
// upload, and the wording of every failure.
#include "check_drc.h"

#include <memory>
#include <utility>

#include "api_error.h"
#include "event_loop.h"
#include "http_client.h"
#include "records.h"
#include "upload.h"
#include "wox_api_client.h"

namespace wox::check::drc {
namespace {

// The call's transport. Members die in reverse order of declaration: loop after client, so the
// loop goes first, then the client and with it the only share of the HTTP client.
struct UploadCall {
  WoxApiClient client;
  EventLoop loop;
};

// The client first: when it cannot be built, no loop is. Fails with the message for the user.
Result<UploadCall, std::string> build_call(const CallContext& context, std::string_view base_url,
                                           std::string api_key) {
  auto http =
      build_http_client(Profile::Drc, context.environment, context.interrupted, context.observer);
  if (!http) return Fail{"failed to create DRC HTTP client: " + http.error()};
  auto loop = build_event_loop(context.interrupted, LoopWorker::Started, context.observer);
  if (!loop) return Fail{"failed to create DRC runtime: " + loop.error()};
  return UploadCall{WoxApiClient(std::make_shared<const HttpClient>(std::move(*http)), base_url,
                                 std::move(api_key)),
                    std::move(*loop)};
}

}  // namespace

Result<json::JsonValue, std::string> check_drc(
    const CallContext& context, std::string_view gds_path, std::string_view project_slug,
    std::string_view api_key, std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) {
  return check_drc_with_settings(settings::load_settings(context.environment), context, gds_path,
                                 project_slug, api_key, std::move(process),
                                 std::move(builtin_rule_names));
}

Result<json::JsonValue, std::string> check_drc_with_settings(
    settings::Settings settings, const CallContext& context, std::string_view gds_path,
    std::string_view project_slug, std::string_view api_key, std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) {
  // The project slug and the key, each used unchanged (no trimming).
  std::string slug(project_slug.empty() ? std::string_view(settings.project.identifier)
                                        : project_slug);
  if (slug.empty()) return Fail{std::string(kNoProjectMessage)};
  std::string key(api_key.empty() ? std::string_view(settings.api.key) : api_key);
  if (key.empty()) return Fail{std::string(kNoApiKeyMessage)};
  // The account service's address (WoxApiClient drops its trailing slashes); the settings' drc
  // section is not consulted.
  const std::string base_url = settings.api.host.href();
  settings = settings::Settings();  // nothing else of it is needed; the key is copied out

  auto call = build_call(context, base_url, std::move(key));
  if (!call) return Fail{std::move(call).error()};
  // The transport is dropped on return, whatever the outcome.
  auto uploaded = DrcApi(call->client)
                      .upload_gds_file(call->loop, gds_path, slug, std::move(process),
                                       std::move(builtin_rule_names));
  if (!uploaded) return Fail{"DRC submission failed: " + to_text(uploaded.error())};
  auto value = submission_to_json(*uploaded);
  if (!value) return Fail{"failed to serialize DRC submission: " + value.error()};
  return std::move(*value);
}

}  // namespace wox::check::drc
