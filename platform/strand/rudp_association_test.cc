// The reliable-datagram layer between two associations wired in memory, on a
// clock of the test's own: what each sends waits in its wire until the test
// hands it over, so a slow peer and a lost datagram are the test's choice.

#include "platform/strand/rudp_association.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace strand {
namespace {

constexpr uint32_t kTag = 77;
constexpr uint32_t kPayload = 1000;

class Wire : public RudpOwner {
 public:
  void rudpSend(const uint8_t* head, size_t headLen, const uint8_t* data, size_t len, const RudpBytes&) override {
    std::vector<uint8_t> datagram(head, head + headLen);
    if (len) datagram.insert(datagram.end(), data, data + len);
    out.push_back(std::move(datagram));
  }
  void rudpMessage(uint8_t, const uint8_t* message, size_t len, bool) override {
    messages.emplace_back(reinterpret_cast<const char*>(message), len);
  }
  void rudpEstablished() override { established = true; }
  void rudpDead(const char*) override { dead = true; }

  std::deque<std::vector<uint8_t>> out;
  std::vector<std::string> messages;
  bool established = false;
  bool dead = false;
};

bool IsData(const std::vector<uint8_t>& datagram) {
  RudpHeader header;
  return ParseRudpHeader(datagram.data(), datagram.size(), &header) && header.type == kRudpData;
}

size_t CountData(const std::deque<std::vector<uint8_t>>& datagrams) {
  size_t n = 0;
  for (const auto& d : datagrams) n += IsData(d) ? 1 : 0;
  return n;
}

// A sender (active) and a receiver (passive), established.
struct Pair {
  Pair() {
    sender = std::make_unique<RudpAssociation>(senderWire, kTag, RudpHello{1, 2, 0, {}}, kPayload, now);
    senderWire.out.clear();  // the SYN: the receiver below answers it
    receiver = RudpAssociation::Accept(receiverWire, kTag, RudpHello{2, 1, 0, {}}, kPayload, now);
    pass(receiverWire, *sender);
  }

  // Hands what `from` sent to `to`, as one batch read from the socket.
  void pass(Wire& from, RudpAssociation& to) {
    std::deque<std::vector<uint8_t>> batch;
    batch.swap(from.out);
    for (const auto& d : batch) to.onDatagram(d.data(), d.size(), now);
    to.flushAck();
  }

  // Both ways until the receiver has `count` messages (or nothing moves).
  void run(size_t count) {
    for (int round = 0; round < 10000 && receiverWire.messages.size() < count; ++round) {
      now += 1000;
      pass(senderWire, *receiver);
      pass(receiverWire, *sender);
      sender->onTick(now);
      receiver->onTick(now);
    }
  }

  uint64_t now = 1'000'000;
  Wire senderWire;
  Wire receiverWire;
  std::unique_ptr<RudpAssociation> sender;
  std::unique_ptr<RudpAssociation> receiver;
};

std::string Bytes(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

bool Send(RudpAssociation& a, const std::string& message, uint64_t now) {
  const bool ok = a.sendMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size(), 0);
  a.flush(now);
  return ok;
}

// Room for ten datagrams in the half of it the association takes.
constexpr size_t kTenDatagrams = (kRudpDataHeader + kPayload + kRudpDatagramCharge) * 20;

TEST(RudpAssociation, TheOfferedWindowFitsTheReceiveBuffer) {
  struct Case {
    const char* name;
    size_t receiveBuffer;
    uint32_t window;
    size_t ownerRoom = SIZE_MAX;
  };
  const Case cases[] = {
      {"unknown buffer: no bound", 0, kRudpWindow},
      {"room for ten datagrams", kTenDatagrams, 10},
      {"a tiny buffer still lets some through", 100, 4},
      {"a huge buffer is bounded by the layer's own window", size_t{1} << 40, kRudpWindow},
      {"the owner takes three more payloads", kTenDatagrams, 3, 3 * kPayload + kPayload / 2},
      {"the owner takes more than the buffer holds", kTenDatagrams, 10, 100 * kPayload},
      {"the owner takes nothing: no room at all", kTenDatagrams, 0, 0},
  };
  for (const Case& c : cases) {
    Pair pair;
    pair.receiver->setReceiveBuffer(c.receiveBuffer);
    pair.receiver->setOwnerRoom(c.ownerRoom);
    EXPECT_EQ(pair.receiver->offeredWindow(), c.window) << c.name;
  }
}

// The receiver's owner lags (its writer is held up): the receiver offers no
// room, and the sender, whatever it has queued, sends nothing more and
// resends nothing until room opens. The ACK that opens it goes at once; when
// it is lost, the sender's keep-alive brings the answer that opens it.
TEST(RudpAssociation, AnOwnerWithNoRoomStopsTheSenderUntilRoomOpens) {
  for (const bool updateLost : {false, true}) {
    const char* name = updateLost ? "window update lost" : "window update arrives";
    Pair pair;
    ASSERT_TRUE(Send(*pair.sender, "hello", pair.now));
    pair.run(1);
    pair.pass(pair.receiverWire, *pair.sender);
    pair.receiver->setOwnerRoom(0);
    const std::string first = Bytes(20 * kPayload, 'f');
    ASSERT_TRUE(Send(*pair.sender, first, pair.now));
    pair.run(2);
    ASSERT_EQ(pair.receiverWire.messages.size(), 2u) << name;
    EXPECT_EQ(pair.receiverWire.messages[1], first) << name;
    pair.pass(pair.receiverWire, *pair.sender);
    EXPECT_EQ(pair.receiver->offeredWindow(), 0u) << name;
    // Half a second with more queued: nothing goes, nothing is taken as lost.
    const std::string second = Bytes(20 * kPayload, 's');
    ASSERT_TRUE(Send(*pair.sender, second, pair.now));
    for (int i = 0; i < 50; ++i) {
      pair.now += 10'000;
      pair.sender->onTick(pair.now);
      pair.receiver->onTick(pair.now);
      pair.pass(pair.receiverWire, *pair.sender);
    }
    EXPECT_EQ(CountData(pair.senderWire.out), 0u) << name;
    EXPECT_FALSE(pair.sender->dead()) << name;
    pair.receiver->setOwnerRoom(SIZE_MAX);
    ASSERT_EQ(pair.receiverWire.out.size(), 1u) << name;  // the ACK that opens it
    if (updateLost) {
      pair.receiverWire.out.clear();
      pair.pass(pair.senderWire, *pair.receiver);  // keep-alives, answered with the window
      pair.pass(pair.receiverWire, *pair.sender);
      EXPECT_EQ(CountData(pair.senderWire.out), 0u) << name;
      pair.now += kRudpKeepAliveUs;
      pair.sender->onTick(pair.now);
      pair.pass(pair.senderWire, *pair.receiver);
    }
    pair.pass(pair.receiverWire, *pair.sender);
    EXPECT_EQ(CountData(pair.senderWire.out), 20u) << name;
    pair.run(3);
    ASSERT_EQ(pair.receiverWire.messages.size(), 3u) << name;
    EXPECT_EQ(pair.receiverWire.messages[2], second) << name;
    EXPECT_EQ(pair.sender->retransmissions(), 0u) << name;
  }
}

// A peer's socket drops what does not fit its buffer; the sender keeps no
// more in flight than the receiver offers, however large its own window.
TEST(RudpAssociation, NoMoreIsInFlightThanTheReceiverOffers) {
  Pair pair;
  pair.receiver->setReceiveBuffer(kTenDatagrams);
  // A first message brings the receiver's window to the sender.
  ASSERT_TRUE(Send(*pair.sender, "hello", pair.now));
  pair.run(1);
  pair.pass(pair.receiverWire, *pair.sender);
  const std::string big = Bytes(100 * kPayload, 'a');
  ASSERT_TRUE(Send(*pair.sender, big, pair.now));
  EXPECT_EQ(CountData(pair.senderWire.out), 10u);
  EXPECT_GT(pair.sender->congestionWindow(), 10u);
  // Nothing more goes until the receiver answers.
  pair.now += 1000;
  pair.sender->onTick(pair.now);
  EXPECT_EQ(CountData(pair.senderWire.out), 10u);
  pair.run(2);
  ASSERT_EQ(pair.receiverWire.messages.size(), 2u);
  EXPECT_EQ(pair.receiverWire.messages[1], big);
  EXPECT_EQ(pair.sender->retransmissions(), 0u);
}

// A time-out while the receiver was only slow: the first copies arrive and
// are answered; the sender must not send the whole window again. A real
// loss is still sent again and arrives.
TEST(RudpAssociation, ATimeOutThatWasNoLossIsUndone) {
  struct Case {
    const char* name;
    bool lost;  // the datagrams in flight never arrive
  };
  for (const Case c : {Case{"slow receiver", false}, Case{"lost datagrams", true}}) {
    Pair pair;
    // Round trips of about a millisecond.
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(Send(*pair.sender, Bytes(10, 'x'), pair.now));
      pair.run(static_cast<size_t>(i + 1));
    }
    pair.pass(pair.receiverWire, *pair.sender);
    ASSERT_EQ(pair.sender->retransmissions(), 0u);
    const std::string big = Bytes(20 * kPayload, 'b');
    ASSERT_TRUE(Send(*pair.sender, big, pair.now));
    std::deque<std::vector<uint8_t>> inFlight;
    inFlight.swap(pair.senderWire.out);
    ASSERT_EQ(CountData(inFlight), 20u);
    const uint32_t window = pair.sender->congestionWindow();
    // The receiver's thread does not run for half a second.
    pair.now += 500'000;
    pair.sender->onTick(pair.now);
    const uint64_t resentAtTimeOut = pair.sender->retransmissions();
    ASSERT_GT(resentAtTimeOut, 0u) << c.name;
    ASSERT_LT(resentAtTimeOut, 20u) << c.name;
    if (!c.lost) {
      // The first copies were in its socket all along, before the copies sent again.
      inFlight.insert(inFlight.end(), pair.senderWire.out.begin(), pair.senderWire.out.end());
      pair.senderWire.out.swap(inFlight);
    }
    pair.run(9);
    ASSERT_EQ(pair.receiverWire.messages.size(), 9u) << c.name;
    EXPECT_EQ(pair.receiverWire.messages[8], big) << c.name;
    if (c.lost) {
      EXPECT_EQ(pair.sender->spuriousTimeouts(), 0u) << c.name;
      EXPECT_GE(pair.sender->retransmissions(), 20u) << c.name;
    } else {
      EXPECT_EQ(pair.sender->spuriousTimeouts(), 1u) << c.name;
      EXPECT_EQ(pair.sender->retransmissions(), resentAtTimeOut) << c.name;
      EXPECT_GE(pair.sender->congestionWindow(), window) << c.name;
    }
  }
}

uint32_t Le32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

void AddLe32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), b, b + 4);
}

// An acknowledgement as a peer may forge it: a cumulative point and ranges.
std::vector<uint8_t> Ack(uint32_t cumulative, const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::vector<uint8_t> d;
  AddLe32(d, kRudpMagic);
  d.push_back(kRudpAck);
  AddLe32(d, kTag);
  AddLe32(d, cumulative);
  AddLe32(d, 0);  // no echo
  AddLe32(d, kRudpWindow);
  d.push_back(static_cast<uint8_t>(ranges.size()));
  for (const auto& [first, end] : ranges) {
    AddLe32(d, first);
    AddLe32(d, end);
  }
  return d;
}

// A peer acknowledges only what is in flight: a cumulative point or a range
// outside it (however it wraps) acknowledges nothing and costs no walk over
// the sequence numbers it spans; what is in flight still arrives.
TEST(RudpAssociation, AcknowledgementsOutsideWhatIsInFlightAreRefused) {
  struct Case {
    const char* name;
    uint32_t cumulative;  // from the first segment in flight
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
  };
  constexpr uint32_t kHalf = 0x80000000u;
  const std::vector<Case> cases = {
      {"a range from past the last sent to half the space away", 0, {{4, kHalf + 3}}},
      {"every range of an acknowledgement so", 0, std::vector<std::pair<uint32_t, uint32_t>>(32, {4, kHalf + 3})},
      {"a range that starts before the first in flight", 0, {{0u - 5, 2}}},
      {"a range that ends past the last sent", 0, {{1, 5}}},
      {"a range that wraps backwards", 0, {{2, 1}}},
      {"a cumulative point past the last sent", 5, {}},
      {"a cumulative point half the space away", kHalf + 2, {}},
  };
  for (const Case& c : cases) {
    Pair pair;
    const std::string message = Bytes(3 * kPayload, 'c');
    ASSERT_TRUE(Send(*pair.sender, message, pair.now));
    ASSERT_EQ(CountData(pair.senderWire.out), 3u) << c.name;
    const uint32_t first = Le32(pair.senderWire.out.front().data() + kRudpHeader);
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& [from, end] : c.ranges) ranges.push_back({first + from, first + end});
    const std::vector<uint8_t> forged = Ack(first + c.cumulative, ranges);
    pair.sender->onDatagram(forged.data(), forged.size(), pair.now);
    EXPECT_EQ(pair.sender->ackedBytes(), 0u) << c.name;
    EXPECT_FALSE(pair.sender->dead()) << c.name;
    pair.run(1);
    ASSERT_EQ(pair.receiverWire.messages.size(), 1u) << c.name;
    EXPECT_EQ(pair.receiverWire.messages[0], message) << c.name;
    pair.pass(pair.receiverWire, *pair.sender);
    EXPECT_EQ(pair.sender->ackedBytes(), message.size()) << c.name;
  }
}

}  // namespace
}  // namespace strand
