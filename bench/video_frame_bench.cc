// A 100 KB video frame through the frame path: checksum, cut into 1024-byte
// piece messages, marshalled, read back and reassembled; beside it, in the
// same run (bench/compare.h), a plain copy of the same bytes in 1024-byte
// pieces into one buffer. Both results are compared with the frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "bench/compare.h"
#include "bench/keep_heap.h"
#include "engine/packet.h"
#include "p2p/video/video_frame.h"

namespace {

using namespace protocol::p2p;

const bench::HeapKeeper kHeapKeeper;

std::string Frame() {
  std::mt19937 rng(5);
  std::string s(100000, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_FramePath(benchmark::State& state) {
  const std::string frame = Frame();
  std::string copy(frame.size(), '\0');
  FrameReassembler r;
  uint32_t key = 1;
  bench::Alternation alt;
  for (auto _ : state) {
    FrameReassembler::Result last;
    alt.time("ours", [&] {
      const uint32_t checksum = FrameChecksum(frame);
      for (const TransmitVideoFrameData& piece : SplitVideoFrame(frame, 1, checksum, key)) {
        const std::string wire = sox::PacketToString(piece);
        TransmitVideoFrameData in;
        sox::StringToPacket(wire, in);
        last = r.Feed(std::move(in), 1);
      }
    });
    alt.time("piece_copy", [&] {
      for (size_t at = 0; at < frame.size(); at += kVideoPieceSize) {
        std::memcpy(&copy[at], frame.data() + at, std::min<size_t>(kVideoPieceSize, frame.size() - at));
      }
      benchmark::ClobberMemory();
    });
    if (last.outcome != FrameReassembler::Outcome::kDelivered || last.frame != frame || copy != frame) {
      return state.SkipWithError("frame not delivered whole");
    }
    std::fill(copy.begin(), copy.end(), '\0');
    ++key;
  }
  alt.report(state, 1, true);
  state.counters["ours_median_us"] = alt.median("ours") / 1000;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_FramePath)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
