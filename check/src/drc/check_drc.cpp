// The native check_drc: resolution of project, key and base URL, the per-call transport, the
// upload, and the wording of every failure.
#include "check_drc.h"

#include <memory>
#include <utility>

#include "api_error.h"
#include "records.h"
#include "transport.h"
#include "upload.h"

namespace wox::check::drc {

Result<json::JsonValue, std::string> check_drc(
    const CallContext& context, std::string_view gds_path, std::string_view project_slug,
    std::string_view api_key, std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) {
  // 1. Loading the settings cannot fail.
  return check_drc_with_settings(settings::load_settings(context.environment), context, gds_path,
                                 project_slug, api_key, std::move(process),
                                 std::move(builtin_rule_names));
}

Result<json::JsonValue, std::string> check_drc_with_settings(
    settings::Settings settings, const CallContext& context, std::string_view gds_path,
    std::string_view project_slug,
    std::string_view api_key, std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) {
  // 2. The project slug, used unchanged (no trimming).
  std::string slug(project_slug.empty() ? std::string_view(settings.project.identifier)
                                        : project_slug);
  if (slug.empty()) return Fail{std::string(kNoProjectMessage)};
  // 3. The API key, used unchanged.
  std::string key(api_key.empty() ? std::string_view(settings.api.key) : api_key);
  if (key.empty()) return Fail{std::string(kNoApiKeyMessage)};
  // 4. The account service's address; the settings' drc section is not consulted.
  std::string base_url = normalize_base_url(settings.api.host.href());
  // 5.
  settings = settings::Settings();

  // 6.
  auto http = build_http_client(Profile::Drc, context.environment);
  if (!http) return Fail{"failed to create DRC HTTP client: " + http.error()};
  // 7. The client takes the only share of the HTTP client.
  auto client = std::make_unique<WoxApiClient>(std::move(*http), std::move(base_url),
                                               std::move(key));
  // 8.
  auto loop = build_event_loop(context.interrupted);
  if (!loop) return Fail{"failed to create DRC runtime: " + loop.error()};

  // 9.
  auto uploaded = DrcApi(*client).upload_gds_file(**loop, gds_path, slug, std::move(process),
                                                  std::move(builtin_rule_names));
  // 12. The loop goes first, then the client and with it the HTTP client.
  loop->reset();
  client.reset();
  // 10.
  if (!uploaded) return Fail{"DRC submission failed: " + to_text(uploaded.error())};
  // 11.
  auto value = submission_to_json(*uploaded);
  if (!value) return Fail{"failed to serialize DRC submission: " + value.error()};
  return std::move(*value);
}

}  // namespace wox::check::drc
