/*
 * Tests Strand's peer-to-peer UDP sockets over loopback: port conflicts, plain datagrams to and
 * from any address, and the reliable association an active socket opens to a passive one. Endpoint
 * opens a socket with UdpAttr's peer record, waits for its first connected event and binds it to
 * kTransfer with kKey; RunAssociation then connects two such endpoints, directly or through a
 * LossyRelay, and checks what crosses in both directions. Reliable messages and plain datagrams
 * are told apart only by size, plain ones being kPlainSize bytes. Each Endpoint closes its
 * connection and unregisters its recorder when it goes out of scope.
 */
#include "platform/strand/strand_p2p.h"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <cerrno>
#include <map>

#include "platform/strand/strand_p2p_test_support.h"

namespace strand {
namespace {

using namespace std::chrono_literals;
using testing::LossyRelay;
using testing::MakePacket;
using testing::ModulePacket;
using testing::P2PEvent;
using testing::P2PRecorder;

const uint32_t kLoopback = TextToIp("127.0.0.1");
// Plain datagrams of the tests have this size; messages are larger.
constexpr uint32_t kPlainSize = 11;

// No remote address is set, so every send names its destination on the packet, as SendDatagram
// does with setDest.
ConnAttr UdpAttr(IEventHandler* handler, uint16_t port, uint32_t passive, uint32_t ownUid, uint32_t peerUid) {
  ConnAttr attr;
  attr.type = kConnUdp;
  attr.ip = 0;
  attr.handler = handler;
  attr.localPort = port;
  P2PExtRecord ext;
  ext.passive = passive;
  ext.ownUid = ownUid;
  ext.peerUid = peerUid;
  attr.ext = ext;
  return attr;
}

// The transfer and session key the tests' sockets are bound to.
const std::string kTransfer = "T-1";
constexpr uint32_t kKey = 77;

// An opened peer-to-peer UDP socket, bound to a transfer unless `transfer`
// is null, closed at the end of the test.
struct Endpoint {
  // The constructor waits for one kNetConnected, so an association's own connected event is the
  // second one a recorder sees.
  Endpoint(uint32_t passive, uint32_t ownUid, uint32_t peerUid, const std::string* transfer = &kTransfer,
           uint32_t key = kKey) {
    id = ConnCreate(UdpAttr(&events, 0, passive, ownUid, peerUid));
    EXPECT_NE(id, kInvalidConnId);
    EXPECT_EQ(ConnConnect(id), 0);
    EXPECT_TRUE(events.waitCount(kNetConnected, 1));
    uint32_t ip;
    // Only the port is kept: tests reach the endpoint at kLoopback on whatever port the socket
    // got.
    EXPECT_TRUE(ConnGetLocalAddr(id, &ip, &port));
    if (transfer) {
      EXPECT_EQ(ConnBindUdt(id, *transfer, key), 0);
    }
  }
  ~Endpoint() {
    ConnClose(id);
    UnregEvHandler(&events);
  }
  P2PRecorder events;
  uint32_t id = kInvalidConnId;
  uint16_t port = 0;
};

void SendDatagram(uint32_t connId, const std::string& bytes, uint16_t toPort) {
  Packet* p = MakePacket(bytes);
  p->setDest(kLoopback, toPort);
  EXPECT_EQ(ConnSend(connId, p), 0);
  PacketRelease(p);
}

void SendUdt(uint32_t connId, const std::string& bytes) {
  // The zeroed reserve sits in front of the message bytes, and the receiver gets back only the
  // message.
  Packet* p = MakePacket(bytes, kUdtReserve);
  EXPECT_EQ(PostStrandWinMsgSend(connId, p, kMsgSendUdt, 0, 1), 0);
  PacketRelease(p);
}

void SendRudp(uint32_t connId, const std::string& bytes, uint16_t toPort, uint32_t reliable) {
  // The caller's buffer is larger than the packet: its header tells.
  Packet* p = MakePacket(bytes + std::string(1024, '\xEE'));
  p->setDest(kLoopback, toPort);
  EXPECT_EQ(PostStrandWinMsgSend(connId, p, kMsgSendRudp, 0x1234, reliable), 0);
  PacketRelease(p);
}

std::vector<std::string> DataBytes(P2PRecorder& rec) {
  std::vector<std::string> out;
  for (const P2PEvent& e : rec.of(kNetData)) out.push_back(e.bytes);
  return out;
}

// A bind conflict is reported by ConnConnect's -1 and errno, not by a kNetConnectFailed event; the
// check for that event comes after waiting for the second socket's connected event.
TEST(StrandP2PUdp, ATakenPortFailsTheConnectAndTheNextPortServes) {
  asio::io_context io;
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  const uint16_t taken = holder.local_endpoint().port();
  P2PRecorder events;
  const uint32_t first = ConnCreate(UdpAttr(&events, taken, 1, 1, 2));
  ASSERT_NE(first, kInvalidConnId);
  EXPECT_EQ(ConnConnect(first), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(ConnClose(first), 0);
  const uint32_t second = ConnCreate(UdpAttr(&events, 0, 1, 1, 2));
  EXPECT_EQ(ConnConnect(second), 0);
  EXPECT_TRUE(events.waitCount(kNetConnected, 1));
  EXPECT_EQ(events.count(kNetConnectFailed), 0u);
  ConnClose(second);
  UnregEvHandler(&events);
}

TEST(StrandP2PUdp, PlainDatagramsFromAnySourceNameTheirSource) {
  Endpoint a(0, 1, 2);
  asio::io_context io;
  asio::ip::udp::socket one(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::udp::socket two(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), a.port);
  one.send_to(asio::buffer(ModulePacket(20, 1)), to);
  two.send_to(asio::buffer(ModulePacket(30, 2)), to);
  ASSERT_TRUE(a.events.waitCount(kNetData, 2));
  std::map<uint16_t, std::string> bySource;
  for (const P2PEvent& e : a.events.of(kNetData)) {
    EXPECT_EQ(e.sourceIp, kLoopback);
    bySource[e.sourcePort] = e.bytes;
  }
  EXPECT_EQ(bySource[one.local_endpoint().port()], ModulePacket(20, 1));
  EXPECT_EQ(bySource[two.local_endpoint().port()], ModulePacket(30, 2));

  // Sending names the destination per packet.
  SendDatagram(a.id, ModulePacket(40, 3), two.local_endpoint().port());
  std::vector<uint8_t> rx(100);
  asio::ip::udp::endpoint from;
  const size_t n = two.receive_from(asio::buffer(rx), from);
  EXPECT_EQ(std::string(rx.begin(), rx.begin() + n), ModulePacket(40, 3));
  EXPECT_EQ(from.port(), a.port);
}

// Active side a (not passive) and passive side b; messages and plain
// datagrams, optionally through a relay that takes b's place for a.
void RunAssociation(Endpoint& a, Endpoint& b, uint16_t bPortForA, int messages) {
  // The endpoints already counted one connected event each, so a's second one marks the
  // association as up.
  ASSERT_EQ(ConnConnectUdt(a.id, kLoopback, bPortForA, 0, kKey), 0);
  ASSERT_TRUE(a.events.waitCount(kNetConnected, 2));
  std::vector<std::string> sent;
  for (int i = 0; i < messages; ++i) {
    // Sizes from a few bytes to several segments.
    const uint32_t size = 12 + static_cast<uint32_t>((i * 7919) % (i % 10 == 0 ? 200000 : 3000));
    sent.push_back(ModulePacket(size, static_cast<uint32_t>(i)));
    SendUdt(a.id, sent.back());
    // Plain datagrams take the same path as the messages, so a relay may drop them; no test needs
    // all of them.
    if (i % 8 == 0) SendDatagram(a.id, ModulePacket(kPlainSize, 1000 + i), bPortForA);
  }
  // b answers a over the association: a reliable 16387 to the source it saw.
  ASSERT_TRUE(b.events.waitUntil([&](const std::vector<P2PEvent>& events) {
    size_t reliable = 0;
    for (const P2PEvent& e : events) reliable += e.type == kNetData && e.bytes.size() != kPlainSize;
    return reliable >= sent.size();
  }));
  std::vector<std::string> got;
  uint16_t aSeenAs = 0;
  for (const P2PEvent& e : b.events.of(kNetData)) {
    if (e.bytes.size() == kPlainSize) continue;
    got.push_back(e.bytes);
    // The last message's source port is where b answers; through a relay it is the relay's back
    // socket, not a.port.
    aSeenAs = e.sourcePort;
  }
  // Exact equality means no loss, duplication or reordering got through, whatever the relay did.
  EXPECT_EQ(got, sent);
  const std::string answer = ModulePacket(5000, 4242);
  SendRudp(b.id, answer, aSeenAs, 1);
  ASSERT_TRUE(a.events.waitUntil([&](const std::vector<P2PEvent>& events) {
    for (const P2PEvent& e : events) {
      if (e.type == kNetData && e.bytes == answer) return true;
    }
    return false;
  }));
  EXPECT_EQ(a.events.count(kNetClosed) + b.events.count(kNetClosed), 0u);
}

TEST(StrandP2PAssociation, APassiveSocketAcceptsAndPlainDatagramsKeepFlowing) {
  Endpoint a(0, 1, 2);
  Endpoint b(1, 2, 1);
  RunAssociation(a, b, b.port, 200);
  // The plain datagrams arrived beside the association, as plain data.
  size_t plain = 0;
  // Of the 200 messages, 25 were followed by a plain datagram (i % 8 == 0); needing 20 leaves room
  // for a few lost on loopback.
  for (const std::string& bytes : DataBytes(b.events)) plain += bytes.size() == kPlainSize;
  EXPECT_GE(plain, 20u);
  // A best-effort 16387 is a plain datagram.
  SendRudp(b.id, ModulePacket(16, 9), a.port, 0);
  EXPECT_TRUE(a.events.waitUntil([&](const std::vector<P2PEvent>& events) {
    for (const P2PEvent& e : events) {
      if (e.type == kNetData && e.bytes == ModulePacket(16, 9)) return true;
    }
    return false;
  }));
}

TEST(StrandP2PAssociation, SurvivesALossyRelay) {
  const struct {
    uint32_t seed;
    LossyRelay::Faults faults;
  } cases[] = {{1, {10, 5, 10}}, {7, {25, 0, 0}}, {42, {3, 20, 30}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    Endpoint a(0, 1, 2);
    Endpoint b(1, 2, 1);
    // The relay forwards to b, and a connects to the relay's front port in b's place.
    LossyRelay relay(b.port, c.faults, c.seed);
    RunAssociation(a, b, relay.frontPort(), 120);
  }
}

// Uids are public: a passive socket takes a handshake only from the peer it
// expects, for the transfer and with the session key bound on it.
TEST(StrandP2PAssociation, OnlyAPassiveSocketBoundToTheTransferAccepts) {
  const std::string other = "T-2";
  const struct {
    const char* name;
    uint32_t passive;
    uint32_t ownUid;
    uint32_t peerUid;
    const std::string* transfer;
    uint32_t key;
  } refusers[] = {
      {"not passive", 0, 2, 1, &kTransfer, kKey},
      {"expects another peer", 1, 2, 9, &kTransfer, kKey},
      {"is another user", 1, 8, 1, &kTransfer, kKey},
      {"serves another transfer", 1, 2, 1, &other, kKey},
      {"holds another session key", 1, 2, 1, &kTransfer, kKey + 1},
      {"is bound to no transfer", 1, 2, 1, nullptr, kKey},
  };
  for (const auto& r : refusers) {
    SCOPED_TRACE(r.name);
    Endpoint a(0, 1, 2);
    Endpoint b(r.passive, r.ownUid, r.peerUid, r.transfer, r.key);
    ASSERT_EQ(ConnConnectUdt(a.id, kLoopback, b.port, 0, kKey), 0);
    // Seeing this datagram arrive shows b's socket is open and receiving, so a handshake that goes
    // unanswered was refused, not lost to a socket that was not ready.
    SendDatagram(a.id, ModulePacket(12, 1), b.port);
    ASSERT_TRUE(b.events.waitCount(kNetData, 1));
    // A second connected event would mean b accepted; 300 ms bounds how long the test waits for
    // one.
    EXPECT_FALSE(a.events.waitCount(kNetConnected, 2, 300ms));
  }
}

TEST(StrandP2PAssociation, ClosingOneSideEndsTheOther) {
  Endpoint a(0, 1, 2);
  Endpoint b(1, 2, 1);
  ASSERT_EQ(ConnConnectUdt(a.id, kLoopback, b.port, 1, kKey), 0);
  ASSERT_TRUE(a.events.waitCount(kNetConnected, 2));
  SendUdt(a.id, ModulePacket(100, 1));
  ASSERT_TRUE(b.events.waitCount(kNetData, 1));
  ConnClose(b.id);
  // Closing b alone is enough for a to report kNetClosed, without any data sent from b.
  EXPECT_TRUE(a.events.waitCount(kNetClosed, 1));
  // Calls on a closed connection are refused.
  EXPECT_EQ(ConnConnectUdt(b.id, kLoopback, a.port, 0, 0), -1);
  // The closed id is refused before the packet is looked at, so a null packet is enough here.
  EXPECT_EQ(PostStrandWinMsgSend(b.id, nullptr, kMsgSendUdt, 0, 1), -1);
}

}  // namespace
}  // namespace strand
