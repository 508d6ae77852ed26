// The uid-set codec: encoding and decoding 1 000 and 100 000 uids with the
// member lists' default flags (31, the smallest coding) and with Rice alone
// (4), beside the plain words ("None", 1) of the same sets in the same run.
// Two sets: dense (gaps of 1 to 8) and sparse (gaps up to 2^20).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/module_log.h"
#include "groups/codec.h"

namespace {

using protocol::ginfo::Codec;

std::set<uint32_t> Uids(int64_t count, uint32_t maxGap) {
  std::set<uint32_t> uids;
  uint32_t x = 2463534242u;
  uint32_t uid = 10000;
  while (static_cast<int64_t>(uids.size()) < count) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uid += 1 + x % maxGap;
    uids.insert(uid);
  }
  return uids;
}

const std::set<uint32_t>& Set(int64_t count, bool sparse) {
  static const std::set<uint32_t> sets[4] = {Uids(1000, 8), Uids(100000, 8), Uids(1000, 1u << 20),
                                             Uids(100000, 1u << 20)};
  return sets[(count == 1000 ? 0 : 1) + (sparse ? 2 : 0)];
}

// Arguments: count, flags, sparse.
void BM_Encode(benchmark::State& state) {
  ModuleLog::SetSink([](int, std::string_view) {});
  const auto& uids = Set(state.range(0), state.range(2) != 0);
  const auto flags = static_cast<uint16_t>(state.range(1));
  size_t size = 0;
  for (auto _ : state) {
    std::string encoded = Codec::Encode(uids, flags);
    size = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["uids/s"] = benchmark::Counter(static_cast<double>(uids.size()), benchmark::Counter::kIsIterationInvariantRate);
  ModuleLog::SetSink(nullptr);
}

void BM_Decode(benchmark::State& state) {
  ModuleLog::SetSink([](int, std::string_view) {});
  const auto& uids = Set(state.range(0), state.range(2) != 0);
  const std::string encoded = Codec::Encode(uids, static_cast<uint16_t>(state.range(1)));
  ModuleLog::SetSink(nullptr);
  for (auto _ : state) {
    std::vector<uint32_t> out;
    Codec::Decode(encoded, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(encoded.size());
  state.counters["uids/s"] = benchmark::Counter(static_cast<double>(uids.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t sparse : {0, 1}) {
    for (int64_t count : {1000, 100000}) {
      for (int64_t flags : {31, 4, 1}) b->Args({count, flags, sparse});
    }
  }
  b->ArgNames({"uids", "flags", "sparse"});
}

BENCHMARK(BM_Encode)->Apply(Args);
BENCHMARK(BM_Decode)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
