// A 20 000-member folder list, plain (uid vector with roles) and packed (the
// uid-set codec), through the dispatcher into an empty group store, beside
// unmarshalling the same bytes alone, alternately in the same run
// (bench/compare.h): what the handler and the store add on top of reading the
// packet.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/compare.h"
#include "bench/keep_heap.h"
#include "engine/module_log.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "groups/ginfo.h"
#include "groups/ginfo_list_packets.h"

namespace {

using namespace protocol;
using namespace protocol::ginfo;

constexpr uint32_t kGid = 7;
constexpr uint32_t kFid = 12;
constexpr uint32_t kMembers = 20000;

const bench::HeapKeeper kHeapKeeper;

// Uids with gaps of 1 to 8, as the members of a busy folder.
UidSet Members() {
  UidSet uids;
  uint32_t x = 2463534242u;
  uint32_t uid = 100000;
  while (uids.size() < kMembers) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uid += 1 + x % 8;
    uids.insert(uid);
  }
  return uids;
}

std::string Wire(uint32_t uri, const sox::Marshallable& body) {
  const std::string bytes = sox::PacketToString(body);
  std::string wire(10, '\0');
  const uint32_t length = static_cast<uint32_t>(bytes.size() + 10);
  const uint16_t res = 200;
  wire.replace(0, 4, reinterpret_cast<const char*>(&length), 4);
  wire.replace(4, 4, reinterpret_cast<const char*>(&uri), 4);
  wire.replace(8, 2, reinterpret_cast<const char*>(&res), 2);
  return wire + bytes;
}

const std::string& PlainWire() {
  static const std::string wire = [] {
    PCS_GrpFolderMemberList list;
    list.gid = kGid;
    const UidSet uids = Members();
    list.members[kFid].uids.assign(uids.begin(), uids.end());
    list.roles[kFid][*uids.begin()] = 2;
    return Wire(PCS_GrpFolderMemberList::uri, list);
  }();
  return wire;
}

const std::string& PackedWire() {
  static const std::string wire = [] {
    PCS_ZipGrpFolderMemberList list;
    list.gid = kGid;
    list.members[kFid].uids = Members();
    return Wire(PCS_ZipGrpFolderMemberList::uri, list);
  }();
  return wire;
}

void Silence() { ModuleLog::SetSink([](int, std::string_view) {}); }

bool Unmarshal(bool packed, std::string_view body) {
  if (packed) {
    PCS_ZipGrpFolderMemberList list;
    return sox::StringToPacket(body, list) && list.members[kFid].decoded.size() == kMembers;
  }
  PCS_GrpFolderMemberList list;
  return sox::StringToPacket(body, list) && list.members[kFid].uids.size() == kMembers;
}

// Argument: 1 for the packed form. Each iteration fills a new store.
void BM_DispatchIntoStore(benchmark::State& state) {
  Silence();
  const bool packed = state.range(0) != 0;
  const std::string& wire = packed ? PackedWire() : PlainWire();
  const std::string_view body(wire.data() + 10, wire.size() - 10);
  const UidSet want = Members();
  bench::Alternation alt;
  for (auto _ : state) {
    GInfo ginfo;
    ginfo.SetOwner(100);
    ModuleWinDataHandler dispatcher;
    dispatcher.addForms(CGInfoManager::GetFormTable(), ginfo.manager());
    alt.time("ours", [&] { dispatcher.onRawData(wire.data(), wire.size(), nullptr); });
    bool read = false;
    alt.time("unmarshal_only", [&] { read = Unmarshal(packed, body); });
    const auto* members = ginfo.manager()->GetMemberSet(kFid);
    if (!read || !members || *members != want) return state.SkipWithError("store not filled");
  }
  alt.report(state, kMembers, true);
  state.counters["ours_median_us"] = alt.median("ours") / 1000;
  state.SetItemsProcessed(state.iterations() * kMembers);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}

void BM_UnmarshalOnly(benchmark::State& state) {
  Silence();
  const bool packed = state.range(0) != 0;
  const std::string& wire = packed ? PackedWire() : PlainWire();
  const std::string_view body(wire.data() + 10, wire.size() - 10);
  for (auto _ : state) {
    if (packed) {
      PCS_ZipGrpFolderMemberList list;
      benchmark::DoNotOptimize(sox::StringToPacket(body, list));
    } else {
      PCS_GrpFolderMemberList list;
      benchmark::DoNotOptimize(sox::StringToPacket(body, list));
    }
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}

BENCHMARK(BM_DispatchIntoStore)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnmarshalOnly)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
