// Trust roots found cheaply and parsed on demand (see trust_roots.h).
#include "trust_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "der_reader.h"
#include "handles.h"
#include "system_trust_store.h"
#include "utf8.h"

namespace wox::check {
namespace {

using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;
struct CloseDir {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

constexpr std::string_view kBeginLine = "-----BEGIN ";
constexpr std::string_view kEndLine = "-----END ";
constexpr std::string_view kLineTail = "-----";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class BlockKind : std::uint8_t {
  Der,         // a certificate's DER, as it is
  Pem,         // the base64 text of a certificate
  TrustedPem,  // the base64 text of a certificate followed by OpenSSL's trust settings
};

// The labels OpenSSL reads a certificate from: RFC 7468 5.1 and its older form, and the form
// OpenSSL writes for a certificate with its own trust settings (`openssl x509 -trustout`).
std::optional<BlockKind> certificate_block_kind(std::string_view label) {
  if (label == "CERTIFICATE" || label == "X509 CERTIFICATE") return BlockKind::Pem;
  if (label == "TRUSTED CERTIFICATE") return BlockKind::TrustedPem;
  return std::nullopt;
}

// A line without its line break and the spaces and control characters that end it.
std::string_view trimmed_line(std::string_view line) {
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.remove_suffix(1);
  return line;
}

struct PemLine {
  std::string_view text;  // without its line break and the spaces and controls that end it
  std::size_t next;       // where the next line starts
};

PemLine read_line(std::string_view text, std::size_t at) {
  const std::size_t end = std::min(text.find('\n', at), text.size());
  return {trimmed_line(text.substr(at, end - at)), std::min(end + 1, text.size())};
}

// The label of an encapsulation boundary line ("-----BEGIN {label}-----" with `start` being
// "-----BEGIN "), else nothing.
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view start) {
  if (line.size() < start.size() + kLineTail.size() || !line.starts_with(start) ||
      !line.ends_with(kLineTail)) {
    return std::nullopt;
  }
  return line.substr(start.size(), line.size() - start.size() - kLineTail.size());
}

struct PemBody {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Reads the lines of a block after its BEGIN line as OpenSSL's PEM reader does, so that both
// split a text into the same blocks (RFC 7468 2; RFC 1421 4.4 for the headers). A first line
// holding ":" starts headers; a blank line ends them, and a second spoils the block. A
// certificate has no headers, so a block with any is not sound. After a blank line the base64
// lines hold 64 characters; a shorter one must be the last. The first line starting with
// "-----END " closes the block and must name its label.
// Advances `at` past the line that closed or spoiled the block (to the end when none did).
bool read_pem_body(std::string_view text, std::size_t& at, std::string_view label, PemBody& body) {
  enum class Headers { Maybe, Inside, Done } headers = Headers::Maybe;
  std::size_t lines_before_blank = 0;
  bool must_end = false;
  body.begin = at;
  while (at < text.size()) {
    const std::size_t line_begin = at;
    const PemLine line = read_line(text, at);
    at = line.next;
    if (headers == Headers::Maybe && line.text.find(':') != std::string_view::npos) {
      headers = Headers::Inside;
    }
    // A blank line ends the headers; a second one spoils the block.
    if (line.text.empty()) {
      if (headers == Headers::Done) return false;
      headers = Headers::Done;
      body.begin = at;
      continue;
    }
    // The closing line: the block is sound when it had no headers and the label matches.
    if (line.text.starts_with(kEndLine)) {
      body.end = line_begin;
      const bool has_headers =
          headers == Headers::Inside || (headers == Headers::Done && lines_before_blank > 0);
      return !has_headers && boundary_label(line.text, kEndLine) == label;
    }
    // A line of text: header lines are counted; base64 lines are full but for the last.
    if (must_end) return false;
    if (headers != Headers::Done) {
      ++lines_before_blank;
    } else if (line.text.size() > 64) {
      return false;
    } else if (line.text.size() < 64) {
      must_end = true;
    }
  }
  return false;
}

// How much PEM text is split between two asks whether to go on.
constexpr std::size_t kScanStep = std::size_t{1} << 20;

// Hands the certificates of a PEM text to `visit` in order, each as its base64 text (empty for a
// block that is not sound: a certificate found that cannot be used) and its kind, until `visit`
// says stop (false). Asks `keep_going` after every kScanStep bytes and gives up (false) when it
// says no.
template <class Visit, class KeepGoing>
bool visit_pem_certificates(std::string_view text, Visit&& visit, KeepGoing&& keep_going) {
  std::size_t at = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  std::size_t next_ask = at + kScanStep;
  while (at < text.size()) {
    if (at >= next_ask) {
      if (!keep_going()) return false;
      next_ask = at + kScanStep;
    }
    const PemLine line = read_line(text, at);
    at = line.next;
    const auto label = boundary_label(line.text, kBeginLine);
    if (!label) continue;
    PemBody body;
    const bool is_sound = read_pem_body(text, at, *label, body);
    if (const auto kind = certificate_block_kind(*label)) {
      const std::string_view base64 =
          is_sound ? text.substr(body.begin, body.end - body.begin) : std::string_view();
      if (!visit(base64, *kind)) return true;
    }
  }
  return true;
}

// The same over every text kept, in order: a DER text is one certificate. Stops all at the first
// stop of `visit`.
template <class Visit, class KeepGoing>
bool visit_certificates(const std::vector<TrustRootText>& texts, Visit&& visit,
                        KeepGoing&& keep_going) {
  bool is_stopped = false;
  const auto visit_until_stopped = [&](std::string_view text, BlockKind kind) {
    is_stopped = !visit(text, kind);
    return !is_stopped;
  };
  for (const auto& text : texts) {
    if (text.is_der) {
      static_cast<void>(visit_until_stopped(text.view(), BlockKind::Der));
    } else if (!visit_pem_certificates(text.view(), visit_until_stopped, keep_going)) {
      return false;
    }
    if (is_stopped) break;
  }
  return true;
}

constexpr auto kAlwaysGoOn = [] { return true; };

TrustRootText copy_of(std::string_view bytes, bool is_der) {
  auto copy = std::make_unique_for_overwrite<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return TrustRootText{std::move(copy), bytes.size(), is_der};
}

// Whether a PEM text holds a certificate block, found by splitting it only as far as the first;
// none when `keep_going` stopped the split.
template <class KeepGoing>
std::optional<bool> holds_certificate(std::string_view text, KeepGoing&& keep_going) {
  bool is_found = false;
  const auto stop_at_first = [&](std::string_view, BlockKind) {
    is_found = true;
    return false;
  };
  if (!visit_pem_certificates(text, stop_at_first, keep_going)) return std::nullopt;
  return is_found;
}

// A path as a message shows it: invalid UTF-8 replaced, so that the message stays text.
std::string quoted_path(std::string_view path) { return "'" + decode_utf8_lossy(path) + "'"; }

std::string too_large_text(std::string_view path) {
  return "the trust-root file " + quoted_path(path) + " is larger than 64 MiB";
}

std::string too_much_in_all_text(std::string_view path) {
  return "the trust-root files hold more than 64 MiB of certificates in all (the limit is passed "
         "at " +
         quoted_path(path) + ")";
}

// What an open() or opendir() that failed with `error` says of the path.
TrustSourceRead unopened(int error, const std::string& path) {
  if (error == ENOENT) return {TrustSourceState::Missing, error, false};
  if (error == ENOTDIR) {
    // A directory asked for where a file is; or a file under a path part that is not a directory.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    return {exists ? TrustSourceState::WrongKind : TrustSourceState::Missing, error, false};
  }
  return {TrustSourceState::Unreadable, error, false};
}

// The size of the pieces a trust-root file is read in; the interrupt check is asked between them.
constexpr std::size_t kReadStep = std::size_t{1} << 20;

}  // namespace

// The certificates decoded, indexed by the loose hash of their subject, parsed when a chain
// asks for that subject. Shared by every TLS context of the client's requests.
struct TrustRoots::Index {
  struct Entry {
    std::string der;
    std::uint64_t subject_hash;
    bool parse_tried = false;
    X509Ptr cert;
  };

  explicit Index(std::vector<TrustRootText> from) : texts(std::move(from)) {}

  // The requests of one client run on one thread, but a client may be shared: every member below
  // is used with the mutex held.
  std::mutex mutex;
  std::vector<TrustRootText> texts;  // until decoded
  bool decoded = false;
  std::size_t found_count = 0;  // once decoded
  std::vector<Entry> entries;

  static std::optional<std::string> decode(std::string_view text, BlockKind kind) {
    if (kind == BlockKind::Der) return std::string(text);
    std::string der;
    if (!decode_pem_base64(text, der)) return std::nullopt;
    return der;
  }

  // The block as a root, or nothing when it cannot be one: its certificate's outline is not
  // sound, or (for a trusted certificate) the trust settings after it are not exactly one set
  // that OpenSSL reads, or they reject the certificate for TLS servers as OpenSSL's check of a
  // server chain does (X509_TRUST_SSL_SERVER: serverAuth or anyExtendedKeyUsage rejected, or a
  // list of trusted uses naming neither).
  static std::optional<Entry> entry_of(std::string der, BlockKind kind) {
    if (kind != BlockKind::TrustedPem) {
      const auto subject = usable_certificate_subject(der);
      if (!subject) return std::nullopt;
      const std::uint64_t hash = loose_name_hash(*subject);
      return Entry{std::move(der), hash, false, nullptr};
    }
    std::string_view rest = der;
    DerItem cert, settings;
    if (!read_der_item(rest, cert)) return std::nullopt;
    const auto subject = usable_certificate_subject(cert.whole);
    if (!subject) return std::nullopt;
    constexpr std::uint32_t kSequence = 0x30;  // the trust settings: one X509_CERT_AUX
    if (!rest.empty() &&
        (!read_der_item(rest, settings) || settings.tag != kSequence || !rest.empty())) {
      return std::nullopt;
    }
    const std::uint64_t hash = loose_name_hash(*subject);
    // d2i_X509_AUX: the certificate, then its trust settings (X509_CERT_AUX) when any follow.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr parsed(d2i_X509_AUX(nullptr, &p, static_cast<long>(der.size())));
    if (!parsed || p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
      return std::nullopt;
    }
    if (X509_check_trust(parsed.get(), X509_TRUST_SSL_SERVER, 0) == X509_TRUST_REJECTED) {
      return std::nullopt;
    }
    return Entry{std::move(der), hash, true, std::move(parsed)};
  }

  static std::optional<Entry> entry_of(std::string_view text, BlockKind kind) {
    auto der = decode(text, kind);
    if (!der) return std::nullopt;
    return entry_of(std::move(*der), kind);
  }

  // Splits and decodes every text, once. The index changes only when all of it is done, so a
  // failure on the way (no memory) leaves it as it was, to be tried again.
  void decode_all() {
    if (decoded) return;
    std::vector<Entry> all;
    std::size_t count = 0;
    static_cast<void>(visit_certificates(
        texts,
        [&](std::string_view text, BlockKind kind) {
          ++count;
          if (auto entry = entry_of(text, kind)) all.push_back(std::move(*entry));
          return true;
        },
        kAlwaysGoOn));
    entries = std::move(all);
    found_count = count;
    decoded = true;
    // Every certificate now lives on as DER; the texts are not needed again.
    std::vector<TrustRootText>().swap(texts);
  }

  std::size_t certificates_found() {
    std::lock_guard lock(mutex);
    decode_all();
    return found_count;
  }

  // The roots whose subject OpenSSL compares equal to `name`; owned by the index.
  std::vector<X509*> matching(const X509_NAME* name) {
    std::vector<X509*> found;
    const unsigned char* name_der = nullptr;
    std::size_t name_size = 0;
    if (X509_NAME_get0_der(name, &name_der, &name_size) != 1) return found;
    const std::uint64_t hash =
        loose_name_hash(std::string_view(reinterpret_cast<const char*>(name_der), name_size));
    std::lock_guard lock(mutex);
    decode_all();
    for (auto& entry : entries) {
      if (entry.subject_hash != hash) continue;
      if (!entry.parse_tried) {
        entry.parse_tried = true;
        const auto* p = reinterpret_cast<const unsigned char*>(entry.der.data());
        entry.cert.reset(d2i_X509(nullptr, &p, static_cast<long>(entry.der.size())));
      }
      if (entry.cert && X509_NAME_cmp(X509_get_subject_name(entry.cert.get()), name) == 0) {
        found.push_back(entry.cert.get());
      }
    }
    return found;
  }
};

namespace {

using SharedIndex = std::shared_ptr<TrustRoots::Index>;

// OpenSSL asks for the certificates of a subject; every match goes into the store (which
// ignores ones it holds already) and the first is returned, as OpenSSL's directory lookup does.
int lookup_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                      X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<SharedIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr || store == nullptr) return 0;
  const std::vector<X509*> found = (*index)->matching(name);
  if (found.empty()) return 0;
  for (X509* cert : found) {
    if (X509_STORE_add_cert(store, cert) != 1) return 0;
  }
  // The caller takes its own reference from `ret` and never releases this one: hand over a
  // pointer whose reference the store holds, not a new one.
  if (X509_OBJECT_set1_X509(ret, found.front()) != 1) return 0;
  X509_free(found.front());
  return 1;
}

void free_lookup_data(X509_LOOKUP* lookup) {
  std::unique_ptr<SharedIndex> owned(
      static_cast<SharedIndex*>(X509_LOOKUP_get_method_data(lookup)));
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

// A table of two functions, made once per process and never freed (stores may outlive any
// one client).
X509_LOOKUP_METHOD* lookup_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("wox trust roots");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, lookup_by_subject);
      X509_LOOKUP_meth_set_free(m, free_lookup_data);
    }
    return m;
  }();
  return method;
}

}  // namespace

TrustRootsBuilder::TrustRootsBuilder(InterruptCheck interrupted)
    : interrupted_(std::move(interrupted)) {}

bool TrustRootsBuilder::is_interrupted() {
  if (!interrupted_) return false;
  if (was_interrupted_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_check_ < kInterruptInterval) return false;
  last_check_ = now;
  was_interrupted_ = interrupted_();
  return was_interrupted_;
}

void TrustRootsBuilder::keep(TrustRootText text) {
  bytes_kept_ += text.size;
  texts_.push_back(std::move(text));
}

void TrustRootsBuilder::add_pem(std::string_view text) {
  if (holds_certificate(text, kAlwaysGoOn).value_or(false)) keep(copy_of(text, false));
}

void TrustRootsBuilder::add_der(std::string_view der) {
  if (sources_.empty() || sources_.back() != kSystemTrustSettings) {
    sources_.emplace_back(kSystemTrustSettings);
  }
  keep(copy_of(der, true));
}

std::size_t TrustRootsBuilder::certificates_found() const {
  std::size_t count = 0;
  static_cast<void>(visit_certificates(
      texts_,
      [&](std::string_view, BlockKind) {
        ++count;
        return true;
      },
      kAlwaysGoOn));
  return count;
}

Result<TrustSourceRead, std::string> TrustRootsBuilder::add_pem_file(const std::string& path) {
  if (is_interrupted()) return Fail{std::string(kInterrupted)};
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files read as usual.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) return unopened(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return TrustSourceRead{TrustSourceState::Unreadable, errno, false};
  }
  if (!S_ISREG(st.st_mode)) return TrustSourceRead{TrustSourceState::WrongKind, 0, false};
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxTrustRootBytes) {
    return Fail{too_large_text(path)};
  }
  // One byte more than the size, so that a file of the size it claims is read to its end
  // without the buffer growing. The buffer is not filled first: the reads fill what is kept.
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  TrustRootText text{std::make_unique_for_overwrite<char[]>(room), 0, false};
  while (true) {
    if (text.size == room) {
      // The file has grown since it was measured.
      if (room > kMaxTrustRootBytes) return Fail{too_large_text(path)};
      room = std::min(std::max(room * 2, room + 4096), kMaxTrustRootBytes + 1);
      auto larger = std::make_unique_for_overwrite<char[]>(room);
      std::memcpy(larger.get(), text.bytes.get(), text.size);
      text.bytes = std::move(larger);
    }
    const std::size_t step = std::min(room - text.size, kReadStep);
    const ssize_t n = ::read(fd.get(), text.bytes.get() + text.size, step);
    if (n < 0) {
      if (errno == EINTR) continue;
      return TrustSourceRead{TrustSourceState::Unreadable, errno, false};
    }
    if (n == 0) break;
    text.size += static_cast<std::size_t>(n);
    if (is_interrupted()) return Fail{std::string(kInterrupted)};
  }
  fd.reset();

  const auto holds = holds_certificate(text.view(), [this] { return !is_interrupted(); });
  if (!holds) return Fail{std::string(kInterrupted)};
  if (!*holds) return TrustSourceRead{TrustSourceState::Read, 0, false};
  // The text is kept whole until its certificates are needed: all of it counts.
  if (text.size > kMaxTrustRootBytes - std::min(bytes_kept_, kMaxTrustRootBytes)) {
    return Fail{too_much_in_all_text(path)};
  }
  keep(std::move(text));
  sources_.push_back(path);
  return TrustSourceRead{TrustSourceState::Read, 0, true};
}

Result<TrustSourceRead, std::string> TrustRootsBuilder::add_pem_directory(const std::string& path) {
  Dir dir(::opendir(path.c_str()));
  if (!dir) return unopened(errno, path);
  std::vector<std::string> names;
  while (true) {
    errno = 0;  // readdir says an error only through errno
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return TrustSourceRead{TrustSourceState::Unreadable, errno, false};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  dir.reset();
  std::sort(names.begin(), names.end());
  TrustSourceRead read;
  const std::size_t sources_before = sources_.size();
  for (const auto& name : names) {
    std::string file = path;
    file += '/';
    file += name;
    // What cannot be read, or is no regular file, adds nothing.
    auto added = add_pem_file(file);
    if (!added) return Fail{std::move(added).error()};
    read.has_certificates = read.has_certificates || added->has_certificates;
  }
  // The directory is the source, not each of its files.
  sources_.resize(sources_before);
  if (read.has_certificates) sources_.push_back(path);
  return read;
}

Result<std::shared_ptr<const TrustRoots>, std::string> TrustRootsBuilder::build() && {
  // One usable certificate is enough to build; the texts after it are split, and the other
  // certificates checked, when a chain needs them. Only when none is usable is everything split.
  std::size_t found = 0;
  bool is_usable = false;
  const bool is_done = visit_certificates(
      texts_,
      [&](std::string_view text, BlockKind kind) {
        ++found;
        is_usable = TrustRoots::Index::entry_of(text, kind).has_value();
        return !is_usable;
      },
      [this] { return !is_interrupted(); });
  if (!is_done) return Fail{std::string(kInterrupted)};
  if (found > 0 && !is_usable) {
    return Fail{"none of the " + std::to_string(found) +
                " certificates found in the trust roots is usable"};
  }
  return std::make_shared<const TrustRoots>(TrustRoots::Key{}, std::move(*this));
}

TrustRoots::TrustRoots(Key, TrustRootsBuilder&& from)
    : note_(std::move(from.note_)),
      sources_(std::move(from.sources_)),
      index_(std::make_shared<Index>(std::move(from.texts_))) {}

std::size_t TrustRoots::certificates_found() const { return index_->certificates_found(); }

TrustRoots::~TrustRoots() = default;

bool TrustRoots::install(void* ssl_ctx) const {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  X509_LOOKUP_METHOD* method = lookup_method();
  if (method == nullptr) return false;
  X509StorePtr store(X509_STORE_new());
  if (!store) return false;
  // Keep what the TLS library set up (purpose, flags such as partial chains), drop its roots.
  X509_STORE* old_store = SSL_CTX_get_cert_store(ctx);
  if (old_store != nullptr && X509_VERIFY_PARAM_set1(X509_STORE_get0_param(store.get()),
                                                     X509_STORE_get0_param(old_store)) != 1) {
    return false;
  }
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), method);
  if (lookup == nullptr) return false;
  auto data = std::make_unique<SharedIndex>(index_);
  if (X509_LOOKUP_set_method_data(lookup, data.get()) != 1) return false;
  static_cast<void>(data.release());  // free_lookup_data owns it now
  SSL_CTX_set_cert_store(ctx, store.release());
  return true;
}

namespace {

// The note on a failed verification for what SSL_CERT_FILE named, when it gave no certificate.
std::string file_note(const TrustSourceRead& read) {
  std::string note = "SSL_CERT_FILE names ";
  switch (read.state) {
    case TrustSourceState::Read: return note + "a file with no PEM certificate";
    case TrustSourceState::Missing: return note + "a file that does not exist";
    case TrustSourceState::Unreadable:
      return note + "a file that cannot be read (" + system_error_text(read.error) + ")";
    case TrustSourceState::WrongKind: return note + "something that is not a regular file";
  }
  return note;
}

// What one directory of SSL_CERT_DIR was, as a relative clause: "which does not exist".
std::string directory_clause(const TrustSourceRead& read) {
  switch (read.state) {
    case TrustSourceState::Read: return "which holds no PEM certificate";
    case TrustSourceState::Missing: return "which does not exist";
    case TrustSourceState::Unreadable:
      return "which cannot be read (" + system_error_text(read.error) + ")";
    case TrustSourceState::WrongKind: return "which is not a directory";
  }
  return {};
}

std::string directory_phrase(const TrustSourceRead& read) {
  switch (read.state) {
    case TrustSourceState::Read: return "a directory with no PEM certificate";
    case TrustSourceState::Missing: return "a directory that does not exist";
    case TrustSourceState::Unreadable:
      return "a directory that cannot be read (" + system_error_text(read.error) + ")";
    case TrustSourceState::WrongKind: return "something that is not a directory";
  }
  return {};
}

struct DirectoryRead {
  std::string path;
  TrustSourceRead read;
};

// The note for what SSL_CERT_DIR named, when it gave no certificate: one directory by what it
// is, several each by its path ("SSL_CERT_DIR names '/a', which does not exist, and '/b', ...").
std::string directories_note(const std::vector<DirectoryRead>& directories) {
  std::string note = "SSL_CERT_DIR names ";
  if (directories.empty()) return note + "no directory";
  if (directories.size() == 1) return note + directory_phrase(directories.front().read);
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i > 0) note += i + 1 == directories.size() ? ", and " : ", ";
    note += quoted_path(directories[i].path) + ", " + directory_clause(directories[i].read);
  }
  return note;
}

}  // namespace

Result<std::shared_ptr<const TrustRoots>, std::string> load_trust_roots(
    const EnvironmentSnapshot& environment, const InterruptCheck& interrupted) {
  const std::string_view file = environment.get("SSL_CERT_FILE").value_or("");
  const std::string_view dirs = environment.get("SSL_CERT_DIR").value_or("");
  const bool has_file = !file.empty();
  const bool has_dirs = !dirs.empty();
  TrustRootsBuilder builder(interrupted);
  if (!has_file && !has_dirs) {
    auto added = add_system_trust_roots(builder);
    if (!added) return Fail{std::move(added).error()};
    return std::move(builder).build();
  }
  std::string note;
  if (has_file) {
    auto read = builder.add_pem_file(std::string(file));
    if (!read) return Fail{std::move(read).error()};
    note = file_note(*read);
  }
  if (has_dirs) {
    std::vector<DirectoryRead> directories;
    std::string_view list = dirs;
    while (!list.empty()) {
      const std::size_t colon = std::min(list.find(':'), list.size());
      if (colon > 0) {
        std::string path(list.substr(0, colon));
        auto read = builder.add_pem_directory(path);
        if (!read) return Fail{std::move(read).error()};
        directories.push_back({std::move(path), *read});
      }
      list.remove_prefix(std::min(colon + 1, list.size()));
    }
    if (!note.empty()) note += "; ";
    note += directories_note(directories);
  }
  if (!builder.has_certificates()) builder.set_verification_note("(" + note + ")");
  return std::move(builder).build();
}

std::string with_trust_roots_note(std::string text, const TrustRoots& roots) {
  if (roots.verification_note().empty()) return text;
  text += ' ';
  text += roots.verification_note();
  return text;
}

}  // namespace wox::check
