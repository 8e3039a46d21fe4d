// The operating system's trusted server-certificate roots, one implementation per platform:
// system_trust_store_linux.cpp searches the places Linux distributions keep their store
// (distribution_trust_store.cpp); system_trust_store_macos.cpp reads the Security framework's
// trust settings (user, administrator and system domains, macos_trust_settings.h) and hands each
// root over as DER. check/CMakeLists.txt compiles the one for the platform.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "result.h"

namespace wox::check {

class TrustRootsBuilder;

// Whether load_trust_roots leaves the system's roots to the first certificate verification of
// a call: the macOS trust settings cost hundreds of milliseconds to read (seconds on a Mac with
// many administrator certificates), which a call that verifies no certificate never pays. The
// Linux store is a file or two, read with the client as SSL_CERT_FILE is.
#ifdef __APPLE__
inline constexpr bool kSystemRootsReadWhenVerifying = true;
#else
inline constexpr bool kSystemRootsReadWhenVerifying = false;
#endif

// Adds the system's roots to the builder. Fails only when the store cannot be read at all, or
// as the builder's reading fails (a file too large, an interrupt).
[[nodiscard]] Result<Ok, std::string> add_system_trust_roots(TrustRootsBuilder& builder);

// The bundle files of the Linux distributions, in the order they are tried.
inline constexpr std::array<std::string_view, 6> kDistributionBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/ssl/cert.pem",                                  // Alpine
};
// The hashed certificate directories, tried after every bundle, before OpenSSL's own.
inline constexpr std::array<std::string_view, 2> kDistributionDirectories = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

// The store of a Linux distribution, wherever the distribution keeps it, so that a binary built
// on one finds the store of another: the first of kDistributionBundles that holds a certificate,
// else OpenSSL's default file if it holds one, else the first of kDistributionDirectories and
// OpenSSL's default directory whose files hold one. Every path is looked up under `root` ("" for
// the file system itself). Fails as the builder's reading fails.
[[nodiscard]] Result<Ok, std::string> add_distribution_trust_store(TrustRootsBuilder& builder,
                                                                   std::string_view root,
                                                                   std::string_view openssl_file,
                                                                   std::string_view openssl_dir);

}  // namespace wox::check
