/*
 * Tests UdpFragmentChannel through a fake link manager that records what is sent and a manual host
 * clock that drives time and the sweep timer. The tests cover splitting, id numbering,
 * out-of-order and repeated pieces, malformed pieces, one-piece messages, idle expiry, Reset, and
 * the message and byte limits.
 */
#include "udp/udp_fragment_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/limits.h"
#include "login/forward_test_fakes.h"
#include "login/login_test_fakes.h"
#include "udp/udp_fragment_packet.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

using testing::Decode;
using testing::FakeUdpLinkManager;

constexpr uint32_t kUri = 68119;

// A body of exactly the given bytes.
struct RawPacket : public sox::Marshallable {
  std::string bytes;
  explicit RawPacket(std::string b = {}) : bytes(std::move(b)) {}
  void marshal(sox::Pack& p) const override { p.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
};

// The bytes vary with position, so a piece joined in the wrong place changes the result.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

PCS_UdpFragment Piece(uint64_t id, uint32_t total, uint32_t index, std::string piece, uint32_t uri = kUri) {
  PCS_UdpFragment f;
  f.id = id;
  f.total = total;
  f.index = index;
  f.uri = uri;
  f.piece = std::move(piece);
  return f;
}

class UdpFragmentChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock(1000, 1700000000000);
    channel.SetUdpLinkManager(&links);
    channel.SetUid(77);
  }

  std::vector<PCS_UdpFragment> Sent() const {
    std::vector<PCS_UdpFragment> pieces;
    for (const auto& s : links.sent) {
      // Every piece goes out under the fragment URI, and the inner URI travels inside the piece.
      EXPECT_EQ(s.uri, PCS_UdpFragment::kUri);
      pieces.push_back(Decode<PCS_UdpFragment>(s.body));
    }
    return pieces;
  }

  // Feeds the pieces; the completed packets, in order.
  std::vector<std::pair<uint32_t, std::string>> Feed(const std::vector<PCS_UdpFragment>& pieces) {
    std::vector<std::pair<uint32_t, std::string>> done;
    for (const auto& piece : pieces) {
      uint32_t uri = 0;
      std::string body;
      if (channel.Receive(piece, uri, body)) done.emplace_back(uri, body);
    }
    return done;
  }

  FakeUdpLinkManager links;
  UdpFragmentChannel channel;
};

TEST_F(UdpFragmentChannelTest, CutsBodiesInto1024BytePiecesUnderOneMessageId) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  // Sizes straddle the 1024-byte piece: 1025 gives a 1-byte tail, 3000 gives 1024 + 1024 + 952,
  // and 0 sends nothing.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {3000, {1024, 1024, 952}}, {2048, {1024, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    links.sent.clear();
    const std::string body = Pattern(c.size);
    channel.Send(kUri, RawPacket(body));
    const std::vector<PCS_UdpFragment> pieces = Sent();
    ASSERT_EQ(pieces.size(), c.pieces.size());
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].id, pieces[0].id);
      // The high half is the uid 77 set in SetUp.
      EXPECT_EQ(pieces[i].id >> 32, 77u);
      EXPECT_EQ(pieces[i].total, c.pieces.size());
      EXPECT_EQ(pieces[i].index, i);
      EXPECT_EQ(pieces[i].uri, kUri);
      EXPECT_EQ(pieces[i].piece.size(), c.pieces[i]);
      joined += pieces[i].piece;
    }
    EXPECT_EQ(joined, body);
  }
}

TEST_F(UdpFragmentChannelTest, NumbersMessagesFromTheClockAndAnEmptyBodyUsesANumber) {
  // Built after SetUp, so its sequence starts from the clock as set there, at 1700000000 seconds.
  UdpFragmentChannel fresh;
  fresh.SetUdpLinkManager(&links);
  fresh.Send(kUri, RawPacket("a"));
  fresh.Send(kUri, RawPacket());
  fresh.SetUid(5);
  fresh.Send(kUri, RawPacket("b"));
  const std::vector<PCS_UdpFragment> pieces = Sent();
  ASSERT_EQ(pieces.size(), 2u);
  // With uid 0 the id is just the sequence. The empty body took 1700000001 without sending, and
  // after SetUid(5) the third message is 5 << 32 | 1700000002.
  EXPECT_EQ(pieces[0].id, 1700000000u);
  EXPECT_EQ(pieces[1].id, uint64_t{5} << 32 | 1700000002u);
}

TEST_F(UdpFragmentChannelTest, JoinsPiecesArrivingInAnyOrderInIndexOrder) {
  const std::string body = Pattern(5000);
  channel.Send(kUri, RawPacket(body));
  std::vector<PCS_UdpFragment> pieces = Sent();
  // 5000 bytes need four 1024-byte pieces and one of 904.
  ASSERT_EQ(pieces.size(), 5u);
  // Piece 0 arrives twice and piece 1 comes last, so only the sixth call completes the message.
  std::vector<PCS_UdpFragment> shuffled = {pieces[3], pieces[0], pieces[4], pieces[0], pieces[2], pieces[1]};
  // The receiver has no link manager, since receiving never calls one.
  UdpFragmentChannel receiver;
  std::vector<std::pair<uint32_t, std::string>> done;
  for (size_t i = 0; i < shuffled.size(); ++i) {
    uint32_t uri = 0;
    std::string joined;
    const bool complete = receiver.Receive(shuffled[i], uri, joined);
    EXPECT_EQ(complete, i + 1 == shuffled.size()) << i;
    if (complete) done.emplace_back(uri, joined);
  }
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].first, kUri);
  EXPECT_EQ(done[0].second, body);
  EXPECT_EQ(receiver.reassemblyCount(), 0u);
  // Completion erases the entry and subtracts its bytes.
  EXPECT_EQ(receiver.bufferedBytes(), 0u);
}

TEST_F(UdpFragmentChannelTest, DropsPiecesThatCannotBelongToABoundedMessage) {
  struct Case {
    const char* name;
    PCS_UdpFragment piece;
  };
  const Case cases[] = {
      {"total 0", Piece(1, 0, 0, "x")},
      {"index equal to total", Piece(1, 2, 2, "x")},
      {"index above total", Piece(1, 2, 0xFFFFFFFF, "x")},
      {"total beyond the packet bound", Piece(1, kMaxFragmentPieces + 1, 0, "x")},
      {"total far beyond the packet bound", Piece(1, 0xFFFFFFFF, 3, "x")},
      {"piece longer than 1024 bytes", Piece(1, 2, 0, std::string(1025, 'x'))},
      {"single piece longer than 1024 bytes", Piece(1, 1, 0, std::string(1025, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    EXPECT_TRUE(Feed({c.piece}).empty());
    EXPECT_EQ(channel.reassemblyCount(), 0u);
    EXPECT_EQ(cap.countContaining("[UdpFragmentChannel::Receive] piece"), 1u);
  }
  // The largest message the bound allows is taken.
  EXPECT_TRUE(Feed({Piece(1, kMaxFragmentPieces, kMaxFragmentPieces - 1, "x")}).empty());
  EXPECT_EQ(channel.reassemblyCount(), 1u);
}

TEST_F(UdpFragmentChannelTest, CompletesOnlyWithEveryIndexPresent) {
  // Three copies of piece 0 of a two-piece message never complete it.
  EXPECT_TRUE(Feed({Piece(9, 2, 0, "ab"), Piece(9, 2, 0, "zz"), Piece(9, 2, 0, "ab")}).empty());
  // Only the first "ab" is stored; the later copies add no bytes.
  EXPECT_EQ(channel.bufferedBytes(), 2u);
  // The first copy of a piece wins.
  const auto done = Feed({Piece(9, 2, 1, "cd")});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].second, "abcd");
}

TEST_F(UdpFragmentChannelTest, IgnoresPiecesThatDisagreeWithTheFirstPiece) {
  // The piece with total 4 and the one with URI kUri + 1 disagree with the first piece, so they
  // are dropped and "b" must arrive again.
  EXPECT_TRUE(Feed({Piece(5, 3, 0, "a"), Piece(5, 4, 1, "b"), Piece(5, 3, 1, "b", kUri + 1)}).empty());
  const auto done = Feed({Piece(5, 3, 2, "c"), Piece(5, 3, 1, "b")});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], std::make_pair(kUri, std::string("abc")));
}

TEST_F(UdpFragmentChannelTest, SinglePieceCompletesAtOnceAndEndsAnUnfinishedMessageOfItsId) {
  EXPECT_TRUE(Feed({Piece(5, 3, 0, "a")}).empty());
  // A total of 1 completes at once with its own URI 444 and discards the three-piece message 5.
  const auto done = Feed({Piece(5, 1, 0, "whole", 444)});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], std::make_pair(444u, std::string("whole")));
  EXPECT_EQ(channel.reassemblyCount(), 0u);
  EXPECT_EQ(channel.bufferedBytes(), 0u);
}

TEST_F(UdpFragmentChannelTest, SendersWithTheSameSequenceDoNotMix) {
  const uint64_t fromA = uint64_t{1} << 32 | 42;
  const uint64_t fromB = uint64_t{2} << 32 | 42;
  // Both ids share the low half 42, but their uid halves keep them apart.
  EXPECT_TRUE(Feed({Piece(fromA, 2, 0, "A0"), Piece(fromB, 2, 1, "B1")}).empty());
  const auto done = Feed({Piece(fromB, 2, 0, "B0"), Piece(fromA, 2, 1, "A1")});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].second, "B0B1");
  // B completes first because its missing piece is fed first.
  EXPECT_EQ(done[1].second, "A0A1");
}

TEST_F(UdpFragmentChannelTest, ForgetsMessagesIdleForMoreThanAMinute) {
  Feed({Piece(1, 2, 0, "a")});
  hostloop::Advance(30000);
  // Both messages are last active 30 s in.
  Feed({Piece(2, 2, 0, "b"), Piece(1, 2, 0, "a")});  // a repeat keeps message 1 alive
  hostloop::Advance(60000);
  // At 90 s both have been idle exactly 60 s, which is not more than kMaxIdleSeconds, so both
  // remain.
  EXPECT_EQ(channel.reassemblyCount(), 2u);
  hostloop::Advance(10000);
  // Ten seconds later a sweep finds both idle for 70 s.
  EXPECT_EQ(channel.reassemblyCount(), 0u);
  EXPECT_EQ(channel.bufferedBytes(), 0u);
}

TEST_F(UdpFragmentChannelTest, ResetForgetsEveryMessageAndClearsTheLinksCache) {
  Feed({Piece(1, 2, 0, "a")});
  channel.Reset();
  // Reset asks the link manager to drop its cache exactly once.
  EXPECT_EQ(links.cacheClears, 1);
  EXPECT_EQ(channel.reassemblyCount(), 0u);
  // A late piece of the earlier message starts over and never completes alone.
  EXPECT_TRUE(Feed({Piece(1, 2, 1, "b")}).empty());
  EXPECT_EQ(channel.reassemblyCount(), 1u);
  hostloop::Advance(80000);
  // With no further piece it is idle past the limit and swept.
  EXPECT_EQ(channel.reassemblyCount(), 0u);
}

TEST_F(UdpFragmentChannelTest, KeepsAtMost64MessagesEvictingTheLeastRecentlyActive) {
  // One piece each fills the message limit, and the eviction order follows id order.
  for (uint64_t id = 1; id <= kMaxFragmentReassemblies; ++id) Feed({Piece(id, 2, 0, "x")});
  Feed({Piece(1, 2, 0, "x")});  // message 1 is active again; message 2 is now the oldest
  LogCapture cap;
  // A new id at the limit evicts exactly one message: message 2, the least recently touched.
  Feed({Piece(1000, 2, 0, "y")});
  EXPECT_EQ(channel.reassemblyCount(), kMaxFragmentReassemblies);
  EXPECT_EQ(cap.countContaining("message 2 evicted"), 1u);
  // Message 2 starts over, evicting message 3, which is now the oldest, so it cannot complete.
  EXPECT_TRUE(Feed({Piece(2, 2, 1, "z")}).empty());  // starts over
  // Message 1 survived both evictions and completes with its second piece.
  EXPECT_EQ(Feed({Piece(1, 2, 1, "z")}).size(), 1u);
}

TEST_F(UdpFragmentChannelTest, BufferedBytesStayWithinThePacketBound) {
  // Message 1 holds 1024 bytes and is the only other message.
  Feed({Piece(1, 2, 0, std::string(1024, 'a'))});
  // A message of the largest size: its last piece needs the room message 1 holds.
  const uint64_t big = 2;
  const std::string piece(1024, 'b');
  for (uint32_t i = 0; i + 1 < kMaxFragmentPieces; ++i) {
    ASSERT_TRUE(Feed({Piece(big, kMaxFragmentPieces, i, piece)}).empty());
  }
  // 1024 + (kMaxFragmentPieces - 1) * 1024 bytes are now held, which the test expects to equal the
  // byte limit exactly.
  EXPECT_EQ(channel.bufferedBytes(), kMaxFragmentBufferedBytes);
  // The last piece would pass the limit, so MakeRoom evicts message 1, the only entry other than
  // big; the piece is then stored and completes the message.
  const auto done = Feed({Piece(big, kMaxFragmentPieces, kMaxFragmentPieces - 1, piece)});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].second.size(), size_t{kMaxFragmentPieces} * 1024);
  EXPECT_EQ(channel.reassemblyCount(), 0u);
  EXPECT_EQ(channel.bufferedBytes(), 0u);
}

}  // namespace
}  // namespace protocol
