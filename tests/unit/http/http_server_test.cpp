// The accept side: which worker a connection goes to, and which failures
// to take a connection in cost only that connection.
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "http/service_log.h"
#include "platform/system.h"

namespace sitebox::http {
namespace {

TEST(PickWorker, FollowsTheProcessorWhileTheLoadsStayNear) {
  struct Case {
    std::vector<std::size_t> open;
    std::size_t cpu;
    std::size_t want;
  } cases[] = {
      {{0, 0}, 1, 1},
      {{0, 0}, 5, 1},     // more processors than workers
      {{8, 0}, 0, 0},     // within the least slack of eight
      {{9, 0}, 0, 1},     // beyond it: the least busy worker
      {{45, 30}, 0, 0},   // slack of half the least load
      {{46, 30}, 0, 1},
      {{3, 9, 1}, 1, 1},
      {{3, 10, 1}, 1, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(pickWorker(c.open, c.cpu), c.want) << c.open[0] << " " << c.cpu;

  // Every connection from one processor: spread, never all on one worker.
  std::vector<std::size_t> open(2, 0);
  for (int i = 0; i < 1000; ++i) ++open[pickWorker(open, 0)];
  EXPECT_LE(open[0], open[1] + 8 + open[1] / 2 + 1);
  EXPECT_GT(open[1], 300u);
}

TEST(IsListenerFailure, OnlyTheListeningSocketsOwnFailuresAreFinal) {
  // Scarcity and peers that give up cost one connection, never the server.
  for (const std::error_code ec : {std::error_code(asio::error::no_descriptors), std::make_error_code(std::errc::too_many_files_open_in_system),
                                   std::make_error_code(std::errc::not_enough_memory), std::error_code(asio::error::no_buffer_space),
                                   std::error_code(asio::error::connection_aborted), std::error_code(asio::error::connection_reset),
                                   std::error_code(asio::error::interrupted), std::error_code(asio::error::timed_out)})
    EXPECT_FALSE(isListenerFailure(ec)) << ec.message();
  for (const std::error_code ec : {std::error_code(asio::error::bad_descriptor), std::error_code(asio::error::not_socket),
                                   std::error_code(asio::error::invalid_argument), std::error_code(asio::error::fault)})
    EXPECT_TRUE(isListenerFailure(ec)) << ec.message();
}

// Takes in connections as a script says: each entry is the outcome of one
// call; the script ends with a failure of the listening socket.
class ScriptedListener final : public Listener {
 public:
  enum class Throw { nothing, badAlloc, systemError };
  struct Step {
    std::error_code error;
    bool listenerFailed = false;
    Throw thrown = Throw::nothing;  // thrown instead of returning `error`
  };
  explicit ScriptedListener(std::vector<Step> steps) : steps_(std::move(steps)) {}
  std::error_code takeConnection(bool& listenerFailed) override {
    const Step s = steps_.at(next_++);
    listenerFailed = s.listenerFailed;
    if (s.thrown == Throw::badAlloc) throw std::bad_alloc();
    if (s.thrown == Throw::systemError) throw std::system_error(s.error);
    return s.error;
  }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

TEST(AcceptLoop, RetriesWithGrowingDelaysUntilTheListenerItselfFails) {
  const std::error_code emfile = asio::error::no_descriptors;
  const std::error_code enomem = std::make_error_code(std::errc::not_enough_memory);
  std::vector<ScriptedListener::Step> steps;
  for (int i = 0; i < 10; ++i) steps.push_back({i % 2 ? enomem : emfile});  // 10 failures in a row
  steps.push_back({});                                                        // one connection taken
  steps.push_back({emfile});                                                  // the delay starts again
  steps.push_back({asio::error::bad_descriptor, true});
  ScriptedListener listener(steps);
  std::vector<long> slept;
  ::testing::internal::CaptureStderr();
  const std::string result = acceptLoop(listener, "127.0.0.1:8080", [&](std::chrono::milliseconds d) {
    slept.push_back(static_cast<long>(d.count()));
  });
  ServiceLog::waitUntilWritten();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slept, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000, 5}));
  EXPECT_EQ(result, "accept tcp 127.0.0.1:8080: " + platform::errorMessage(asio::error::bad_descriptor));
  EXPECT_NE(log.find(" http: Accept error: accept tcp 127.0.0.1:8080: " + platform::errorMessage(emfile) +
                     "; retrying in 5ms\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("; retrying in 640ms\n"), std::string::npos);
  EXPECT_NE(log.find(platform::errorMessage(enomem) + "; retrying in 1s\n"), std::string::npos) << log;
}

TEST(AcceptLoop, AFailureThrownWhileSettingUpAConnectionCostsThatConnectionOnly) {
  // Thrown, even with an error that would otherwise be the listener's own
  // and with the flag set: the loop logs, waits and takes the next.
  const std::error_code enomem = std::make_error_code(std::errc::not_enough_memory);
  const std::error_code emfile = asio::error::no_descriptors;
  using T = ScriptedListener::Throw;
  ScriptedListener listener({{{}, false, T::badAlloc},
                             {emfile, false, T::systemError},
                             {asio::error::bad_descriptor, true, T::systemError},
                             {},
                             {asio::error::bad_descriptor, true}});
  std::vector<long> slept;
  ::testing::internal::CaptureStderr();
  const std::string result = acceptLoop(listener, "127.0.0.1:8080", [&](std::chrono::milliseconds d) {
    slept.push_back(static_cast<long>(d.count()));
  });
  ServiceLog::waitUntilWritten();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slept, (std::vector<long>{5, 10, 20}));
  EXPECT_EQ(result, "accept tcp 127.0.0.1:8080: " + platform::errorMessage(asio::error::bad_descriptor));
  for (const std::string& line : {platform::errorMessage(enomem) + "; retrying in 5ms\n",
                                 platform::errorMessage(emfile) + "; retrying in 10ms\n",
                                 platform::errorMessage(asio::error::bad_descriptor) + "; retrying in 20ms\n"})
    EXPECT_NE(log.find(" http: Accept error: accept tcp 127.0.0.1:8080: " + line), std::string::npos) << log;
}

}  // namespace
}  // namespace sitebox::http
