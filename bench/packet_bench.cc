// The packet path: marshalling and unmarshalling a large packet, and
// dispatching small received packets, each beside a memcpy of the same bytes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/containers.h"
#include "engine/form_table.h"
#include "engine/module_win_data_handler.h"
#include "engine/request_packet.h"
#include "engine/shared_packets.h"

namespace {

using namespace protocol;

// A buddy-list-like answer: 1000 records of a few integers and strings.
struct Buddy : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t folder = 0;
  uint16_t status = 0;
  uint8_t gender = 0;
  std::string nick;
  std::string remark;
  std::string sign;
  void marshal(sox::Pack& pk) const override { pk << uid << folder << status << gender << nick << remark << sign; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> folder >> status >> gender >> nick >> remark >> sign; }
};

struct BuddyList : sox::Marshallable {
  uint32_t version = 0;
  std::vector<Buddy> buddies;
  void marshal(sox::Pack& pk) const override { pk << version << buddies; }
  void unmarshal(const sox::Unpack& up) override { up >> version >> buddies; }
};

const BuddyList& LargePacket() {
  static const BuddyList list = [] {
    BuddyList l;
    l.version = 7;
    for (uint32_t i = 0; i < 1000; ++i) {
      Buddy b;
      b.uid = 10000000 + i * 37;
      b.folder = i % 12;
      b.status = static_cast<uint16_t>(i % 5);
      b.gender = static_cast<uint8_t>(i & 1);
      b.nick = "nick-" + std::to_string(i);
      b.remark = i % 3 ? "" : "remark for " + std::to_string(i);
      b.sign = "a signature line of a typical length #" + std::to_string(i);
      l.buddies.push_back(std::move(b));
    }
    return l;
  }();
  return list;
}

void SetRates(benchmark::State& state, size_t bytes_per_item) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_item));
}

void BM_MarshalLargePacket(benchmark::State& state) {
  const BuddyList& list = LargePacket();
  size_t bytes = 0;
  for (auto _ : state) {
    RequestPacket packet(1303, list);
    packet.writeHeader();
    bytes = packet.size();
    benchmark::DoNotOptimize(packet.data());
  }
  SetRates(state, bytes);
}
BENCHMARK(BM_MarshalLargePacket);

void BM_UnmarshalLargePacket(benchmark::State& state) {
  const std::string bytes = sox::PacketToString(LargePacket());
  for (auto _ : state) {
    BuddyList list;
    sox::Unpack up(bytes.data(), bytes.size());
    list.unmarshal(up);
    benchmark::DoNotOptimize(list.buddies.data());
  }
  SetRates(state, bytes.size());
}
BENCHMARK(BM_UnmarshalLargePacket);

// The baseline: copying the same bytes once.
void CopyBytes(benchmark::State& state, const std::string& bytes) {
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetRates(state, bytes.size());
}

void BM_MemcpyLargePacket(benchmark::State& state) { CopyBytes(state, sox::PacketToString(LargePacket())); }
BENCHMARK(BM_MemcpyLargePacket);

class Receiver {
 public:
  uint64_t seen = 0;
  void OnMessage(UintStringPacket& p) { seen += p.value + p.text.size(); }
  void OnUids(UidListPacket& p, uint16_t) { seen += p.uids.size(); }
  static const FormTable<Receiver>& GetFormTable() {
    using T = FormTable<Receiver>;
    static const T table{
        T::row<fpt_fun_vc, &Receiver::OnMessage>(1316),
        T::row<fpt_fun_vcr, &Receiver::OnUids>(1559),
    };
    return table;
  }
};

std::string SmallPacket() {
  RequestPacket packet(1316, UintStringPacket(123456, "a short chat line of text"));
  packet.writeHeader();
  return std::string(packet.data(), packet.size());
}

void BM_DispatchSmallPackets(benchmark::State& state) {
  ModuleWinDataHandler dispatcher;
  Receiver receiver;
  dispatcher.addForms(Receiver::GetFormTable(), &receiver);
  const std::string bytes = SmallPacket();
  for (auto _ : state) dispatcher.onRawData(bytes.data(), bytes.size(), nullptr);
  benchmark::DoNotOptimize(receiver.seen);
  SetRates(state, bytes.size());
}
BENCHMARK(BM_DispatchSmallPackets);

void BM_MemcpySmallPackets(benchmark::State& state) { CopyBytes(state, SmallPacket()); }
BENCHMARK(BM_MemcpySmallPackets);

}  // namespace

int main(int argc, char** argv) {
  // Each iteration frees everything it allocated; with glibc's default
  // thresholds the heap top then goes back to the kernel and the next
  // iteration pays page faults for it, which a running module does not.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
