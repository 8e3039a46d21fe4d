#include "system_trust_store.h"

#include <gtest/gtest.h>

#include <utility>

#include "trust_roots.h"

namespace wox::check {
namespace {

// The machine's own store: the distribution's bundle on Linux, the Security framework's trust
// settings on macOS. Every supported system ships well over a hundred roots.
TEST(SystemTrustStore, HoldsUsableRoots) {
  TrustRootsBuilder builder;
  auto added = add_system_trust_roots(builder);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_GT(builder.certificates_found(), 50u);
  auto roots = std::move(builder).build();
  EXPECT_TRUE(roots.has_value()) << roots.error();
}

}  // namespace
}  // namespace wox::check
