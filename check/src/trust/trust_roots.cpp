// Trust roots found cheaply and parsed on demand (see trust_roots.h).
#include "trust_roots.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "der_reader.h"
#include "handles.h"
#include "pem_blocks.h"

namespace wox::check {
namespace {

using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;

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

  Index(std::vector<TrustRootText> from, TrustStoreReader reader, InterruptCheck check)
      : texts(std::move(from)), deferred(std::move(reader)), interrupted(std::move(check)) {}

  // The requests of one client run on one thread, but a client may be shared: every member below
  // is used with the mutex held.
  std::mutex mutex;
  std::vector<TrustRootText> texts;  // until decoded
  bool decoded = false;
  std::size_t found_count = 0;  // once decoded
  std::vector<Entry> entries;
  TrustStoreReader deferred;           // until the first verification
  InterruptCheck interrupted;          // for the deferred reading only
  std::optional<std::string> failure;  // the deferred reading's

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

  // Reads the store left for the first verification, once; on failure the roots stay empty and
  // the reason is kept for the verification's text.
  void read_deferred() {
    if (!deferred) return;
    const TrustStoreReader reader = std::exchange(deferred, nullptr);
    TrustRootsBuilder builder(std::exchange(interrupted, nullptr));
    auto read = reader(builder);
    if (read) read = builder.check_usable();
    if (!read) {
      failure = std::move(read).error();
      return;
    }
    texts = std::move(builder.texts_);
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
    read_deferred();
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
    read_deferred();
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

Result<Ok, std::string> TrustRootsBuilder::check_usable() {
  // One usable certificate is enough; the texts after it are split, and the other certificates
  // checked, when a chain needs them. Only when none is usable is everything split.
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
  return Ok{};
}

Result<std::shared_ptr<const TrustRoots>, std::string> TrustRootsBuilder::build() && {
  if (auto usable = check_usable(); !usable) return Fail{std::move(usable).error()};
  return std::make_shared<const TrustRoots>(TrustRoots::Key{}, std::move(*this));
}

TrustRoots::TrustRoots(Key, TrustRootsBuilder&& from)
    : note_(std::move(from.note_)),
      sources_(std::move(from.sources_)),
      index_(std::make_shared<Index>(std::move(from.texts_), std::move(from.deferred_),
                                     from.deferred_ ? std::move(from.interrupted_) : nullptr)) {}

std::optional<std::string> TrustRoots::store_failure() const {
  std::lock_guard lock(index_->mutex);
  return index_->failure;
}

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

}  // namespace wox::check
