// A 100 KB video frame through the frame path: checksum, cut into 1024-byte
// piece messages, marshalled, read back and reassembled; beside it a plain
// copy of the same bytes in 1024-byte pieces into one buffer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "engine/packet.h"
#include "p2p/video/video_frame.h"

namespace {

using namespace protocol::p2p;

// The fixed seed 5 gives the same 100000 bytes on every call, so both benchmarks and every run
// work on identical data.
std::string Frame() {
  std::mt19937 rng(5);
  std::string s(100000, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_FramePath(benchmark::State& state) {
  const std::string frame = Frame();
  // One reassembler kept across all iterations; key rises each pass, so each frame fed to it
  // carries a new key.
  FrameReassembler r;
  uint32_t key = 1;
  for (auto _ : state) {
    const uint32_t checksum = FrameChecksum(frame);
    FrameReassembler::Result last;
    for (const TransmitVideoFrameData& piece : SplitVideoFrame(frame, 1, checksum, key)) {
      const std::string wire = sox::PacketToString(piece);
      TransmitVideoFrameData in;
      // Each piece goes through its wire form and back, so marshalling and parsing are timed along
      // with splitting and reassembly.
      sox::StringToPacket(wire, in);
      last = r.Feed(std::move(in), 1);
    }
    benchmark::DoNotOptimize(last.frame.data());
    // The 100000-byte comparison is left out of the timing.
    state.PauseTiming();
    const bool whole = last.outcome == FrameReassembler::Outcome::kDelivered && last.frame == frame;
    state.ResumeTiming();
    // Stops at the first frame not delivered as sent, so no speed is reported for a broken path.
    if (!whole) {
      state.SkipWithError("the frame was not delivered as sent");
      break;
    }
    ++key;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_FramePath);

void BM_PlainCopy(benchmark::State& state) {
  const std::string frame = Frame();
  std::string out(frame.size(), '\0');
  for (auto _ : state) {
    for (size_t at = 0; at < frame.size(); at += kVideoPieceSize) {
      // The min clamps the last piece: 97 full pieces of 1024 make 99328 bytes, and the last copy
      // moves the remaining 672.
      std::memcpy(&out[at], frame.data() + at, std::min<size_t>(kVideoPieceSize, frame.size() - at));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_PlainCopy);

}  // namespace

BENCHMARK_MAIN();
