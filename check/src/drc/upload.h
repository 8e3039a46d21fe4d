// The GDS upload: one multipart/form-data POST that streams the layout file from disk while it is
// sent, and the answer turned into a SubmissionDto or a WoxApiError. The file's stream is
// gds_file_stream.h's; the transfer itself (curl, chunked coding, redirects) is the transport's;
// the answer's records are records.h's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "event_loop.h"
#include "records.h"
#include "request.h"
#include "result.h"
#include "wox_api_client.h"

namespace wox::check::drc {

// The upload name when the path gives none.
inline constexpr std::string_view kFallbackUploadName = "upload.gds";

// "/api/drc/sdk/" followed by path, nothing added or removed.
std::string drc_endpoint(std::string_view path);

// The name the service is given for the file: the final component of path, or "upload.gds" when
// there is none (empty, a root, ending in "..") or it is not valid UTF-8.
std::string upload_name(std::string_view path);

// The file name as written inside the file part's filename="..." parameter: backslash and double
// quote get a backslash before them; carriage return and line feed are written as %0D and %0A,
// so no file name can end the header line. Everything else is unchanged.
std::string escape_file_name(std::string_view name);

// The rule names as a compact JSON array of strings; "[]" for none (or if writing fails).
std::string rule_names_json(std::optional<std::vector<std::string>> names);

// Four random 64-bit numbers from the cryptographic source, each as 16 lower-case hex digits,
// joined by "-". Fails with the random source's description.
[[nodiscard]] Result<std::string, std::string> make_boundary();

// The text before and after the file's bytes in the multipart body.
struct MultipartFrame {
  std::string head;  // the five text parts and the file part's header
  std::string tail;  // the closing delimiter
};
struct UploadFields {
  std::string_view project_slug;
  std::string_view upload_name;
  std::string_view process;
  std::string_view builtin_rule_names;  // JSON array text
};
// RFC 7578: project_slug, original_name, process, builtin_rule_names, custom_rules ("[]"), then
// the file part named by the upload name with the type application/octet-stream.
MultipartFrame multipart_frame(std::string_view boundary, const UploadFields& fields);

// The DRC service's side of the service client; borrows the client for one call.
class DrcApi {
 public:
  explicit DrcApi(const WoxApiClient& client) noexcept : client_(client) {}

  // Opens the file on the loop's worker, then sends it as upload_gds does. Fails with Network
  // "open gds: {}" when the file cannot be opened (before the API key is looked at), else as
  // upload_gds.
  [[nodiscard]] Result<SubmissionDto, WoxApiError> upload_gds_file(
      EventLoop& loop, std::string_view path, std::string_view project_slug,
      std::optional<std::string> process,
      std::optional<std::vector<std::string>> builtin_rule_names) const;

  // Sends one POST to {base}/api/drc/sdk/v2/upload with the six-part form, `body` streamed as
  // the file part, and decodes the answer. MissingApiKey when the key is empty (nothing sent);
  // Network for a failed transfer or body read; from_response_status for a status outside
  // 200-299; ContractDrift for a 2xx body that is not an upload response. The answer's text in
  // a message is cut to a bounded prefix, with the key masked inside it as "***" (see
  // excerpt.h): a server may echo the request it received.
  [[nodiscard]] Result<SubmissionDto, WoxApiError> upload_gds(
      EventLoop& loop, BodySource& body, std::string_view upload_name,
      std::string_view project_slug, std::optional<std::string> process,
      std::optional<std::vector<std::string>> builtin_rule_names) const;

 private:
  const WoxApiClient& client_;
};

}  // namespace wox::check::drc
