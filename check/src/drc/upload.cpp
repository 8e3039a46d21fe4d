// The GDS upload: upload name, multipart framing, and the request with its answer. The file's
// opening and streaming are open_on_worker.h's and gds_file_stream.h's.
#include "upload.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <variant>

#include "endpoints.h"
#include "excerpt.h"
#include "gds_file_stream.h"
#include "json_value.h"
#include "open_on_worker.h"
#include "upload_progress.h"
#include "utf8.h"
#include "write_json.h"

namespace wox::check::drc {
namespace {

constexpr std::string_view kFileContentType = "application/octet-stream";

void append_text_part(std::string& out, std::string_view boundary, std::string_view name,
                      std::string_view value) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"";
  out += name;
  out += "\"\r\n\r\n";
  out += value;
  out += "\r\n";
}

}  // namespace

std::string drc_endpoint(std::string_view path) {
  std::string endpoint(kDrcPathPrefix);
  endpoint += path;
  return endpoint;
}

std::string upload_name(std::string_view path) {
  // The last component, with "/" runs and "." components after the first ignored.
  std::string_view last;
  bool leading = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && (part != "." || leading)) last = part;
    if (!part.empty() || slash == 0) leading = false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "." || last == "..") return std::string(kFallbackUploadName);
  if (find_invalid_utf8(last) != std::string_view::npos) {
    return std::string(kFallbackUploadName);
  }
  return std::string(last);
}

std::string escape_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case '\\':
      case '"':
        out += '\\';
        out += c;
        break;
      // A raw line break would end the part's header line and let the name add headers.
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::string rule_names_json(std::optional<std::vector<std::string>> names) {
  json::JsonValue array = json::JsonValue::array();
  if (names) {
    for (std::string& name : *names) array.push_back(json::JsonValue(std::move(name)));
  }
  std::string text;
  if (!json::write_json(array, text)) return "[]";
  return text;
}

Result<std::string, std::string> make_boundary() {
  std::array<std::uint64_t, 4> numbers{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(numbers.data()),
                 static_cast<int>(sizeof numbers)) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return Fail{std::string("random source failed: ") + text.data()};
  }
  std::array<char, std::size_t{4} * 17> text{};
  std::snprintf(
      text.data(), text.size(), "%016llx-%016llx-%016llx-%016llx",
      static_cast<unsigned long long>(numbers[0]), static_cast<unsigned long long>(numbers[1]),
      static_cast<unsigned long long>(numbers[2]), static_cast<unsigned long long>(numbers[3]));
  return std::string(text.data());
}

MultipartFrame multipart_frame(std::string_view boundary, const UploadFields& fields) {
  MultipartFrame frame;
  std::string& head = frame.head;
  append_text_part(head, boundary, "project_slug", fields.project_slug);
  append_text_part(head, boundary, "original_name", fields.upload_name);
  append_text_part(head, boundary, "process", fields.process);
  append_text_part(head, boundary, "builtin_rule_names", fields.builtin_rule_names);
  append_text_part(head, boundary, "custom_rules", "[]");
  head += "--";
  head += boundary;
  // RFC 7578 4.2: the filename parameter of the file part's Content-Disposition.
  head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
  head += escape_file_name(fields.upload_name);
  head += "\"\r\nContent-Type: ";
  head += kFileContentType;
  head += "\r\n\r\n";
  frame.tail = "\r\n--";
  frame.tail += boundary;
  frame.tail += "--\r\n";
  return frame;
}

// ---------------------------------------------------------------------------------------------
// The request

namespace {

// The multipart body: the head, the file's bytes, the tail. Each read fills as much of the
// offered buffer as is ready.
class MultipartBody final : public BodySource {
 public:
  MultipartBody(MultipartFrame frame, BodySource& content)
      : frame_(std::move(frame)), content_(content) {}

  BodyRead read(std::span<char> out) override {
    std::size_t filled = 0;
    while (filled < out.size()) {
      if (stage_ == Stage::Content) {
        BodyRead got = content_.read(out.subspan(filled));
        if (const auto* bytes = std::get_if<BodyBytes>(&got)) {
          filled += bytes->size;
          continue;
        }
        if (std::holds_alternative<BodyEnd>(got)) {
          stage_ = Stage::Tail;
          offset_ = 0;
          continue;
        }
        if (filled > 0 && std::holds_alternative<BodyPause>(got)) break;
        return got;
      }
      const std::string* text = stage_ == Stage::Head ? &frame_.head : &frame_.tail;
      if (stage_ == Stage::Done) break;
      const std::size_t size = std::min(text->size() - offset_, out.size() - filled);
      std::memcpy(out.data() + filled, text->data() + offset_, size);
      filled += size;
      offset_ += size;
      if (offset_ == text->size()) {
        stage_ = stage_ == Stage::Head ? Stage::Content : Stage::Done;
        offset_ = 0;
      }
    }
    if (filled == 0) return BodyEnd{};
    return BodyBytes{filled};
  }

 private:
  enum class Stage { Head, Content, Tail, Done };
  MultipartFrame frame_;
  BodySource& content_;
  Stage stage_ = Stage::Head;
  std::size_t offset_ = 0;
};

}  // namespace

Result<SubmissionDto, WoxApiError> DrcApi::upload_gds_file(
    EventLoop& loop, std::string_view path, std::string_view project_slug,
    std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) const {
  const std::string name = upload_name(path);
  // Open on the worker; nothing is sent if this fails.
  auto file = open_on_worker(loop, path);
  if (!file) return Fail{WoxApiError{Network{"open gds: " + file.error()}}};
  // The size only for the upload's events: a FIFO or a device has none beforehand.
  std::optional<std::uint64_t> size;
  if (struct stat info{}; ::fstat(file->get(), &info) == 0 && S_ISREG(info.st_mode)) {
    size = static_cast<std::uint64_t>(info.st_size);
  }
  // The stream owns the file from here and closes it when the body is dropped.
  GdsFileStream stream(loop, std::move(*file));
  if (!wants_upload_events(loop.observer())) {
    return upload_gds(loop, stream, name, project_slug, std::move(process),
                      std::move(builtin_rule_names));
  }
  UploadProgress progress(*loop.observer(), stream, name, size);
  return upload_gds(loop, progress, name, project_slug, std::move(process),
                    std::move(builtin_rule_names));
}

Result<SubmissionDto, WoxApiError> DrcApi::upload_gds(
    EventLoop& loop, BodySource& body, std::string_view upload_name, std::string_view project_slug,
    std::optional<std::string> process,
    std::optional<std::vector<std::string>> builtin_rule_names) const {
  // An empty key sends nothing. upload_gds_file opens the file before it gets here, so a missing
  // file is reported before a missing key. Whether the key is a valid header value is checked
  // by run_request, before anything is sent.
  if (client_.api_key().empty()) return Fail{WoxApiError{MissingApiKey{}}};
  const std::string rules = rule_names_json(std::move(builtin_rule_names));
  auto boundary = make_boundary();
  if (!boundary) return Fail{WoxApiError{Network{boundary.error()}}};
  const std::string process_text = std::move(process).value_or(std::string());
  MultipartBody form(multipart_frame(*boundary, {project_slug, upload_name, process_text, rules}),
                     body);
  // Plain concatenation: a base URL with a path prefix keeps it.
  Request request;
  request.method = "POST";
  request.url = client_.base_url() + drc_endpoint(kDrcUploadEndpoint);
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + *boundary});
  request.api_key = client_.api_key();
  request.body = &form;
  auto response = run_request(loop, client_.http(), request);
  if (!response) return Fail{WoxApiError{Network{std::move(response.error())}}};
  // The whole body is read, whatever the status.
  if (response->body_error) return Fail{WoxApiError{Network{std::move(*response->body_error)}}};
  if (is_success_status(response->status)) {
    // The decoder may quote a value of the answer, and a server may echo the request.
    auto submission = decode_upload_response(response->body, client_.api_key());
    if (!submission) return Fail{WoxApiError{ContractDrift{std::move(submission.error())}}};
    report_submission(loop.observer(), *submission);
    return std::move(*submission);
  }
  // The raw body text, unexamined, as a message may quote it: without the key (a server may
  // echo the request) and cut to a bounded prefix.
  return Fail{
      from_response_status(response->status, quote_server_text(response->body, client_.api_key()))};
}

}  // namespace wox::check::drc
