#include "testserver/data_link_sender.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kChunk = 4961;
constexpr uint32_t kEnd = 5729;
const std::string kGuid = "{guid}";

struct Data {
  uint32_t seq = 0;
  uint32_t inner = 0;
  std::string payload;
};

Data Read(const std::string& datagram) {
  std::optional<PacketView> view = ReadPacket(datagram);
  EXPECT_TRUE(view && view->uri == 5217 && view->length == datagram.size());
  WireReader r(view->body);
  EXPECT_EQ(r.varstr(), kGuid);
  r.u32();
  Data d;
  d.seq = r.u32();
  d.inner = r.u32();
  d.payload = r.varstr();
  EXPECT_EQ(r.left(), 0u);
  return d;
}

std::vector<uint32_t> Seqs(const DataLinkSender::Datagrams& out) {
  std::vector<uint32_t> seqs;
  for (const std::string& d : out) seqs.push_back(Read(d).seq);
  return seqs;
}

std::shared_ptr<const std::string> Bytes(size_t n) {
  std::mt19937 gen(static_cast<uint32_t>(n));
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return std::make_shared<const std::string>(std::move(out));
}

// A receiver that acknowledges every datagram in the order they were sent,
// nothing lost: the image comes back whole, the end marker last, and never
// more than 50 are outstanding counting the one acknowledged (49 after it).
TEST(DataLinkSenderTest, ALosslessTransferSendsEveryChunkOnceAndTheMarkerLast) {
  struct Case {
    const char* name;
    std::shared_ptr<const std::string> image;
    uint16_t result;
    size_t chunks;
  } cases[] = {
      {"none", nullptr, 404, 0},
      {"empty", Bytes(0), 200, 0},
      {"one byte", Bytes(1), 200, 1},
      {"one chunk", Bytes(1024), 200, 1},
      {"two chunks", Bytes(2048), 200, 2},
      {"a chunk and a byte", Bytes(1025), 200, 2},
      {"many", Bytes(300 * 1024 + 7), 200, 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataLinkSender sender(kGuid, c.image, c.result);
    std::deque<std::string> wire;
    for (std::string& d : sender.start(0)) wire.push_back(std::move(d));
    std::string image;
    std::vector<uint32_t> seqs;
    std::optional<Data> end;
    size_t most = 0;
    while (!wire.empty()) {
      most = std::max(most, sender.outstanding());
      const Data d = Read(wire.front());
      wire.pop_front();
      seqs.push_back(d.seq);
      ASSERT_FALSE(end) << "after the marker: " << d.seq;
      if (d.inner == kChunk) {
        image += WireReader(d.payload).varstr();
      } else {
        ASSERT_EQ(d.inner, kEnd);
        end = d;
      }
      for (std::string& next : sender.onAck(d.seq, 0)) wire.push_back(std::move(next));
    }
    ASSERT_TRUE(end);
    EXPECT_TRUE(sender.done());
    EXPECT_EQ(seqs.size(), c.chunks + 1);
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i);
    EXPECT_TRUE(image == (c.image ? *c.image : std::string()));
    WireReader marker(end->payload);
    EXPECT_EQ(marker.varstr(), kGuid);
    EXPECT_EQ(marker.u16(), c.result);
    EXPECT_LE(most, 49u);
    if (c.chunks > 100) {
      EXPECT_EQ(most, 49u);
    }
  }
}

TEST(DataLinkSenderTest, TheWindowOpensByAcknowledgedBytesAndAGapResendsTheLowestOnly) {
  DataLinkSender sender(kGuid, Bytes(100 * 1024), 200);
  EXPECT_EQ(Seqs(sender.start(0)), (std::vector<uint32_t>{0}));
  EXPECT_EQ(sender.window(), 1024u);
  EXPECT_EQ(Seqs(sender.onAck(0, 0)), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(sender.window(), 3072u);
  EXPECT_EQ(Seqs(sender.onAck(1, 0)), (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(sender.window(), 4437u);
  // Duplicate and unknown acknowledgements change nothing.
  EXPECT_TRUE(sender.onAck(1, 0).empty());
  EXPECT_TRUE(sender.onAck(77, 0).empty());
  EXPECT_EQ(sender.window(), 4437u);
  // In order until 30 are out, then 2.. is missing: acknowledgements above
  // it send nothing new, and 2 goes again on gap counts 0 to 4, 10 and 20.
  uint32_t lowest = 2;
  std::vector<uint32_t> sent;
  while (sender.outstanding() < 30) {
    for (uint32_t s : Seqs(sender.onAck(lowest++, 0))) sent.push_back(s);
  }
  const uint32_t missing = lowest;
  const uint32_t top = sent.back();
  std::vector<size_t> resentOn;
  for (uint32_t n = missing + 1, count = 0; n <= top && count <= 21; ++n, ++count) {
    const std::vector<uint32_t> out = Seqs(sender.onAck(n, 0));
    if (out.empty()) continue;
    EXPECT_EQ(out, (std::vector<uint32_t>{missing}));
    resentOn.push_back(count);
  }
  EXPECT_EQ(resentOn, (std::vector<size_t>{0, 1, 2, 3, 4, 10, 20}));
  // Once it arrives, new chunks go out again, at most 50 counting it.
  const std::vector<uint32_t> after = Seqs(sender.onAck(missing, 0));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), top + 1);
  EXPECT_LE(after.back(), missing + 49);
}

TEST(DataLinkSenderTest, TicksSetTheWindowToTheAcknowledgedRateAndResendOldChunksFiveAtMost) {
  DataLinkSender sender(kGuid, Bytes(100 * 1024), 200);
  sender.start(0);
  sender.onAck(0, 0);
  sender.onAck(1, 0);
  EXPECT_EQ(Seqs(sender.onAck(2, 100)), (std::vector<uint32_t>{7, 8}));
  // 3 x 1026 bytes acknowledged in the first tick.
  EXPECT_TRUE(sender.onTick(500).empty());
  EXPECT_EQ(sender.window(), 3078u);
  EXPECT_EQ(sender.threshold(), 3078u);
  // 3 to 6 went at 0, 7 and 8 at 100: 7 is not yet 800 ms old.
  EXPECT_EQ(Seqs(sender.onTick(850)), (std::vector<uint32_t>{3, 4, 5, 6}));
  EXPECT_EQ(sender.window(), 2048u);
  // A resent chunk keeps its first time: it goes on every tick; 8 is old
  // too, but beyond the first five.
  EXPECT_EQ(Seqs(sender.onTick(1000)), (std::vector<uint32_t>{3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace testserver
