// The certificates a server's chain may end in, loaded per client from SSL_CERT_FILE and
// SSL_CERT_DIR or from the operating system's store. Loading reads the files and splits them into
// certificates only as far as the first usable one; the rest is split when a chain first asks
// for an issuer, and OpenSSL parses a certificate only when a chain asks for its subject, through
// a lookup installed in each TLS context. Verification itself is OpenSSL's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call_context.h"
#include "environment.h"
#include "result.h"

namespace wox::check {

class TrustRoots;

// The largest trust-root file read, and the most text kept from all files together:
// far above any real bundle (a few hundred kilobytes), so that a file named by mistake (a disk
// image, a log) is refused instead of being read into memory on every call.
inline constexpr std::size_t kMaxTrustRootBytes = std::size_t{64} * 1024 * 1024;

// What a file or directory of trust roots turned out to be.
enum class TrustSourceState {
  Read,        // read (it may still hold no certificate)
  Missing,     // does not exist
  Unreadable,  // exists, but cannot be opened or listed; see `error`
  WrongKind,   // not a regular file (for a file), not a directory (for a directory)
};

struct TrustSourceRead {
  TrustSourceState state = TrustSourceState::Read;
  int error = 0;                  // the errno value, for Unreadable
  bool has_certificates = false;  // whether a certificate block was found in it
};

// A text kept for splitting into certificates when they are needed: a PEM file's text as it was
// read (it holds at least one certificate block), or one certificate's DER. Not a std::string, so
// that a file is read into it without its room being filled with zeros first.
struct TrustRootText {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  bool is_der = false;

  std::string_view view() const noexcept { return {bytes.get(), size}; }
};

class TrustRootsBuilder;

// Adds the certificates of a store to a builder; fails as the store's reading fails.
using TrustStoreReader = std::function<Result<Ok, std::string>(TrustRootsBuilder&)>;

// The source named for certificates handed over as DER by the operating system's store.
inline constexpr std::string_view kSystemTrustSettings = "the system's trust settings";

// Collects certificate sources, then checks them.
class TrustRootsBuilder {
 public:
  // `interrupted` is asked now and then while files are read (at most once per
  // kInterruptInterval); once it says true, reading stops and the load fails with kInterrupted.
  explicit TrustRootsBuilder(InterruptCheck interrupted = {});

  // The text of a PEM file: every "CERTIFICATE", "X509 CERTIFICATE" and "TRUSTED CERTIFICATE"
  // block in it is a certificate found. It is split only as far as its first certificate block,
  // and kept whole when it has one.
  void add_pem(std::string_view text);
  // One DER-encoded certificate (a store that hands out DER, such as the macOS one).
  void add_der(std::string_view der);
  // A PEM file, or every regular file inside a directory (in name order). A path that cannot be
  // read adds nothing and says why. Fails with a message naming the file when a file is larger
  // than kMaxTrustRootBytes or the text kept from all files would pass that size (a file with no
  // certificate block keeps nothing), and with kInterrupted when the interrupt check said so.
  [[nodiscard]] Result<TrustSourceRead, std::string> add_pem_file(const std::string& path);
  [[nodiscard]] Result<TrustSourceRead, std::string> add_pem_directory(const std::string& path);

  // A store costly to read (the macOS trust settings) is read only when a certificate is first
  // verified, with this builder's interrupt check, and not at all by a call that verifies none.
  // Its certificates are the roots' only ones then; a failure to read them, or to find a usable
  // one among those found, fails every verification, and with_trust_roots_note gives its text.
  void read_when_verifying(TrustStoreReader reader) { deferred_ = std::move(reader); }

  // Added to the text of a TLS verification that fails (see with_trust_roots_note).
  void set_verification_note(std::string note) { note_ = std::move(note); }

  // Whether any certificate was found: every text kept holds one.
  bool has_certificates() const noexcept { return !texts_.empty(); }
  // How many were found; splits every text kept.
  std::size_t certificates_found() const;
  // The bytes kept for splitting later: the texts with a certificate block, and the DER given.
  std::size_t bytes_kept() const noexcept { return bytes_kept_; }
  // Where the certificates found came from, in the order read: each file and directory (not the
  // files inside it) that held one, and kSystemTrustSettings for DER.
  const std::vector<std::string>& sources() const noexcept { return sources_; }

  // Fails when certificates were found but none is usable; no certificate at all is not a
  // failure here (every TLS verification then fails). The texts are split only until a usable
  // certificate turns up; with an interrupt check, fails with kInterrupted when it says so.
  [[nodiscard]] Result<std::shared_ptr<const TrustRoots>, std::string> build() &&;

  // True when the interrupt check said so (now or before); asks it at most once per
  // kInterruptInterval.
  bool is_interrupted();

 private:
  friend class TrustRoots;
  // Fails when certificates were found but none is usable, or with kInterrupted.
  [[nodiscard]] Result<Ok, std::string> check_usable();
  // Keeps a text that holds a certificate.
  void keep(TrustRootText text);

  InterruptCheck interrupted_;
  std::chrono::steady_clock::time_point last_check_{};
  bool was_interrupted_ = false;
  std::vector<TrustRootText> texts_;
  std::size_t bytes_kept_ = 0;
  std::vector<std::string> sources_;
  std::string note_;
  TrustStoreReader deferred_;
};

class TrustRoots {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Made only by TrustRootsBuilder::build.
  TrustRoots(Key, TrustRootsBuilder&& from);
  ~TrustRoots();
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  // How many certificates the texts hold; splits them when no chain has asked yet.
  std::size_t certificates_found() const;
  // Empty, or a parenthesised note on what SSL_CERT_FILE and SSL_CERT_DIR held when they gave
  // no certificate at all.
  const std::string& verification_note() const noexcept { return note_; }
  // Why the store left for the first verification could not be read (its text), once a
  // verification has tried; nothing otherwise.
  std::optional<std::string> store_failure() const;
  // Where the certificates came from (TrustRootsBuilder::sources).
  const std::vector<std::string>& sources() const noexcept { return sources_; }

  // Gives an OpenSSL SSL_CTX (passed as void* so this header needs no OpenSSL) a fresh
  // certificate store whose only source is these roots; the store's verification parameters
  // are kept. False when OpenSSL fails to allocate.
  [[nodiscard]] bool install(void* ssl_ctx) const;

  struct Index;  // trust_roots.cpp: the lazily split and decoded certificates

 private:
  friend class TrustRootsBuilder;

  std::string note_;
  std::vector<std::string> sources_;
  std::shared_ptr<Index> index_;
};

// The roots of the environment: SSL_CERT_FILE (a PEM file) and the files inside the
// directories of SSL_CERT_DIR (separated by ":") when either variable is set and not empty,
// else the operating system's store (system_trust_store.h; the macOS one read at the first
// verification, see read_when_verifying). Paths that cannot be read add
// nothing; when the variables give no certificate at all, the roots carry a note saying what
// they named. Fails as TrustRootsBuilder's reading and building do.
[[nodiscard]] Result<std::shared_ptr<const TrustRoots>, std::string> load_trust_roots(
    const EnvironmentSnapshot& environment, const InterruptCheck& interrupted = {});

// The text of a failed TLS verification, followed by the roots' note when they have one:
// "SSL certificate problem: ... (SSL_CERT_FILE names a file that does not exist)"; when the
// store read at the first verification failed, that failure's text instead, which says why.
std::string with_trust_roots_note(std::string text, const TrustRoots& roots);

}  // namespace wox::check
