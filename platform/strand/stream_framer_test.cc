#include "platform/strand/stream_framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace strand {
namespace {

constexpr uint32_t kMinPacketLength = 10;
constexpr uint32_t kMaxPacketLength = 16u << 20;
constexpr PacketBounds kBounds{kMinPacketLength, kMaxPacketLength};

std::string Frame(uint32_t length, char fill) {
  std::string bytes(length, fill);
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

// Feeds `stream` in pieces of `piece` bytes; returns the packets and whether a bad length showed up.
std::vector<std::string> Split(const std::string& stream, size_t piece, uint32_t* bad) {
  StreamFramer framer(kBounds);
  std::vector<std::string> out;
  size_t at = 0;
  while (at < stream.size()) {
    std::span<uint8_t> room = framer.writable();
    size_t n = std::min({piece, room.size(), stream.size() - at});
    std::memcpy(room.data(), stream.data() + at, n);
    framer.commit(n);
    at += n;
    for (;;) {
      std::span<const uint8_t> packet;
      StreamFramer::Status status = framer.next(&packet, bad);
      if (status == StreamFramer::Status::kBadLength) return out;
      if (status == StreamFramer::Status::kNeedMore) break;
      out.emplace_back(reinterpret_cast<const char*>(packet.data()), packet.size());
      framer.consume();
    }
  }
  return out;
}

TEST(StreamFramer, CutsWholePacketsWhateverTheReadSizes) {
  std::string stream = Frame(10, 'a') + Frame(300, 'b') + Frame(70000, 'c') + Frame(11, 'd');
  for (size_t piece : {1, 3, 7, 64, 4096, 100000}) {
    uint32_t bad = 0;
    std::vector<std::string> packets = Split(stream, piece, &bad);
    ASSERT_EQ(packets.size(), 4u) << "piece " << piece;
    EXPECT_EQ(packets[0], Frame(10, 'a'));
    EXPECT_EQ(packets[1], Frame(300, 'b'));
    EXPECT_EQ(packets[2], Frame(70000, 'c'));
    EXPECT_EQ(packets[3], Frame(11, 'd'));
    EXPECT_EQ(bad, 0u);
  }
}

TEST(StreamFramer, ReportsLengthsOutOfBoundsAsSoonAsTheyAreKnown) {
  struct Case {
    uint32_t length;
    bool bad;
  };
  for (Case c : {Case{0, true}, Case{5, true}, Case{9, true}, Case{10, false}, Case{kMaxPacketLength, false},
                 Case{kMaxPacketLength + 1, true}, Case{20u * 1024 * 1024, true}, Case{0xFFFFFFFF, true}}) {
    StreamFramer framer(kBounds);
    std::span<uint8_t> room = framer.writable();
    std::memcpy(room.data(), &c.length, 4);
    framer.commit(4);
    std::span<const uint8_t> packet;
    uint32_t announced = 0;
    StreamFramer::Status status = framer.next(&packet, &announced);
    if (c.bad) {
      EXPECT_EQ(status, StreamFramer::Status::kBadLength) << c.length;
      EXPECT_EQ(announced, c.length);
    } else {
      EXPECT_EQ(status, StreamFramer::Status::kNeedMore) << c.length;
      // Room for the rest of the announced packet is offered at once.
      EXPECT_GE(framer.writable().size(), c.length - 4);
    }
  }
}

}  // namespace
}  // namespace strand
