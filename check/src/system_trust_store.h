// The operating system's trusted server-certificate roots, one implementation per platform:
// system_trust_store_linux.cpp reads the distribution's store at OpenSSL's default file and
// directory; a macOS implementation would read the Security framework's trust settings
// (user, administrator and system domains) and hand each certificate over as DER.
#pragma once

#include <string>

#include "result.h"

namespace wox::check {

class TrustRootsBuilder;

// Adds the system's roots to the builder. Fails only when the store cannot be read at all.
[[nodiscard]] Result<Ok, std::string> add_system_trust_roots(TrustRootsBuilder& builder);

}  // namespace wox::check
