// The system roots on Linux: the distribution's bundle at OpenSSL's default certificate file,
// or, when that holds no certificate, the files of OpenSSL's default certificate directory.
#include <openssl/x509.h>

#include "system_trust_store.h"
#include "trust_roots.h"

namespace wox::check {

Result<Ok, std::string> add_system_trust_roots(TrustRootsBuilder& builder) {
  // Both name the same store on the usual distributions; the single file is far cheaper to
  // read than hundreds of small files and their hash links.
  builder.add_pem_file(X509_get_default_cert_file());
  if (builder.certificates_found() == 0) builder.add_pem_directory(X509_get_default_cert_dir());
  return Ok{};
}

}  // namespace wox::check
