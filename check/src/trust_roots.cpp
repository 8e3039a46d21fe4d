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
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "der_reader.h"
#include "handles.h"
#include "system_trust_store.h"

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

// The labels OpenSSL reads a certificate from: RFC 7468 5.1 and its older form.
bool is_certificate_label(std::string_view label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE";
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

std::optional<std::string> read_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files read as usual.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One byte more than the size, so that a file of the size it claims is read to its end
  // without the string growing (growth would double its memory).
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  while (true) {
    if (done == text.size()) text.resize(text.size() + 4096);  // the file has grown
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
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

  std::vector<std::string> sources;
  std::vector<TrustRootsBuilder::Block> blocks;

  std::mutex mutex;  // the requests of one client run on one thread; this keeps sharing safe
  bool decoded = false;
  std::vector<Entry> entries;

  std::optional<std::string> decode(const TrustRootsBuilder::Block& block) const {
    const std::string_view text =
        std::string_view(sources[block.source]).substr(block.begin, block.end - block.begin);
    if (!block.is_pem) return std::string(text);
    std::string der;
    der.reserve(text.size() / 4 * 3);
    if (!decode_pem_base64(text, der)) return std::nullopt;
    return der;
  }

  void decode_all() {
    entries.reserve(blocks.size());
    for (const auto& block : blocks) {
      auto der = decode(block);
      if (!der) continue;
      auto subject = usable_certificate_subject(*der);
      if (!subject) continue;
      const std::uint64_t hash = loose_name_hash(*subject);
      entries.push_back(Entry{std::move(*der), hash, false, nullptr});
    }
    decoded = true;
    // Every block now lives on as DER; the PEM text is not needed again.
    std::vector<std::string>().swap(sources);
    std::vector<TrustRootsBuilder::Block>().swap(blocks);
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
    if (!decoded) decode_all();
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

void TrustRootsBuilder::add_pem(std::string text) {
  const std::size_t source = sources_.size();
  const std::string_view view = text;
  std::size_t at = view.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (at < view.size()) {
    const PemLine line = read_line(view, at);
    at = line.next;
    const auto label = boundary_label(line.text, kBeginLine);
    if (!label) continue;
    PemBody body;
    const bool is_sound = read_pem_body(view, at, *label, body);
    // A block that is not sound is a certificate found that cannot be used: an empty text.
    if (is_certificate_label(*label)) {
      blocks_.push_back(is_sound ? Block{source, body.begin, body.end, true}
                                 : Block{source, at, at, true});
    }
  }
  sources_.push_back(std::move(text));
}

void TrustRootsBuilder::add_der(std::string der) {
  blocks_.push_back(Block{sources_.size(), 0, der.size(), false});
  sources_.push_back(std::move(der));
}

void TrustRootsBuilder::add_pem_file(const std::string& path) {
  if (auto text = read_file(path)) add_pem(std::move(*text));
}

void TrustRootsBuilder::add_pem_directory(const std::string& path) {
  Dir dir(::opendir(path.c_str()));
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string file = path;
    file += '/';
    file += name;
    add_pem_file(file);  // read_file skips non-files
  }
}

Result<std::shared_ptr<const TrustRoots>, std::string> TrustRootsBuilder::build() && {
  auto roots = std::make_shared<const TrustRoots>(TrustRoots::Key{}, std::move(*this));
  if (roots->found_ == 0) return roots;
  // One usable certificate is enough to build; the others are checked when a chain needs them.
  const auto& index = *roots->index_;
  for (const auto& block : index.blocks) {
    auto der = index.decode(block);
    if (der && usable_certificate_subject(*der)) return roots;
  }
  return Fail{"none of the " + std::to_string(roots->found_) +
              " certificates found in the trust roots is usable"};
}

TrustRoots::TrustRoots(Key, TrustRootsBuilder&& from)
    : found_(from.blocks_.size()), index_(std::make_shared<Index>()) {
  index_->sources = std::move(from.sources_);
  index_->blocks = std::move(from.blocks_);
}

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

Result<std::shared_ptr<const TrustRoots>, std::string> load_trust_roots(
    const EnvironmentSnapshot& environment) {
  const std::string_view file = environment.get("SSL_CERT_FILE").value_or("");
  const std::string_view dirs = environment.get("SSL_CERT_DIR").value_or("");
  const bool has_file = !file.empty();
  const bool has_dirs = !dirs.empty();
  TrustRootsBuilder builder;
  if (!has_file && !has_dirs) {
    auto added = add_system_trust_roots(builder);
    if (!added) return Fail{std::move(added).error()};
    return std::move(builder).build();
  }
  if (has_file) builder.add_pem_file(std::string(file));
  if (has_dirs) {
    std::string_view list = dirs;
    while (!list.empty()) {
      const std::size_t colon = std::min(list.find(':'), list.size());
      if (colon > 0) builder.add_pem_directory(std::string(list.substr(0, colon)));
      list.remove_prefix(std::min(colon + 1, list.size()));
    }
  }
  return std::move(builder).build();
}

}  // namespace wox::check
