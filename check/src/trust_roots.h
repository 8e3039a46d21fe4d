// The certificates a server's chain may end in, loaded per client from SSL_CERT_FILE and
// SSL_CERT_DIR or from the operating system's store. Loading only finds the certificates and
// checks that one is usable; OpenSSL parses a certificate only when a chain asks for its
// subject, through a lookup installed in each TLS context. Verification itself is OpenSSL's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "environment.h"
#include "result.h"

namespace wox::check {

class TrustRoots;

// Collects certificate sources, then checks them.
class TrustRootsBuilder {
 public:
  // The text of a PEM file: every "CERTIFICATE" block in it is a certificate found.
  void add_pem(std::string text);
  // One DER-encoded certificate (a store that hands out DER, such as the macOS one).
  void add_der(std::string der);
  // A PEM file (nothing when it cannot be read), or every regular file inside a directory.
  void add_pem_file(const std::string& path);
  void add_pem_directory(const std::string& path);

  std::size_t certificates_found() const noexcept { return blocks_.size(); }

  // Fails when certificates were found but none is usable; no certificate at all is not a
  // failure here (every TLS verification then fails).
  [[nodiscard]] Result<std::shared_ptr<const TrustRoots>, std::string> build() &&;

 private:
  friend class TrustRoots;
  struct Block {
    std::size_t source;
    std::size_t begin;  // the base64 text, or the whole DER
    std::size_t end;
    bool is_pem;
  };
  std::vector<std::string> sources_;
  std::vector<Block> blocks_;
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

  std::size_t certificates_found() const noexcept { return found_; }

  // Gives an OpenSSL SSL_CTX (passed as void* so this header needs no OpenSSL) a fresh
  // certificate store whose only source is these roots; the store's verification parameters
  // are kept. False when OpenSSL fails to allocate.
  [[nodiscard]] bool install(void* ssl_ctx) const;

  struct Index;  // trust_roots.cpp: the lazily decoded certificates

 private:
  friend class TrustRootsBuilder;

  std::size_t found_;
  std::shared_ptr<Index> index_;
};

// The roots of the environment: SSL_CERT_FILE (a PEM file) and the files inside the
// directories of SSL_CERT_DIR (separated by ":") when either variable is set and not empty,
// else the operating system's store (system_trust_store.h). Unreadable files add nothing.
[[nodiscard]] Result<std::shared_ptr<const TrustRoots>, std::string> load_trust_roots(
    const EnvironmentSnapshot& environment);

}  // namespace wox::check
