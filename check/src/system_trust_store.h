// The operating system's trusted server-certificate roots, one implementation per platform:
// system_trust_store_linux.cpp reads the distribution's store at OpenSSL's default file and
// directory; system_trust_store_macos.cpp reads the Security framework's trust settings (user,
// administrator and system domains, macos_trust_settings.h) and hands each root over as DER.
// check/CMakeLists.txt compiles the one for the platform.
#pragma once

#include <string>

#include "result.h"

namespace wox::check {

class TrustRootsBuilder;

// Adds the system's roots to the builder. Fails only when the store cannot be read at all.
[[nodiscard]] Result<Ok, std::string> add_system_trust_roots(TrustRootsBuilder& builder);

}  // namespace wox::check
