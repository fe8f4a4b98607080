// The acceptor's choice of worker: a connection goes to the worker of the
// processor that took it in, unless that would leave the loads far apart.
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace sitebox::http
