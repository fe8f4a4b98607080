// The per-request pure work of file replies and listings: Range parsing,
// conditional evaluation, multipart framing and the listing page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "site/byte_ranges.h"
#include "site/conditional.h"
#include "site/directory_listing.h"
#include "site/request_date.h"

namespace {

using namespace sitebox::site;

void BM_ParseSingleRange(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseRangeField("bytes=100-199", 1 << 20));
}
BENCHMARK(BM_ParseSingleRange);

void BM_ParseThreeRanges(benchmark::State& state) {
  // The last element is a suffix range: the final 100 bytes of a 1048576-byte file, starting at
  // 1048476.
  for (auto _ : state) benchmark::DoNotOptimize(parseRangeField("bytes=0-99,500-599,-100", 1 << 20));
}
BENCHMARK(BM_ParseThreeRanges);

// A hostile field: thousands of tiny ranges (the reply is then the whole file).
void BM_ParseTenThousandRanges(benchmark::State& state) {
  std::string text = "bytes=";
  // Built before the timed loop: 6 + 10000 * 4 = 40006 bytes, ending in a comma and so in an empty
  // element.
  for (int i = 0; i < 10000; ++i) text += "0-0,";
  for (auto _ : state) benchmark::DoNotOptimize(parseRangeField(text, 1 << 20));
}
BENCHMARK(BM_ParseTenThousandRanges);

void BM_MultipartLength(benchmark::State& state) {
  // Each pair is a start and a length, so {500, 100} covers bytes 500 to 599.
  const std::vector<ByteRange> ranges = {{0, 100}, {500, 100}, {1000, 100}};
  for (auto _ : state) benchmark::DoNotOptimize(multipartLength(ranges, "text/plain; charset=utf-8", 1 << 20));
}
BENCHMARK(BM_MultipartLength);

void BM_MakeBoundary(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(makeBoundary());
}
BENCHMARK(BM_MakeBoundary);

void BM_NotModifiedDecision(benchmark::State& state) {
  ConditionalFields fields;
  fields.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
  for (auto _ : state) {
    // 784111777 is the header's date in Unix seconds, so the file is no newer than the client's
    // copy.
    benchmark::DoNotOptimize(evaluatePreconditions("GET", fields, {784111777, 0}));
  }
}
BENCHMARK(BM_NotModifiedDecision);

void BM_ListingPage(benchmark::State& state) {
  std::vector<EntryInfo> members;
  for (int i = 0; i < state.range(0); ++i) {
    // 7919 shares no factor with 10000 or 100000, so each number appears once, in scattered order:
    // 0, 7919, 5838 for 10000. The product is an int, which overflows once i passes 271181, so a
    // much larger Arg needs a wider type.
    members.push_back({"member " + std::to_string(i * 7919 % state.range(0)) + " & notes.txt", i % 10 == 0, {}, 0});
  }
  for (auto _ : state) {
    // Every call gets the same scattered order, whatever the last one did to its list; the copy's
    // cost is part of the timing.
    std::vector<EntryInfo> copy = members;
    benchmark::DoNotOptimize(listingPage(copy));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListingPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
