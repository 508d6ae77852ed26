/*
 * Tests the frame path from end to end: the checksum and which bytes it covers, the piece
 * message's wire layout, splitting and reassembly in reverse order, each rejection outcome of
 * Feed, the count and byte bounds with eviction of the oldest partial frame, sweeping by age, and
 * the window of recently completed keys. Each test builds its own FrameReassembler, and only Sweep
 * compares the time values passed in.
 */
#include "p2p/video/video_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/pack_buffer.h"

namespace protocol::p2p {
namespace {

// Deterministic pseudo-random bytes: the same n and seed always give the same string, so failures
// can be reproduced.
std::string Bytes(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Produces bytes 0, 1, 2, and so on, wrapping at 256, as a fixed input for the checksum vectors.
std::string Counting(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Pins the output for short inputs. All 11 bytes are hashed (10 + 10/10 = 11), while of 21 bytes
// only the first 12 count.
TEST(FrameChecksumTest, KnownVectors) {
  EXPECT_EQ(FrameChecksum(std::string_view("abc")), 0x02062503u);
  EXPECT_EQ(FrameChecksum(std::string_view()), 0x5902879Eu);
  EXPECT_EQ(FrameChecksum(Counting(11)), 0x5DB89604u);
  EXPECT_EQ(FrameChecksum(Counting(21)), 0xC53EE726u);
}

TEST(FrameChecksumTest, ALongFrameDependsOnlyOnItsHeadAndLength) {
  std::string a = Bytes(1000);
  std::string b = a;
  // k is 10 + 999/10 = 109, so indices 0 to 108 are hashed.
  const size_t k = 10 + (1000 - 1) / 10;
  // Index 109 and the last byte both lie outside the hashed head, so the checksums stay equal.
  b[k] ^= 0x55;
  b[999] ^= 0x55;
  EXPECT_EQ(FrameChecksum(a), FrameChecksum(b));
  // Index 108 is the last hashed byte, so this flip changes the result.
  b[k - 1] ^= 0x55;
  EXPECT_NE(FrameChecksum(a), FrameChecksum(b));
}

TEST(VideoFrameTest, PiecesRoundTripOnTheWire) {
  TransmitVideoFrameData m;
  m.key = 0x12345678;
  m.piece = 2;
  m.count = 3;
  m.data = "xyz";
  m.type = 1;
  m.checksum = 0xDEADBEEF;
  sox::PackBuffer buf;
  sox::Pack pk(buf);
  m.marshal(pk);
  // Three uint32 fields, a varstr of 2 length bytes and 3 data bytes, one type byte and the
  // checksum add up to 22 bytes.
  ASSERT_EQ(pk.size(), 4u + 4 + 4 + 2 + 3 + 1 + 4);
  sox::Unpack up(pk.data(), pk.size());
  TransmitVideoFrameData back;
  back.unmarshal(up);
  EXPECT_EQ(back.key, m.key);
  EXPECT_EQ(back.piece, 2u);
  EXPECT_EQ(back.count, 3u);
  EXPECT_EQ(back.data, "xyz");
  EXPECT_EQ(back.type, 1);
  EXPECT_EQ(back.checksum, 0xDEADBEEFu);
}

TEST(VideoFrameTest, FramesOfEverySizeSplitAndReassembleInAnyOrder) {
  struct Case {
    size_t size;
    size_t messages;
    size_t lastPiece;
  };
  // Each case gives the frame size, the message count and the last message's length. 1024 bytes
  // still go whole, 1025 bytes become a full piece plus a 1-byte piece, and 100000 bytes become 98
  // pieces ending in 672 bytes.
  const Case cases[] = {{1, 1, 1}, {1024, 1, 1024}, {1025, 2, 1}, {2048, 2, 1024}, {100000, 98, 672}};
  uint32_t key = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string frame = Bytes(c.size, static_cast<uint32_t>(c.size));
    auto msgs = SplitVideoFrame(frame, 1, FrameChecksum(frame), key++);
    ASSERT_EQ(msgs.size(), c.messages);
    EXPECT_EQ(msgs.back().data.size(), c.lastPiece);
    if (c.messages == 1) {
      EXPECT_EQ(msgs[0].piece, kWholeFramePiece);
      EXPECT_EQ(msgs[0].count, 0u);
      EXPECT_EQ(msgs[0].key, 0u);
    }
    // Reverse feeding puts the last piece first, so positions must restore piece order.
    std::reverse(msgs.begin(), msgs.end());
    FrameReassembler r;
    FrameReassembler::Result last;
    for (size_t i = 0; i < msgs.size(); ++i) {
      last = r.Feed(msgs[i], 100);
      if (i + 1 < msgs.size()) {
        ASSERT_EQ(last.outcome, FrameReassembler::Outcome::kHeld);
      }
    }
    ASSERT_EQ(last.outcome, FrameReassembler::Outcome::kDelivered);
    EXPECT_EQ(last.frame, frame);
    EXPECT_EQ(last.type, 1);
    // A delivered frame is forgotten at once, leaving no partial frames and no held bytes.
    EXPECT_EQ(r.PartialFrames(), 0u);
    EXPECT_EQ(r.HeldBytes(), 0u);
  }
}

TEST(VideoFrameTest, RepeatsDuplicatesAndLatePiecesAreDropped) {
  const std::string frame = Bytes(3000);
  // 3000 bytes make 3 pieces under key 77, and checksum 0 leaves the frame unchecked.
  auto msgs = SplitVideoFrame(frame, 0, 0, 77);
  FrameReassembler r;
  EXPECT_EQ(r.Feed(msgs[0], 1).outcome, FrameReassembler::Outcome::kHeld);
  EXPECT_EQ(r.Feed(msgs[0], 1).outcome, FrameReassembler::Outcome::kRepeatedPiece);
  EXPECT_EQ(r.Feed(msgs[1], 1).outcome, FrameReassembler::Outcome::kHeld);
  auto done = r.Feed(msgs[2], 1);
  ASSERT_EQ(done.outcome, FrameReassembler::Outcome::kDelivered);  // checksum 0: unchecked
  EXPECT_EQ(done.frame, frame);
  // Key 77 is now in the recent window, so a piece it already used reports kDuplicate instead of
  // starting a new frame.
  EXPECT_EQ(r.Feed(msgs[1], 2).outcome, FrameReassembler::Outcome::kDuplicate);
  // Piece 4 of count 3 fails the range check, which runs before the duplicate check on key 77.
  auto high = msgs[0];
  high.piece = 4;
  EXPECT_EQ(r.Feed(high, 2).outcome, FrameReassembler::Outcome::kOutOfRange);
}

TEST(VideoFrameTest, ChecksumErrorsAreCountedAndTheFrameDropped) {
  FrameReassembler r;
  TransmitVideoFrameData whole;
  whole.data = "hello";
  // The value is one off from the real checksum, so the whole-frame check fails.
  whole.checksum = FrameChecksum(whole.data) + 1;
  auto a = r.Feed(whole, 1);
  EXPECT_EQ(a.outcome, FrameReassembler::Outcome::kChecksumError);
  EXPECT_TRUE(a.whole);
  EXPECT_EQ(a.priorErrors, 0u);
  EXPECT_TRUE(a.frame.empty());
  whole.checksum = 0;
  EXPECT_EQ(r.Feed(whole, 1).outcome, FrameReassembler::Outcome::kDelivered);
  const std::string big = Bytes(5000);
  // 5000 bytes make 5 pieces. The flipped low bit fails the rebuilt frame, and priorErrors counts
  // the earlier whole-frame failure.
  auto msgs = SplitVideoFrame(big, 1, FrameChecksum(big) ^ 1, 9);
  FrameReassembler::Result last;
  for (auto& m : msgs) last = r.Feed(m, 1);
  EXPECT_EQ(last.outcome, FrameReassembler::Outcome::kChecksumError);
  EXPECT_FALSE(last.whole);
  EXPECT_EQ(last.priorErrors, 1u);
  EXPECT_EQ(r.ChecksumErrors(), 2u);
  // A failed frame's key is still remembered, so resent pieces of it are refused.
  EXPECT_EQ(r.Feed(msgs[0], 1).outcome, FrameReassembler::Outcome::kDuplicate);
}

TEST(VideoFrameTest, HostilePiecesAllocateNothing) {
  struct Case {
    uint32_t piece, count;
  };
  // Piece 0, count 0, a count one above the cap and a count near the uint32 limit are each refused
  // before any table is made.
  const Case cases[] = {{0, 5}, {1, 0}, {1, kMaxFramePieces + 1}, {1, 0xFFFFFFFE}, {0, 0}};
  FrameReassembler r;
  for (const Case& c : cases) {
    TransmitVideoFrameData m;
    m.key = 5;
    m.piece = c.piece;
    m.count = c.count;
    m.data = "x";
    EXPECT_EQ(r.Feed(m, 1).outcome, FrameReassembler::Outcome::kHostile) << c.piece << "/" << c.count;
  }
  EXPECT_EQ(r.PartialFrames(), 0u);
  // A second piece that claims a larger count than the first cannot index past its table.
  TransmitVideoFrameData first;
  first.key = 6;
  first.piece = 1;
  first.count = 2;
  EXPECT_EQ(r.Feed(first, 1).outcome, FrameReassembler::Outcome::kHeld);
  // On its own, piece 3 of count 3 would pass the range check. The held table has only 2 slots, so
  // the changed count is refused.
  first.piece = 3;
  first.count = 3;
  EXPECT_EQ(r.Feed(first, 1).outcome, FrameReassembler::Outcome::kHostile);
}

TEST(VideoFrameTest, PartialFramesAreCappedAndSweptAfterTheirAge) {
  FrameReassembler r;
  // 74 one-piece starts with times equal to their keys. Past 64, each new key evicts the oldest,
  // so keys 1 to 10 go.
  for (uint32_t key = 1; key <= kMaxPartialFrames + 10; ++key) {
    TransmitVideoFrameData m;
    m.key = key;
    m.piece = 1;
    m.count = 2;
    m.data = "a";
    r.Feed(m, key);
  }
  EXPECT_EQ(r.PartialFrames(), kMaxPartialFrames);
  // Key 1 was evicted: its second piece starts a new partial frame instead of completing it.
  TransmitVideoFrameData second;
  second.key = 1;
  second.piece = 2;
  second.count = 2;
  // At capacity, this new partial frame for key 1 evicts key 11.
  EXPECT_EQ(r.Feed(second, 100).outcome, FrameReassembler::Outcome::kHeld);
  // Key 74 (the newest) still completes.
  second.key = kMaxPartialFrames + 10;
  EXPECT_EQ(r.Feed(second, 100).outcome, FrameReassembler::Outcome::kDelivered);

  FrameReassembler s;
  TransmitVideoFrameData lone;
  lone.key = 3;
  lone.piece = 1;
  lone.count = 1;  // never completes: the first piece only starts a frame
  EXPECT_EQ(s.Feed(lone, 10).outcome, FrameReassembler::Outcome::kHeld);
  // Age 14999 is below kFrameSweepAgeSeconds, so the frame stays; at age 15000 it is dropped.
  s.Sweep(10 + 14999);
  EXPECT_EQ(s.PartialFrames(), 1u);
  s.Sweep(10 + 15000);
  EXPECT_EQ(s.PartialFrames(), 0u);
  EXPECT_EQ(s.HeldBytes(), 0u);
}

// Builds one piece filled with a letter chosen by its number. The checksum stays 0, so the content
// is never checked.
TransmitVideoFrameData Piece(uint32_t key, uint32_t piece, uint32_t count, size_t bytes) {
  TransmitVideoFrameData m;
  m.key = key;
  m.piece = piece;
  m.count = count;
  m.data.assign(bytes, static_cast<char>('a' + piece % 26));
  return m;
}

TEST(VideoFrameTest, PiecesLongerThanThePieceSizeAreDroppedAndCounted) {
  struct Case {
    size_t bytes;
    FrameReassembler::Outcome outcome;
  };
  // A piece of exactly the piece size is held; one byte more, or 65535 bytes, is counted and
  // dropped.
  const Case cases[] = {{kVideoPieceSize, FrameReassembler::Outcome::kHeld},
                        {kVideoPieceSize + 1, FrameReassembler::Outcome::kOversized},
                        {65535, FrameReassembler::Outcome::kOversized}};
  FrameReassembler r;
  uint32_t key = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(r.Feed(Piece(key++, 1, 2, c.bytes), 1).outcome, c.outcome) << c.bytes;
  }
  EXPECT_EQ(r.OversizedPieces(), 2u);
  EXPECT_EQ(r.PartialFrames(), 1u);
  // Nor does a long piece join a frame already started.
  EXPECT_EQ(r.Feed(Piece(1, 2, 2, 4096), 1).outcome, FrameReassembler::Outcome::kOversized);
  EXPECT_EQ(r.OversizedPieces(), 3u);
  // A 10-byte piece 2 completes key 1, and the content is left unchecked.
  EXPECT_EQ(r.Feed(Piece(1, 2, 2, 10), 1).outcome, FrameReassembler::Outcome::kDelivered);
  // A whole frame is handed on at once, never held, whatever its length.
  TransmitVideoFrameData whole;
  whole.data.assign(5000, 'w');
  EXPECT_EQ(r.Feed(whole, 1).outcome, FrameReassembler::Outcome::kDelivered);
}

TEST(VideoFrameTest, BytesHeldForPartialFramesStayUnderTheBound) {
  struct Case {
    const char* name;
    uint32_t frames;
    uint32_t count;      // pieces each frame announces
    uint32_t piecesFed;  // pieces of each frame sent first
    size_t bytes;        // each piece's length
  };
  // Each case fills frames until the byte bound forces the oldest out: 8 frames of about 4 MiB of
  // data, 64 frames that are mostly 8192-slot tables, and 3 frames of nearly 8 MiB each, no two of
  // which fit together.
  const Case cases[] = {
      {"frames of many full pieces", 8, 4096, 4095, kVideoPieceSize},
      // Mostly bookkeeping: the piece tables count too.
      {"many frames of the most pieces, one byte in", kMaxPartialFrames, kMaxFramePieces, 1, 1},
      {"frames of the most pieces, nearly whole", 3, kMaxFramePieces, kMaxFramePieces - 1, kVideoPieceSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReassembler r;
    size_t most = 0;
    for (uint32_t key = 1; key <= c.frames; ++key) {
      for (uint32_t p = 1; p <= c.piecesFed; ++p) {
        ASSERT_EQ(r.Feed(Piece(key, p, c.count, c.bytes), 1).outcome, FrameReassembler::Outcome::kHeld);
        // Records the peak after every piece, not only at the end.
        most = std::max(most, r.HeldBytes());
      }
    }
    EXPECT_LE(most, kMaxPartialFrameBytes);
    EXPECT_GT(most, kMaxPartialFrameBytes / 2);  // the bound, not something smaller, was reached
    // The newest frame survived and completes; the oldest went first.
    FrameReassembler::Result last;
    // Completes only the newest frame. MakeRoom never evicts the partial frame that a piece is
    // joining.
    for (uint32_t p = c.piecesFed + 1; p <= c.count; ++p) last = r.Feed(Piece(c.frames, p, c.count, c.bytes), 2);
    EXPECT_EQ(last.outcome, FrameReassembler::Outcome::kDelivered);
    EXPECT_EQ(last.frame.size(), static_cast<size_t>(c.count) * c.bytes);
    EXPECT_LE(r.HeldBytes(), kMaxPartialFrameBytes);
    // Key 1 was either evicted or still lacks pieces, so one more piece leaves it held.
    EXPECT_EQ(r.Feed(Piece(1, c.count, c.count, c.bytes), 2).outcome, FrameReassembler::Outcome::kHeld);
    // Everything was last touched at time 2 or earlier, so every partial frame has reached
    // kFrameSweepAgeSeconds and the sweep empties the reassembler.
    r.Sweep(2 + kFrameSweepAgeSeconds);
    EXPECT_EQ(r.PartialFrames(), 0u);
    EXPECT_EQ(r.HeldBytes(), 0u);
  }
}

TEST(VideoFrameTest, OnlyTheLastThirtyKeysCountAsDuplicates) {
  FrameReassembler r;
  std::vector<TransmitVideoFrameData> firsts;
  for (uint32_t key = 1; key <= 31; ++key) {
    // 1500 bytes make 2 pieces, so each key completes on its second piece and enters the recent
    // window.
    auto msgs = SplitVideoFrame(Bytes(1500, key), 0, 0, key);
    firsts.push_back(msgs[0]);
    r.Feed(msgs[0], 1);
    ASSERT_EQ(r.Feed(msgs[1], 1).outcome, FrameReassembler::Outcome::kDelivered);
  }
  // 31 keys have completed and the window holds 30, so key 1 has dropped out.
  EXPECT_EQ(r.RecentKeys(), 30u);
  // Key 1's first piece is no longer a duplicate and starts a new partial frame, while key 31 is
  // still refused.
  EXPECT_EQ(r.Feed(firsts[0], 1).outcome, FrameReassembler::Outcome::kHeld);
  EXPECT_EQ(r.Feed(firsts[30], 1).outcome, FrameReassembler::Outcome::kDuplicate);
}

}  // namespace
}  // namespace protocol::p2p
