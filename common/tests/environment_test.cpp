// EnvironmentSnapshot: a copy taken once, later changes of the live environment unseen, and
// the values a caller sets on a copy.
#include "environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace wox {
namespace {

TEST(EnvironmentSnapshot, CopiesTheLiveEnvironmentOnce) {
  ASSERT_EQ(setenv("WOX_SNAPSHOT_TEST", "before", 1), 0);
  const EnvironmentSnapshot snapshot = EnvironmentSnapshot::capture();
  ASSERT_EQ(setenv("WOX_SNAPSHOT_TEST", "after", 1), 0);
  ASSERT_EQ(setenv("WOX_SNAPSHOT_TEST_LATER", "x", 1), 0);
  EXPECT_EQ(snapshot.get("WOX_SNAPSHOT_TEST"), "before");
  EXPECT_EQ(snapshot.get("WOX_SNAPSHOT_TEST_LATER"), std::nullopt);
  unsetenv("WOX_SNAPSHOT_TEST");
  unsetenv("WOX_SNAPSHOT_TEST_LATER");
}

TEST(EnvironmentSnapshot, SetReplacesOrAdds) {
  EnvironmentSnapshot snapshot;
  EXPECT_EQ(snapshot.get("A"), std::nullopt);
  snapshot.set("A", "1");
  snapshot.set("A", "");
  snapshot.set("B=", "2");
  EXPECT_EQ(snapshot.get("A"), "");
  EXPECT_EQ(snapshot.get("B="), "2");
}

}  // namespace
}  // namespace wox
