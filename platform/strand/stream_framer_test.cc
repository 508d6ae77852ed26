#include "platform/strand/stream_framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// Feeds `stream` in reads of the sizes `readSize` gives for each offset;
// returns the packets and whether a bad length showed up, and the bytes the
// framer moved inside its memory.
std::vector<std::string> Split(const std::string& stream, const std::function<size_t(size_t)>& readSize,
                               uint32_t* bad, size_t* moved = nullptr) {
  StreamFramer framer(kBounds);
  std::vector<std::string> out;
  size_t at = 0;
  while (at < stream.size()) {
    std::span<uint8_t> room = framer.writable();
    size_t n = std::min({readSize(at), room.size(), stream.size() - at});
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
  if (moved) *moved = framer.movedBytes();
  return out;
}

std::vector<std::string> Split(const std::string& stream, size_t piece, uint32_t* bad) {
  return Split(stream, [piece](size_t) { return piece; }, bad);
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

// A packet trickled in a byte at a time must not be copied again for every
// byte: each byte is moved at most once, plus at most three header bytes a
// packet when the length word itself arrives in pieces.
TEST(StreamFramer, MovesEachByteAtMostOnceWhateverTheReadSizes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> lengths;
    std::function<size_t(size_t)> readSize;
  };
  const size_t big = kMaxPacketLength;
  const Case cases[] = {
      {"256 KiB a byte at a time", {256 * 1024}, [](size_t) { return 1; }},
      // The tail of the largest packet a byte at a time, after the rest in one read.
      {"16 MiB, the last 64 KiB a byte at a time", {kMaxPacketLength},
       [big](size_t at) { return at < big - 64 * 1024 ? big - 64 * 1024 - at : 1; }},
      {"many sizes a byte at a time", {10, 300, 70000, 11, 200000, 16384, 65537, 12}, [](size_t) { return 1; }},
      {"many sizes in reads of 7", {10, 300, 70000, 11, 200000, 16384, 65537, 12}, [](size_t) { return 7; }},
      {"many sizes in reads of 4095", {10, 300, 70000, 11, 200000, 16384, 65537, 12}, [](size_t) { return 4095; }},
      {"many sizes in reads of 1..16 KiB", {10, 300, 70000, 11, 200000, 16384, 65537, 12},
       [](size_t at) { return 1 + at * 7919 % 16384; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream;
    for (size_t i = 0; i < c.lengths.size(); ++i) stream += Frame(c.lengths[i], static_cast<char>('a' + i));
    uint32_t bad = 0;
    size_t moved = 0;
    std::vector<std::string> packets = Split(stream, c.readSize, &bad, &moved);
    ASSERT_EQ(packets.size(), c.lengths.size());
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_TRUE(packets[i] == Frame(c.lengths[i], static_cast<char>('a' + i))) << "packet " << i;
    }
    EXPECT_LE(moved, stream.size() + 3 * c.lengths.size());
  }
}

}  // namespace
}  // namespace strand
