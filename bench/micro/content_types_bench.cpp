// Extension lookups and sniffing, with every allocation counted: ASCII
// lookups must not allocate (the "allocs" counter stays 0), so a file reply
// pays only a hash and a compare for its content type.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "site/content_types.h"
#include "site/sniff.h"

namespace {
// Counts calls from the whole program, the benchmark library's included, so only the difference
// between two readings means anything. Atomic because any thread may allocate.
std::atomic<long long> allocations{0};
}  // namespace

// Replaces the global operator new; the default array and nothrow forms forward here and are
// counted too. A zero size asks malloc for one byte, since malloc(0) may return null, which here
// would be thrown as bad_alloc.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both delete forms must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using sitebox::site::lookupExtensionType;
using sitebox::site::sniffContentType;

void lookupLoop(benchmark::State& state, std::string_view extension, bool mustNotAllocate = true) {
  lookupExtensionType(".html");  // the table is built by the first lookup, outside the timing
  const long long before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(lookupExtensionType(extension));
  const long long count = allocations.load() - before;
  // Shown per iteration: 500 allocations over 1000 iterations read 0.5. The check below uses the
  // raw count, so even one allocation in a whole run fails it.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
  if (mustNotAllocate && count != 0) state.SkipWithError("an ASCII lookup allocated");
}

void BM_LookupExact(benchmark::State& state) { lookupLoop(state, ".html"); }
void BM_LookupLowerCase(benchmark::State& state) { lookupLoop(state, ".HTML"); }
void BM_LookupMiss(benchmark::State& state) { lookupLoop(state, ".Unknown"); }
void BM_LookupLongMiss(benchmark::State& state) { lookupLoop(state, ".a-very-long-extension-that-is-longer-than-any-key"); }
// A non-ASCII extension may allocate, so its count is reported without failing the run.
void BM_LookupUnicode(benchmark::State& state) { lookupLoop(state, ".ÄBC", false); }
BENCHMARK(BM_LookupExact);
BENCHMARK(BM_LookupLowerCase);
BENCHMARK(BM_LookupMiss);
BENCHMARK(BM_LookupLongMiss);
BENCHMARK(BM_LookupUnicode);

void sniffLoop(benchmark::State& state, const std::string& data) {
  for (auto _ : state) benchmark::DoNotOptimize(sniffContentType(data));
  // Throughput counts at most 512 bytes per call: the 4096-byte text is credited with 512.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(std::min<std::size_t>(data.size(), 512)));
}

void BM_SniffHtml(benchmark::State& state) { sniffLoop(state, "<!DOCTYPE html>\n<html><head></head></html>"); }
void BM_SniffText512(benchmark::State& state) { sniffLoop(state, std::string(4096, 'x')); }
// An 8-byte signature plus 504 filler bytes makes exactly 512.
void BM_SniffPng(benchmark::State& state) { sniffLoop(state, std::string("\x89PNG\r\n\x1A\n", 8) + std::string(504, '\x01')); }
BENCHMARK(BM_SniffHtml);
BENCHMARK(BM_SniffText512);
BENCHMARK(BM_SniffPng);

}  // namespace

BENCHMARK_MAIN();
