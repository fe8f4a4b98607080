/*
 * Checks that LogThrottle lets one caller through per second and refuses a second at or before the
 * latest one allowed, in sequence and under contention.
 */
#include "http/service_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sitebox::http {
namespace {

TEST(LogThrottle, FirstCallerOfEachLaterSecondOnly) {
  LogThrottle throttle;
  // In this order, on one throttle.
  struct Case { std::int64_t second; bool allowed; } cases[] = {
      {0, true},   {0, false}, {1, true}, {1, false}, {1, false},
      {0, false},  // a second already past
      {60, true},  {61, true}, {-5, false},
  };
  // Results depend on earlier rows: -5 is refused because 61 has already passed.
  for (const auto& c : cases) EXPECT_EQ(throttle.allow(c.second), c.allowed) << c.second;
}

TEST(LogThrottle, OneLineAmongThreadsAskingInTheSameSecond) {
  LogThrottle throttle;
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) allowed += throttle.allow(42) ? 1 : 0;
    });
  }
  // All 8000 calls must finish before the count is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed.load(), 1);
}

}  // namespace
}  // namespace sitebox::http
