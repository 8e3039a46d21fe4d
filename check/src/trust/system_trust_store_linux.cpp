// The system roots on Linux: the distribution's store, searched at the places distributions
// keep it and then at OpenSSL's compiled-in default file and directory.
#include <openssl/x509.h>

#include "system_trust_store.h"
#include "trust_roots.h"

namespace wox::check {

Result<Ok, std::string> add_system_trust_roots(TrustRootsBuilder& builder) {
  return add_distribution_trust_store(builder, "", X509_get_default_cert_file(),
                                      X509_get_default_cert_dir());
}

}  // namespace wox::check
