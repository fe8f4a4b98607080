// What a thread keeps of the string room given back to it: bounded in bytes,
// and nothing while its list has no room of its own, since a give-back runs
// in destructors and must not allocate.
#include "platform/buffer_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sitebox::platform {
namespace {

// Runs `f` on a thread of its own, whose pools start empty. The thread is
// then left parked rather than ended, as the service's threads are: MinGW's
// thread-exit destructors of thread_local objects (the pools) cannot be
// relied on.
template <typename F>
void onFreshThread(F f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  std::thread([done, f] {
    f();
    done->set_value();
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }).detach();
  ran.wait();
}

std::string withRoom(std::size_t room) {
  std::string s;
  s.reserve(room);
  return s;
}

TEST(SpareStrings, AThreadThatNeverTookKeepsNothing) {
  onFreshThread([] {
    std::string s = withRoom(1000);
    SpareStrings::give(s);
    EXPECT_LT(SpareStrings::take().capacity(), 1000u);
  });
}

TEST(SpareStrings, KeepsUsualRoomUpToItsBytes) {
  if (!kPoolsKeep) GTEST_SKIP() << "a sanitizer build keeps nothing";
  onFreshThread([] {
    SpareStrings::take();  // the thread's list gets its room
    struct Case {
      std::size_t room;
      bool kept;
    } cases[] = {{100, false}, {200, true}, {8192, true}, {9000, false}};
    for (const Case& c : cases) {
      std::string s = withRoom(c.room);
      const std::size_t room = s.capacity();
      SpareStrings::give(s);
      EXPECT_EQ(SpareStrings::take().capacity() == room, c.kept) << c.room;
    }

    // Far more than the thread may keep: what comes back is bounded.
    for (int i = 0; i < 2000; ++i) {
      std::string s = withRoom(1024);
      SpareStrings::give(s);
    }
    std::size_t bytes = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::string s = SpareStrings::take();
      if (s.capacity() >= 1024) bytes += s.capacity();
    }
    EXPECT_GT(bytes, kKeepBytes / 2);
    EXPECT_LE(bytes, kKeepBytes);
  });
}

// In a sanitizer build nothing is kept: room given back is freed, so a use
// after it was given back is caught.
TEST(Pools, KeepNothingInSanitizerBuilds) {
  if (kPoolsKeep) GTEST_SKIP() << "not a sanitizer build";
  onFreshThread([] {
    SpareStrings::take();
    std::string s = withRoom(1000);
    SpareStrings::give(s);
    EXPECT_LT(SpareStrings::take().capacity(), 1000u);
  });
}

}  // namespace
}  // namespace sitebox::platform
