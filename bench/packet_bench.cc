// The packet path, each beside its baselines in the same run (bench/compare.h):
//
// BM_Pack / BM_Unpack: a buddy-list answer of 1000 records (70,426 wire
// bytes, printed as wire_bytes; one string in three per record is longer than
// a std::string holds inline) marshalled into a request packet and read back,
// beside a memcpy of the same bytes and Protocol Buffers on the same record.
// BM_Dispatch: small received packets on one thread through the whole
// receive path (framer, event bridge, host loop, link, handler table),
// beside the handler table alone.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/buddy_list.pb.h"
#include "bench/compare.h"
#include "bench/keep_heap.h"
#include "engine/containers.h"
#include "engine/form_table.h"
#include "engine/module_win_data_handler.h"
#include "engine/multi_port_link.h"
#include "engine/request_packet.h"
#include "engine/shared_packets.h"
#include "engine/win_event_handler.h"
#include "platform/host_loop.h"
#include "platform/strand/stream_framer.h"

namespace {

using namespace protocol;

// One record of the list; marshal and unmarshal walk the fields in the same order, so any field
// added or moved must change both lines alike or BM_Unpack reads the bytes back misaligned.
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

// Built once, on the first call, into a function-local static; the same list then serves BM_Pack,
// BM_Unpack and LargeProto, and its construction stays out of the timed loops.
const BuddyList& LargePacket() {
  static const BuddyList list = [] {
    BuddyList l;
    l.version = 7;
    for (uint32_t i = 0; i < 1000; ++i) {
      Buddy b;
      // Spreads the uids 37 apart; record 2, for example, gets 10000000 + 2 * 37 = 10000074.
      b.uid = 10000000 + i * 37;
      b.folder = i % 12;
      b.status = static_cast<uint16_t>(i % 5);
      b.gender = static_cast<uint8_t>(i & 1);
      b.nick = "nick-" + std::to_string(i);
      // A remark only when i is a multiple of 3, so 334 of the 1000 records carry one: record 3
      // gets "remark for 3" and record 4 the empty string.
      b.remark = i % 3 ? "" : "remark for " + std::to_string(i);
      b.sign = "a signature line of a typical length #" + std::to_string(i);
      l.buddies.push_back(std::move(b));
    }
    return l;
  }();
  return list;
}

// The same list copied field by field into the protobuf message, so both encoders serialize
// identical content.
const chatcore::bench::BuddyList& LargeProto() {
  static const chatcore::bench::BuddyList proto = [] {
    chatcore::bench::BuddyList p;
    p.set_version(LargePacket().version);
    for (const Buddy& b : LargePacket().buddies) {
      chatcore::bench::Buddy* out = p.add_buddies();
      out->set_uid(b.uid);
      out->set_folder(b.folder);
      out->set_status(b.status);
      out->set_gender(b.gender);
      out->set_nick(b.nick);
      out->set_remark(b.remark);
      out->set_sign(b.sign);
    }
    return p;
  }();
  return proto;
}

// Each call handles a few packets, so that the clock's own cost stays small.
constexpr int kPerCall = 16;

// Each pass of the state loop times the three sides one after another through bench::Alternation,
// each for kPerCall packets; report gets kPerCall as the number of packets in one timed call.
void BM_Pack(benchmark::State& state) {
  const BuddyList& list = LargePacket();
  const std::string wire = sox::PacketToString(list);
  // Leaves kPacketHeaderSize bytes in front, so the memcpy side writes the body after room for a
  // header, as the request packet holds it.
  std::vector<char> copy(wire.size() + kPacketHeaderSize);
  std::string proto;
  bench::Alternation alt;
  for (auto _ : state) {
    alt.time("ours", [&] {
      for (int i = 0; i < kPerCall; ++i) {
        // Built fresh inside the loop, so every packet pays for the whole marshal of the list;
        // writeHeader then fills in the header in front of the body.
        RequestPacket packet(1303, list);
        packet.writeHeader();
        benchmark::DoNotOptimize(packet.data());
      }
    });
    alt.time("memcpy", [&] {
      for (int i = 0; i < kPerCall; ++i) {
        std::memcpy(copy.data() + kPacketHeaderSize, wire.data(), wire.size());
        benchmark::DoNotOptimize(copy.data());
        // Without ClobberMemory the stores to copy could count as unobserved and the memcpy be
        // dropped, leaving this side timing nothing.
        benchmark::ClobberMemory();
      }
    });
    alt.time("protobuf", [&] {
      for (int i = 0; i < kPerCall; ++i) {
        LargeProto().SerializeToString(&proto);
        benchmark::DoNotOptimize(proto.data());
      }
    });
  }
  alt.report(state, kPerCall);
  // The size of `wire`, the same on every run since the list is fixed.
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_Pack)->MinTime(2);

// Every call decodes into a new BuddyList or protobuf message, so allocating the 1000 records and
// their strings is part of each side's time.
void BM_Unpack(benchmark::State& state) {
  const std::string wire = sox::PacketToString(LargePacket());
  const std::string proto = LargeProto().SerializeAsString();
  std::vector<char> copy(wire.size());
  bench::Alternation alt;
  for (auto _ : state) {
    alt.time("ours", [&] {
      for (int i = 0; i < kPerCall; ++i) {
        BuddyList list;
        // Reads straight from wire's bytes with no header in front, since wire came from
        // PacketToString; wire outlives every Unpack made here.
        sox::Unpack up(wire.data(), wire.size());
        list.unmarshal(up);
        benchmark::DoNotOptimize(list.buddies.data());
      }
    });
    alt.time("memcpy", [&] {
      for (int i = 0; i < kPerCall; ++i) {
        std::memcpy(copy.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      }
    });
    alt.time("protobuf", [&] {
      for (int i = 0; i < kPerCall; ++i) {
        chatcore::bench::BuddyList list;
        list.ParseFromString(proto);
        benchmark::DoNotOptimize(list.buddies_size());
      }
    });
  }
  alt.report(state, kPerCall);
}
BENCHMARK(BM_Unpack)->MinTime(2);

// The handler target: seen sums each packet's value and text length, so the dispatched work has a
// result the compiler must keep.
class Receiver {
 public:
  uint64_t seen = 0;
  void OnMessage(UintStringPacket& p) { seen += p.value + p.text.size(); }
  static const FormTable<Receiver>& GetFormTable() {
    using T = FormTable<Receiver>;
    // Maps uri 1316 to OnMessage; the table is a static, built on first use and shared by every
    // dispatcher that adds it.
    static const T table{T::row<fpt_fun_vc, &Receiver::OnMessage>(1316)};
    return table;
  }
};

// One whole packet, header included, for uri 1316, which Receiver's table handles; the text is 25
// chars, so each delivery adds 123456 + 25 = 123481 to seen.
std::string SmallPacket() {
  RequestPacket packet(1316, UintStringPacket(123456, "a short chat line of text"));
  packet.writeHeader();
  return std::string(packet.data(), packet.size());
}

void BM_Dispatch(benchmark::State& state) {
  constexpr int kPackets = 4096;
  const std::string one = SmallPacket();
  std::string stream;
  // 4096 copies back to back, as a connection would deliver them, so the framer must find the
  // packet boundaries itself.
  for (int i = 0; i < kPackets; ++i) stream += one;

  ModuleWinDataHandler dispatcher;
  Receiver receiver;
  dispatcher.addForms(Receiver::GetFormTable(), &receiver);
  WinEventHandler bridge;
  // The bridge routes events by connection id: addLink ties kConn to this link, and every event
  // built below carries kConn so it reaches the dispatcher.
  MultiPortLink link(nullptr, &dispatcher, &bridge);
  constexpr uint32_t kConn = 77;
  bridge.addLink(kConn, &link);
  strand::StreamFramer framer({kPacketHeaderSize, 1u << 20});
  // Reused for each batch; clear() below keeps its capacity, so later reads do not reallocate it.
  std::vector<strand::CNetEvent> run;

  bench::Alternation alt;
  for (auto _ : state) {
    // What Strand's thread does with a read, then what the host thread does.
    alt.time("ours", [&] {
      size_t at = 0;
      while (at < stream.size()) {
        std::span<uint8_t> room = framer.writable();
        // Copies no more than the framer has room for; a packet cut across two copies stays in the
        // framer until the rest arrives, and next() then yields it whole.
        const size_t n = std::min(room.size(), stream.size() - at);
        std::memcpy(room.data(), stream.data() + at, n);
        framer.commit(n);
        at += n;
        std::span<const uint8_t> bytes;
        uint32_t announced = 0;
        while (framer.next(&bytes, &announced) == strand::StreamFramer::Status::kPacket) {
          strand::Packet* p = strand::PacketAlloc(static_cast<uint32_t>(bytes.size()));
          // The copy comes before consume(), while bytes still points at the framed data in the
          // framer's buffer.
          std::memcpy(p->data(), bytes.data(), bytes.size());
          framer.consume();
          strand::CNetEvent& ev = run.emplace_back();
          ev.connId = kConn;
          ev.type = strand::kNetData;
          ev.packet = p;
        }
        // One batch per copy, handed over as Strand's thread would; hostloop::Dispatch then runs
        // the host side on this same thread, so both halves fall inside the timing.
        bridge.OnEvents(run.data(), run.size());
        run.clear();
        hostloop::Dispatch();
      }
    });
    alt.time("table", [&] {
      // Steps by one.size(), which holds because every packet in stream is the same packet; the
      // framer, bridge and host loop are skipped.
      for (size_t at = 0; at < stream.size(); at += one.size()) {
        dispatcher.onRawData(stream.data() + at, one.size(), &link);
      }
    });
  }
  // Read only once, after all timing, so the sums the handlers built cannot be optimized away.
  benchmark::DoNotOptimize(receiver.seen);
  alt.report(state, kPackets);
}
BENCHMARK(BM_Dispatch)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  // Called before any benchmark is set up or run.
  bench::KeepHeap();
  benchmark::Initialize(&argc, argv);
  // Any flag the benchmark library does not know ends the program with status 1 before anything
  // runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
