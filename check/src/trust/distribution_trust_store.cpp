// The search for a Linux distribution's trust store (see system_trust_store.h). Plain file work,
// built on every platform so that its tests run everywhere.
#include <string>
#include <vector>

#include "system_trust_store.h"
#include "trust_roots.h"

namespace wox::check {

Result<Ok, std::string> add_distribution_trust_store(TrustRootsBuilder& builder,
                                                     std::string_view root,
                                                     std::string_view openssl_file,
                                                     std::string_view openssl_dir) {
  struct Place {
    std::string_view path;
    bool is_directory;
  };
  // Every bundle before any directory: one file is far cheaper to read than hundreds of small
  // files and their hash links.
  std::vector<Place> places;
  places.reserve(kDistributionBundles.size() + kDistributionDirectories.size() + 2);
  for (const std::string_view bundle : kDistributionBundles) places.push_back({bundle, false});
  places.push_back({openssl_file, false});
  for (const std::string_view dir : kDistributionDirectories) places.push_back({dir, true});
  places.push_back({openssl_dir, true});
  for (const auto& place : places) {
    std::string path(root);
    path += place.path;
    auto read = place.is_directory ? builder.add_pem_directory(path) : builder.add_pem_file(path);
    if (!read) return Fail{std::move(read).error()};
    if (read->has_certificates) return Ok{};
  }
  return Ok{};
}

}  // namespace wox::check
