#include "event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "event_loop_state.h"

namespace wox::check {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kWait{400};
constexpr milliseconds kWoken{200};  // far below kWait, far above a wait that ends at once

milliseconds timed_wait(EventLoopState& state) {
  const auto started = steady_clock::now();
  EXPECT_EQ(state.wait(kWait), CURLM_OK);
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - started);
}

TEST(EventLoop, AWakeupEndsTheNextWaitAndOnlyThatOne) {
  auto loop = build_event_loop();
  ASSERT_TRUE(loop) << loop.error();
  EventLoopState& state = loop->state();
  EXPECT_GE(timed_wait(state), kWoken);  // nothing to wake it

  // Two wakeups before the wait end one wait; the next waits its time again.
  loop->link().wakeup();
  loop->link().wakeup();
  EXPECT_LT(timed_wait(state), kWoken);
  EXPECT_GE(timed_wait(state), kWoken);

  // From the worker thread.
  loop->post([link = loop->link()] { link.wakeup(); });
  EXPECT_LT(timed_wait(state), kWoken);
}

TEST(EventLoop, AWakeupAfterTheLoopIsGoneDoesNothing) {
  std::optional<LoopLink> link;
  {
    auto loop = build_event_loop();
    ASSERT_TRUE(loop) << loop.error();
    link.emplace(loop->link());
  }
  link->wakeup();
  EXPECT_TRUE(link->is_stopping());
}

}  // namespace
}  // namespace wox::check
