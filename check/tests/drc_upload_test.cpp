// The GDS upload's pieces: upload names, the multipart framing, the read-ahead file stream on a
// real event loop, and check_drc against a one-shot loopback server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "check_drc.h"
#include "gds_file_stream.h"
#include "open_on_worker.h"
#include "read_json.h"
#include "upload.h"
#include "url.h"

namespace wox::check::drc {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string_view path;
  std::string_view name;
};
// Trailing slashes and "." components are passed over to find the name. A final "..", no component
// at all, or a name that is not valid UTF-8 yields upload.gds. Quotes and valid multibyte UTF-8
// pass through unchanged, since escaping is left to escape_file_name.
const NameCase kNameCases[] = {
    {"/data/tapeout/chip.gds", "chip.gds"},
    {"chip.gds", "chip.gds"},
    {"dir/chip.gds/", "chip.gds"},
    {"dir/chip.gds/.", "chip.gds"},
    {"dir//chip.gds//./", "chip.gds"},
    {"a/./b.gds", "b.gds"},
    {"dir/..", "upload.gds"},
    {"..", "upload.gds"},
    {".", "upload.gds"},
    {"./", "upload.gds"},
    {"/", "upload.gds"},
    {"//", "upload.gds"},
    {"/.", "upload.gds"},
    {"", "upload.gds"},
    {"dir/\xff\xfe.gds", "upload.gds"},
    {"dir/\xc3\xa9t\xc3\xa9.gds", "\xc3\xa9t\xc3\xa9.gds"},
    {"dir/a \"b\".gds", "a \"b\".gds"},
};

// SCOPED_TRACE tags any failure with the row's path, so a table miss names its row.
TEST(UploadName, IsTheFinalComponentOrTheFallback) {
  for (const auto& c : kNameCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(upload_name(c.path), c.name);
  }
}

struct EscapeCase {
  std::string_view name;
  std::string_view escaped;
};
// Quotes and backslashes get a leading backslash, and CR and LF become %0D and %0A, so a name
// cannot end the header line and start a new header. Tabs and UTF-8 bytes are left as they are.
const EscapeCase kEscapeCases[] = {
    {"chip.gds", "chip.gds"},
    {"a\"b", "a\\\"b"},
    {"a\\b", "a\\\\b"},
    {"a\r\nContent-Type: text/html", "a%0D%0AContent-Type: text/html"},
    {"\n", "%0A"},
    {"tab\there", "tab\there"},
    {"\xc3\xa9.gds", "\xc3\xa9.gds"},
    {"", ""},
};

TEST(EscapeFileName, EscapesQuotesAndBackslashesAndEncodesLineBreaks) {
  for (const auto& c : kEscapeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_file_name(c.name), c.escaped);
  }
}

// label names the row in traces; names is optional so that the absent case can be told apart from
// an empty list.
struct RulesCase {
  const char* label;
  std::optional<std::vector<std::string>> names;
  std::string_view json;
};

TEST(RuleNamesJson, IsACompactArrayOfStrings) {
  const RulesCase cases[] = {
      {"absent", std::nullopt, "[]"},
      {"empty", std::vector<std::string>{}, "[]"},
      {"two", std::vector<std::string>{"a", "b"}, R"(["a","b"])"},
      {"quote", std::vector<std::string>{"x\"y", "back\\slash"}, R"(["x\"y","back\\slash"])"},
      {"control", std::vector<std::string>{"a\nb"}, R"(["a\nb"])"},
      {"non-ascii", std::vector<std::string>{"\xc3\xa9"}, "[\"\xc3\xa9\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rule_names_json(c.names), c.json);
  }
}

// Two calls must differ, so the boundary cannot be a fixed text.
TEST(MakeBoundary, IsFourRandomHexNumbers) {
  auto first = make_boundary();
  auto second = make_boundary();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  // Four 16-digit groups joined by three dashes: 4 * 16 + 3 = 67 characters.
  ASSERT_EQ(first->size(), 4u * 16 + 3);
  for (std::size_t i = 0; i < first->size(); ++i) {
    SCOPED_TRACE(i);
    const char c = (*first)[i];
    // Each group takes 17 positions counting its dash, so dashes fall at 16, 33 and 50, exactly
    // where i % 17 == 16; every other position must be a lowercase hex digit.
    if (i % 17 == 16) {
      EXPECT_EQ(c, '-');
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    }
  }
}

// The parts come in a fixed order: project_slug, original_name, process, builtin_rule_names,
// custom_rules, then the file part. The file part's header ends the head, so the file's bytes can
// be streamed between head and tail.
TEST(MultipartFrame, WritesTheSixPartsInOrder) {
  // original_name carries the name raw, while the file part's filename attribute carries it
  // through escape_file_name. The empty process argument still gets its own part with an empty
  // body.
  const MultipartFrame frame = multipart_frame("B", {"proj", "we\"ird\n.gds", "", R"(["a"])"});
  EXPECT_EQ(frame.head,
            "--B\r\nContent-Disposition: form-data; name=\"project_slug\"\r\n\r\nproj\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"original_name\"\r\n\r\n"
            "we\"ird\n.gds\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"process\"\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"builtin_rule_names\"\r\n\r\n"
            "[\"a\"]\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"custom_rules\"\r\n\r\n[]\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"we\\\"ird%0A.gds\"\r\nContent-Type: application/octet-stream\r\n\r\n");
  // The tail ends the file's body with CRLF and adds the closing boundary with its trailing "--".
  EXPECT_EQ(frame.tail, "\r\n--B--\r\n");
  EXPECT_EQ(drc_endpoint("v2/upload"), "/api/drc/sdk/v2/upload");
}

// A file of a known pattern in a fresh directory, removed with it.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer; each TempDir
  // gets a directory of its own.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "drc-upload-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // remove_all takes every file written by write() along with the directory.
  ~TempDir() { fs::remove_all(path_); }
  // A copy's destructor would remove the directory while the original still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& content) const {
    fs::path file = path_ / name;
    // The temporary ofstream flushes and closes at the end of the statement, so the file is
    // complete before its path is returned. Writing the same name again overwrites the file, which
    // the stream test relies on for each size.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  fs::path path_;
};

// Example: byte 1 is 131 & 0xFF = 131, and byte 4096 is (4096 * 131 + 1) & 0xFF = 1 because 4096 *
// 131 is a multiple of 256. The i / 4096 term shifts the pattern every 4096 bytes, so a misplaced
// page shows up in the comparison.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

struct Drained {
  std::string bytes;
  std::optional<std::string> failure;
  // Grows only on BodyBytes, so it shows whether reads were gathered into the full buffer.
  std::size_t largest_read = 0;
  std::vector<std::size_t> reads;  // the size of each read that carried bytes
};

// Reads the stream to its end the way the transport does, retrying after a pause.
Drained drain(BodySource& source, std::size_t buffer_size) {
  Drained out;
  std::vector<char> buffer(buffer_size);
  // Ends only on a failure, or on a result that is neither bytes, pause nor failure, which is the
  // end of the stream.
  for (;;) {
    BodyRead got = source.read(buffer);
    if (const auto* bytes = std::get_if<BodyBytes>(&got)) {
      out.bytes.append(buffer.data(), bytes->size);
      out.largest_read = std::max(out.largest_read, bytes->size);
      out.reads.push_back(bytes->size);
    } else if (std::holds_alternative<BodyPause>(got)) {
      // A pause means no bytes are ready yet; the short sleep keeps the loop from spinning while
      // the file is read elsewhere.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (const auto* failed = std::get_if<BodyFailed>(&got)) {
      out.failure = failed->message;
      return out;
    } else {
      return out;
    }
  }
}

// Counts the process's open descriptors through /dev/fd. Whatever the iterator itself opens is the
// same in every call, so only comparisons between counts mean anything.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/dev/fd")) ++count;
  return count;
}

TEST(GdsFileStream, StreamsEveryByteThroughTheBoundedBuffer) {
  const TempDir dir;
  // Sizes cover an empty file, one byte, both sides of 4096, and over 3 MiB with an odd tail so
  // the last read comes short.
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 7};
  // Taken once, before the loop; the count must return to this value after every size.
  const std::size_t before = open_descriptors();
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = pattern_bytes(size);
    const fs::path file = dir.write("chip.gds", content);
    {
      // The inner scope destroys the stream, the descriptor and the loop before the count is
      // checked.
      auto loop = build_event_loop();
      ASSERT_TRUE(loop) << loop.error();
      auto fd = open_on_worker(*loop, file.string());
      ASSERT_TRUE(fd) << fd.error();
      GdsFileStream stream(*loop, std::move(*fd));
      const Drained got = drain(stream, std::size_t{64} * 1024);
      EXPECT_FALSE(got.failure.has_value());
      // EXPECT_TRUE on == rather than EXPECT_EQ avoids printing megabytes of bytes on a mismatch.
      EXPECT_TRUE(got.bytes == content);
      if (size > kReadAheadBytes) {
        // Reads were gathered: a body read carried far more than one file read.
        EXPECT_EQ(got.largest_read, 64u * 1024);
      }
      // Each body read, and so each chunk sent, is full; only the file's last bytes come short.
      for (std::size_t i = 0; i + 1 < got.reads.size(); ++i) {
        SCOPED_TRACE(i);
        // For 3 MiB + 7 bytes with a 64 KiB buffer: 3145728 / 65536 = 48 full reads, then one last
        // read of 7 bytes, which this loop leaves unchecked.
        EXPECT_EQ(got.reads[i], 64u * 1024);
      }
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST(GdsFileStream, DroppedMidwayClosesTheFile) {
  const TempDir dir;
  const fs::path file = dir.write("chip.gds", pattern_bytes(std::size_t{8} * 1024 * 1024));
  const std::size_t before = open_descriptors();
  {
    auto loop = build_event_loop();
    ASSERT_TRUE(loop) << loop.error();
    auto fd = open_on_worker(*loop, file.string());
    ASSERT_TRUE(fd) << fd.error();
    GdsFileStream stream(*loop, std::move(*fd));
    // One 1000-byte read starts the stream, which is then dropped with most of the 8 MiB file
    // unread; its descriptor must still be released.
    std::vector<char> buffer(1000);
    (void)stream.read(buffer);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(GdsFileStream, ReportsAReadFailure) {
#if !defined(__linux__)
  // GTEST_SKIP returns from the test body, so other systems never open /proc/self/mem.
  GTEST_SKIP() << "needs Linux's /proc/self/mem";
#endif
  auto loop = build_event_loop();
  ASSERT_TRUE(loop) << loop.error();
  // Opens fine, but reading at offset 0 (unmapped memory) fails.
  auto fd = open_on_worker(*loop, "/proc/self/mem");
  ASSERT_TRUE(fd) << fd.error();
  GdsFileStream stream(*loop, std::move(*fd));
  const Drained got = drain(stream, std::size_t{64} * 1024);
  // The failure carries a "read gds: " prefix before the system's text for EIO.
  EXPECT_EQ(got.failure, std::optional<std::string>("read gds: Input/output error"));
}

TEST(OpenOnWorker, ReportsTheSystemsDescription) {
  const TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  // Errors are the system's strerror text with no prefix. The NUL path is refused by text of its
  // own, and its length argument of 9 keeps the NUL and the bytes after it in the string.
  const Case cases[] = {
      {(dir.path() / "missing.gds").string(), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
      {dir.write("file", "x").string() + "/below.gds", "Not a directory"},
      {std::string("chip\0.gds", 9), "path contains a NUL byte"},
  };
  auto loop = build_event_loop();
  ASSERT_TRUE(loop) << loop.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto fd = open_on_worker(*loop, c.path);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error(), c.error);
  }
}

TEST(OpenOnWorker, OnALoopWithoutWorkerTheTaskIsDroppedAndReported) {
  const TempDir dir;
  // With LoopWorker::None there is no worker to run the open, so the task is dropped and reported
  // instead of waited on.
  auto loop = build_event_loop({}, LoopWorker::None);
  ASSERT_TRUE(loop) << loop.error();
  auto fd = open_on_worker(*loop, dir.write("chip.gds", "GDS").string());
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error(), "background task failed");
}

// The file is opened before the key is checked. A missing file therefore reports the open failure
// under a "network: " prefix, and only an openable file reaches "api key not configured".
TEST(DrcApi, ReportsAnUnopenableFileBeforeAMissingKey) {
  const TempDir dir;
  auto http = build_http_client(Profile::Drc, EnvironmentSnapshot());
  ASSERT_TRUE(http) << http.error();
  // Port 9 on loopback: nothing may be sent, and nothing would answer.
  const WoxApiClient client(std::make_shared<const HttpClient>(std::move(*http)),
                            "http://127.0.0.1:9", "");
  auto loop = build_event_loop();
  ASSERT_TRUE(loop) << loop.error();
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {(dir.path() / "missing.gds").string(), "network: open gds: No such file or directory"},
      {dir.write("chip.gds", "GDS").string(), "api key not configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case builds a fresh DrcApi over the same client and loop.
    auto got = DrcApi(client).upload_gds_file(*loop, c.path, "proj", std::nullopt, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(to_text(got.error()), c.error);
  }
}

// ---------------------------------------------------------------------------------------------
// check_drc against a loopback server that answers one request with a canned reply.

// Portable calls only (macOS has neither accept4 nor SOCK_CLOEXEC): descriptors are made, then
// marked close-on-exec.
int close_on_exec(int fd) {
  // The fcntl result is ignored, and a negative fd passes through unchanged, so callers still see
  // the original failure.
  if (fd >= 0) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Binds loopback with port 0 so the system picks a free port, then reads the port back. One thread
// accepts at most one connection, reads the request, sends the canned reply and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
    // The pipe lets the destructor wake a serve() that is still blocked in poll.
    if (::pipe(wake_) != 0) ADD_FAILURE() << "cannot make the wake-up pipe";
    close_on_exec(wake_[0]);
    close_on_exec(wake_[1]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // length is in/out: bind reads it, and getsockname overwrites address with the assigned port.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, after listener_ and wake_ are set, because serve() reads them.
    thread_ = std::thread([this] { serve(); });
  }
  // Wakes a server still waiting for its connection (a shutdown of the listener does not wake
  // accept on macOS).
  ~OneShotServer() {
    (void)::write(wake_[1], "x", 1);
    // Joining before closing keeps serve() from polling descriptors that are already closed.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The request as received; complete once the reply has been sent.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  // MSG_NOSIGNAL on the send keeps a client that has already closed from raising SIGPIPE in the
  // test process.
  void serve() {
    pollfd waits[] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Returns without accepting when poll fails or only the wake pipe is readable.
    if (::poll(waits, 2, -1) <= 0 || (waits[0].revents & POLLIN) == 0) return;
    const int conn = close_on_exec(::accept(listener_, nullptr, nullptr));
    if (conn < 0) return;
    char buffer[65536];
    // Reads until the final zero-length chunk of a chunked body is seen, or until the peer closes
    // or errors. The whole of request_ is searched each time, so a terminator split across two
    // recvs is still found.
    while (request_.find("\r\n0\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(conn, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    (void)::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(conn);
  }

  std::string reply_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to by the destructor
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// The reply's id is braced and uppercase; the first CheckDrc test expects it back lowercase and
// without braces.
constexpr std::string_view kSubmissionBody =
    R"({"data":{"submission":{"id":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}","sub_id":7,)"
    R"("original_name":"chip.gds","status":"queued","file_size":3,)"
    R"("created_at":"2026-01-02T03:04:05Z","user":{"id":"6ba7b8109dad11d180b400c04fd430c8",)"
    R"("name":"Ada"}}}})";

// Parses base_url into the API host and sets a key, so each test changes only the fields it needs.
// A parse failure is recorded and leaves the host at its default.
settings::Settings settings_for(const std::string& base_url) {
  settings::Settings settings;
  auto host = parse_url(base_url);
  EXPECT_TRUE(host) << host.error();
  if (host) settings.api.host = *host;
  settings.api.key = "settings-key";
  return settings;
}

TEST(CheckDrc, TakesTheProjectFromTheSettingsWhenNoneIsGiven) {
  const TempDir dir;
  const fs::path file = dir.write("chip.gds", "GDS");
  // Content-Length is the body's exact size, and Connection: close lets the server close right
  // after sending.
  OneShotServer server(
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(kSubmissionBody.size()) + "\r\nConnection: close\r\n\r\n" +
      std::string(kSubmissionBody));
  settings::Settings settings = settings_for(server.base_url());
  // The project comes only from the settings here; the request must carry it as the project_slug
  // part.
  settings.project.identifier = "from-settings";
  auto got = check_drc_with_settings(std::move(settings), CallContext{}, file.string(), "", "",
                                     std::nullopt, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  // Read only after check_drc_with_settings returns, and request() waits for serve() anyway.
  const std::string request = server.request();
  // rfind with position 0 matches only at the start, so the request line must open the request.
  EXPECT_EQ(request.rfind("POST /api/drc/sdk/v2/upload HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nx-api-key: settings-key\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("name=\"project_slug\"\r\n\r\nfrom-settings\r\n"), std::string::npos)
      << request;
  const json::JsonValue* id = got->find("id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, json::JsonValue("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
}

// The path does not exist, so reaching the file would give a different error. The project check
// comes before the key check: with neither set, the project message wins.
TEST(CheckDrc, EarlyFailuresComeBeforeAnyFileAccess) {
  struct Case {
    const char* label;
    std::string identifier;
    std::string key;
    std::string_view message;
  };
  const Case cases[] = {
      {"neither", "", "", kNoProjectMessage},
      {"no project", "", "k", kNoProjectMessage},
      {"no key", "p", "", kNoApiKeyMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Port 9 on loopback, as in the DrcApi test: nothing should be sent.
    settings::Settings settings = settings_for("http://127.0.0.1:9/");
    settings.project.identifier = c.identifier;
    settings.api.key = c.key;
    auto got = check_drc_with_settings(std::move(settings), CallContext{}, "/nonexistent/chip.gds",
                                       "", "", std::nullopt, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.message);
  }
}

}  // namespace
}  // namespace wox::check::drc
