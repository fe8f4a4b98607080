// The browser launch's own cost, which the user waits for before the server
// binds: the PATH search (real environment and file system), the same search
// over a PATH of thousands of pieces, and starting a detached program.
#include <benchmark/benchmark.h>

#include <string>

#include "launcher/program_search.h"
#include "platform/launch.h"

namespace {

using namespace sitebox;

// The system's file system, with PATH replaced.
class LongPathHost final : public launcher::SearchHost {
 public:
  explicit LongPathHost(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> variable(const std::string& name) const override {
    if (name == "PATH" || name == "path") return path_;
    return launcher::systemSearchHost().variable(name);
  }
  std::error_code status(const std::string& path, platform::FileStatus& out) const override {
    return launcher::systemSearchHost().status(path, out);
  }
  std::error_code identity(const std::string& path, platform::FileIdentity& out) const override {
    return launcher::systemSearchHost().identity(path, out);
  }

 private:
  std::string path_;
};

const launcher::PathStyle kStyle = launcher::nativePathStyle();

void BM_SearchOpenerOnThisPath(benchmark::State& state) {
  const std::string program = platform::urlOpener().program;
  for (auto _ : state) {
    benchmark::DoNotOptimize(launcher::searchProgram(program, kStyle, launcher::systemSearchHost()));
  }
}
BENCHMARK(BM_SearchOpenerOnThisPath)->Unit(benchmark::kMicrosecond);

// Thousands of absolute folders that do not exist, then the real PATH.
void BM_SearchOpenerOnHugePath(benchmark::State& state) {
  const char sep = kStyle == launcher::PathStyle::windows ? ';' : ':';
  std::string path;
  for (int i = 0; i < state.range(0); ++i) path += "/no/such/folder/" + std::to_string(i) + sep;
  path += launcher::systemSearchHost().variable("PATH").value_or("");
  const LongPathHost host(path);
  const std::string program = platform::urlOpener().program;
  for (auto _ : state) benchmark::DoNotOptimize(launcher::searchProgram(program, kStyle, host));
}
BENCHMARK(BM_SearchOpenerOnHugePath)->Arg(5000)->Unit(benchmark::kMillisecond);

// Creation of a detached child with null standard handles; "true" stands in
// for the opener so that no browser opens.
void BM_SpawnDetached(benchmark::State& state) {
  const launcher::SearchResult found = launcher::searchProgram("true", kStyle, launcher::systemSearchHost());
  if (found.error != launcher::SearchError::none) {
    state.SkipWithError("no 'true' program on PATH");
    return;
  }
  platform::SpawnRequest request{found.path, {"true"}, "true", std::nullopt};
  for (auto _ : state) {
    if (platform::spawnDetached(request)) state.SkipWithError("spawn failed");
  }
}
BENCHMARK(BM_SpawnDetached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
