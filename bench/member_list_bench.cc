// A 20 000-member folder list, plain (uid vector with roles) and packed (the
// uid-set codec), through the dispatcher into an empty group store, beside
// unmarshalling the same bytes alone, alternately in the same run
// (bench/compare.h): what the handler and the store add on top of reading the
// packet. Then the largest lists, 300 000
// plain and 2 000 000 packed (cut at the member-list bound), against a
// hand-written reader that fills a set the same way, alternately, with the
// memory the store holds and gives back when the group is left.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/keep_heap.h"
#include "engine/limits.h"
#include "engine/shared_packets.h"
#include "groups/codec.h"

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

// `count` uids with gaps of 1 to 8 from 100000 on, as the members of a busy
// folder.
std::vector<uint32_t> BusyUids(uint32_t count, uint32_t seed) {
  std::vector<uint32_t> uids;
  uids.reserve(count);
  uint32_t x = seed;
  uint32_t uid = 100000;
  for (uint32_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uid += 1 + x % 8;
    uids.push_back(uid);
  }
  return uids;
}

UidSet Members() {
  const std::vector<uint32_t> uids = BusyUids(kMembers, 2463534242u);
  return UidSet(uids.begin(), uids.end());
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
    ginfo.manager()->NoteAsked(kGid);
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

constexpr uint32_t kPlainLarge = 300000;
constexpr uint32_t kPackedLarge = 2000000;

std::string LargeWire(bool packed, const std::vector<uint32_t>& uids) {
  if (packed) {
    PCS_ZipGrpFolderMemberList list;
    list.gid = kGid;
    ZipFolderMemberList& folder = list.members[kFid];
    folder.uids.insert(uids.begin(), uids.end());
    folder.codecFlags = Codec::kVBytes | ZipFolderMemberList::kLongString;
    return Wire(PCS_ZipGrpFolderMemberList::uri, list);
  }
  PCS_GrpFolderMemberList list;
  list.gid = kGid;
  list.members[kFid].uids = uids;
  return Wire(PCS_GrpFolderMemberList::uri, list);
}

// What a careful reader of the same bytes would write: the one folder's
// uids straight from the body into an ordered set (filled at its end, as the
// lists come ascending), with the change records the observers get.
class Baseline {
 public:
  void apply(const std::string& wire, bool packed) {
    const char* p = wire.data() + 10;
    const char* end = wire.data() + wire.size();
    p += 4 + 4 + (packed ? 0 : 4);  // gid, map count (and the empty roles map)
    uint32_t fid = 0;
    std::memcpy(&fid, p, 4);
    p += 4 + 2;
    members_.clear();
    records_.clear();
    if (packed) {
      uint32_t length = 0;
      std::memcpy(&length, p, 4);
      p += 4;
      readVBytes(p, std::min(p + length, end), fid);
    } else {
      uint32_t count = 0;
      std::memcpy(&count, p, 4);
      p += 4;
      records_.reserve(count);
      for (uint32_t i = 0; i < count; ++i, p += 4) {
        uint32_t uid = 0;
        std::memcpy(&uid, p, 4);
        add(fid, uid);
      }
    }
  }
  const std::set<uint32_t>& members() const { return members_; }

 private:
  void readVBytes(const char* p, const char* end, uint32_t fid) {
    uint32_t n = 0;
    std::memcpy(&n, p, 4);
    n = std::min(n, kMaxMemberListUids);
    records_.reserve(n);
    p += 6;
    uint32_t sum = 0;
    uint32_t value = 0;
    int shift = 0;
    for (uint32_t taken = 0; p < end && taken < n; ++p) {
      const uint8_t byte = static_cast<uint8_t>(*p);
      value |= static_cast<uint32_t>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) continue;
      sum += value + 1;
      add(fid, sum);
      ++taken;
      value = 0;
      shift = 0;
    }
  }
  void add(uint32_t fid, uint32_t uid) {
    members_.insert(members_.end(), uid);
    records_.push_back({kGid, fid, uid});
  }

  std::set<uint32_t> members_;
  std::vector<FQID> records_;
};

// Heap bytes in use: what the store holds, whether or not the allocator has
// returned freed pages to the system yet.
double HeapInUseMiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

// Argument: 1 for 2 000 000 packed uids, 0 for 300 000 plain ones.
void BM_LargeList(benchmark::State& state) {
  Silence();
  const bool packed = state.range(0) != 0;
  const std::vector<uint32_t> uids = BusyUids(packed ? kPackedLarge : kPlainLarge, 88172645u);
  const std::string wire = LargeWire(packed, uids);
  const size_t kept = std::min<size_t>(uids.size(), kMaxMemberListUids);
  const std::set<uint32_t> expected(uids.begin(), uids.begin() + static_cast<std::ptrdiff_t>(kept));
  GInfo ginfo;
  ginfo.SetOwner(100);
  ginfo.manager()->NoteAsked(kGid);
  ModuleWinDataHandler dispatcher;
  dispatcher.addForms(CGInfoManager::GetFormTable(), ginfo.manager());
  Baseline baseline;
  bench::Alternation alt;
  // Heap of the first round, before the baseline first ran: what the list
  // holds in the store and what stays once the group is left.
  double before = -1;
  double held = 0;
  double left = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ginfo.Reset();
    ginfo.manager()->AddFolder(kGid, kFid);
    const bool first = before < 0;
    if (first) before = HeapInUseMiB();
    state.ResumeTiming();
    alt.time("ours", [&] { dispatcher.onRawData(wire.data(), wire.size(), nullptr); });
    state.PauseTiming();
    if (first) held = HeapInUseMiB() - before;
    const UidSet* set = ginfo.manager()->GetMemberSet(kFid);
    if (set == nullptr || *set != expected) {
      state.SkipWithError("store not filled with the list");
      break;
    }
    UidListPacket gone;
    gone.uids = {kGid};
    ginfo.manager()->OnUserNotIn(gone);
    ginfo.manager()->NoteAsked(kGid);
    if (first) left = HeapInUseMiB() - before;
    alt.time("baseline", [&] { baseline.apply(wire, packed); });
    if (baseline.members() != expected) {
      state.SkipWithError("baseline not filled with the list");
      break;
    }
    state.ResumeTiming();
  }
  alt.report(state, static_cast<double>(uids.size()), true);
  state.counters["ours_us_per_uid"] = alt.median("ours") / 1000.0 / static_cast<double>(uids.size());
  state.counters["ours_us_per_kept_uid"] = alt.median("ours") / 1000.0 / static_cast<double>(kept);
  state.counters["held_MiB"] = held;
  state.counters["after_leave_MiB"] = left;
  state.counters["uids_kept"] = static_cast<double>(kept);
}

BENCHMARK(BM_LargeList)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_DispatchIntoStore)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnmarshalOnly)->ArgName("packed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
