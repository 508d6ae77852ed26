/*
 * Tests the Strand-backed connections (TCPConnection, UDTConnection through their P2PConnection
 * base) and the local port picker against real loopback sockets opened with asio. Each connection
 * is made with new and handed back with Close followed by hostloop::Dispatch, which runs the
 * deferred deletion, so the tests never delete one themselves. RecordingHandler plays the
 * transport as both data handler and event sink, and the tests check what reaches it. Some tests
 * call OnEvent directly from the test thread to stand in for Strand's network thread. The order is
 * fixed: events are queued first, then the host loop is dispatched, then the handler's vectors are
 * read.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "p2p/net/forged_records_test_support.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/tcp_connection.h"
#include "p2p/net/udt_connection.h"
#include "platform/host_loop.h"
#include "tests/support/wait.h"

namespace {

using namespace protocol;
using namespace protocol::p2p;

struct Received {
  std::string bytes;
  LinkBase* link;
};

// Stores every callback so a test can check what was delivered, in order, and through which
// connection.
class RecordingHandler : public WinDataHandler, public StrandEventSink {
 public:
  void onRawData(const char* bytes, size_t len, LinkBase* link) override { got.push_back({std::string(bytes, len), link}); }
  void onDataActivity(uint16_t channel) override { activity.push_back(channel); }
  void OnProgressRecord(const TransmitProgress& progress, P2PConnection& conn) override {
    progress_.push_back({progress, &conn});
  }
  void OnFeedbackRecord(const StrandConnFeedback& feedback, P2PConnection& conn) override {
    feedback_.push_back({feedback, &conn});
  }
  // Reads the URI from bytes 4 to 7 of a received packet, in host byte order, copying it as the
  // test's own packets laid it down.
  uint32_t uriOf(size_t i) const {
    uint32_t uri;
    std::memcpy(&uri, got[i].bytes.data() + 4, 4);
    return uri;
  }
  template <class M>
  M bodyOf(size_t i) const {
    // The body starts after the first 10 bytes of the received packet; it is unpacked into a fresh
    // M.
    M m;
    sox::StringToPacket(std::string_view(got[i].bytes).substr(10), m);
    return m;
  }
  std::vector<Received> got;
  std::vector<uint16_t> activity;
  std::vector<std::pair<TransmitProgress, P2PConnection*>> progress_;
  std::vector<std::pair<StrandConnFeedback, P2PConnection*>> feedback_;
};

// A body of bytes as they stand.
struct RawBody : sox::Marshallable {
  explicit RawBody(std::string bytes) : bytes(std::move(bytes)) {}
  // Pushes the stored bytes exactly as they are, with no length prefix, so a test can place a
  // forged body on the wire. Unmarshal reads nothing because the tests only send such bodies.
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
  std::string bytes;
};

bool Until(const std::function<bool()>& pred) { return testwait::Until(pred); }

// Lets the network thread deliver for a while without dispatching them.
void LetNetworkRun() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// The caller owns the returned packet; the tests wrap it in unique_ptr. The PConnKeepAlive body is
// reused under other URIs, so bodyOf<PConnKeepAlive> can read a packet sent under
// PConnKeepAliveRes::kUri.
RequestPacket* Packet(uint32_t uri, const std::string& transferId) {
  PConnKeepAlive body;
  body.transferId = transferId;
  return new RequestPacket(uri, body);
}

// Tries Create on one port after another through PickLocalPort; a result of 0 means no port could
// be bound, and EXPECT_NE reports that without stopping the test.
UDTConnection* BoundUdt(uint16_t channel, uint32_t flag, uint32_t own, uint32_t peer, uint16_t* port) {
  auto* conn = new UDTConnection(channel);
  *port = PickLocalPort([&](uint16_t p) { return conn->Create(p, flag, 2, own, peer, 0); });
  EXPECT_NE(*port, 0);
  return conn;
}

// Both packets are sent before the peer accepts, so the connection has to hold them and send them
// in the order they were given once it is up.
TEST(TCPConnection, SendsWaitForTheConnectionAndLeaveInOrder) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  RecordingHandler handler;
  auto* conn = new TCPConnection(P2PConnection::kNoChannel);
  conn->SetDataHandler(&handler, &handler);
  conn->Connect("127.0.0.1", acceptor.local_endpoint().port(), 1, 2);
  std::unique_ptr<RequestPacket> first(Packet(PConnKeepAlive::kUri, "first"));
  std::unique_ptr<RequestPacket> second(Packet(PConnKeepAliveRes::kUri, "second"));
  conn->SendPacket(*first);
  conn->SendPacket(*second);
  // Both packets are still waiting because nothing has been accepted yet.
  EXPECT_EQ(conn->waitingCount(), 2u);
  asio::ip::tcp::socket peer(io);
  acceptor.accept(peer);
  // Once the connection is up, the wait list must be empty, which means both packets were written.
  ASSERT_TRUE(Until([&] { return conn->isConnected(); }));
  EXPECT_EQ(conn->waitingCount(), 0u);
  std::string bytes(first->size() + second->size(), '\0');
  asio::read(peer, asio::buffer(bytes));
  EXPECT_EQ(bytes, std::string(first->data(), first->size()) + std::string(second->data(), second->size()));
  // And the way back reaches the handler with the connection as the link.
  asio::write(peer, asio::buffer(first->data(), first->size()));
  ASSERT_TRUE(Until([&] { return !handler.got.empty(); }));
  EXPECT_EQ(handler.got[0].link, conn);
  // One received packet gives one activity entry, tagged with the connection's channel.
  EXPECT_EQ(handler.activity, std::vector<uint16_t>{P2PConnection::kNoChannel});
  EXPECT_TRUE(conn->isTcp());
  conn->Close();
  hostloop::Dispatch();
}

// The first connection is refused and the second is dropped by its peer; in both cases the
// connection stays alive as an object but is marked dead.
TEST(TCPConnection, ACloseTheLibraryReportsMarksTheConnectionDeadButKeepsIt) {
  asio::io_context io;
  uint16_t closedPort;
  {
    // The acceptor is closed when this scope ends, so its port refuses the connect that follows.
    asio::ip::tcp::acceptor gone(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closedPort = gone.local_endpoint().port();
  }
  RecordingHandler handler;
  auto* refused = new TCPConnection(0);
  refused->SetDataHandler(&handler, &handler);
  refused->Connect("127.0.0.1", closedPort, 1, 2);
  ASSERT_TRUE(Until([&] { return refused->IsDead(); }));
  EXPECT_EQ(refused->GetConnId(), -1);
  // The errno of the failed connect is kept after connId_ has been reset to -1.
  EXPECT_EQ(refused->GetLastError(), ECONNREFUSED);
  std::unique_ptr<RequestPacket> packet(Packet(PConnKeepAlive::kUri, "t"));
  refused->SendPacket(*packet);
  // A send on a dead connection is dropped and is not queued for later.
  EXPECT_EQ(refused->waitingCount(), 0u);

  // The peer drops an established connection.
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto* dropped = new TCPConnection(1);
  dropped->SetDataHandler(&handler, &handler);
  dropped->Connect("127.0.0.1", acceptor.local_endpoint().port(), 1, 2);
  {
    asio::ip::tcp::socket peer(io);
    acceptor.accept(peer);
    ASSERT_TRUE(Until([&] { return dropped->isConnected(); }));
  }
  // The peer socket was destroyed when the block above ended, which closes the established
  // connection from the far side.
  ASSERT_TRUE(Until([&] { return dropped->IsDead(); }));
  EXPECT_FALSE(dropped->isConnected());
  // The owner still holds both; its Close deletes them later (ASan finds a leak or a double delete).
  refused->Close();
  dropped->Close();
  // The second Close on the same connection is part of the test: it must not schedule a second
  // deletion.
  dropped->Close();
  hostloop::Dispatch();
}

// Progress and feedback reach the sink only from Strand events. A peer that sends packets under
// those record URIs must not get them through, while its ordinary keep-alive still reaches the
// data handler.
TEST(P2PConnection, ProgressAndFeedbackReachTheSinkAsRecordsAndAPeerCannotForgeThem) {
  RecordingHandler handler;
  uint16_t port;
  UDTConnection* conn = BoundUdt(2, 1, 1, 2, &port);
  conn->SetDataHandler(&handler, &handler);
  const uint32_t id = static_cast<uint32_t>(conn->GetConnId());
  // Builds a progress event whose byte count is split into a low word (word1) and a high word
  // (word2).
  auto progress = [&](uint32_t low, uint32_t high) {
    strand::CNetEvent ev;
    ev.connId = id;
    ev.type = strand::kNetProgress;
    ev.text = "t1";
    ev.word1 = low;
    ev.word2 = high;
    conn->OnEvent(ev);
  };
  progress(0, 0);
  // The (5, 1) event becomes 1 << 32 | 5 = 4294967301 bytes. The earlier (0, 0) event yields no
  // record, since only one progress record is expected.
  progress(5, 1);
  StrandConnFeedback fb;
  fb.code = 35;
  // The value uses bits above 32, and the path holds a non-ASCII character, so the equality check
  // below shows that the feedback keeps all 64 bits and the full UTF-16 path.
  fb.value = (uint64_t{3} << 40) | 9;
  fb.path = u"/x\u00e9";
  fb.secondPath = u"/y";
  fb.text = "closed";
  fb.chan = 1;
  fb.transferId = "t1";
  strand::CNetEvent fbEvent;
  fbEvent.connId = id;
  fbEvent.type = strand::kNetFeedback;
  fbEvent.feedback = std::make_shared<const StrandConnFeedback>(fb);
  conn->OnEvent(fbEvent);
  // The URIs those records once had, sent by the peer: dropped before any
  // dispatcher sees them; its signalling goes through.
  auto fromPeer = [&](uint32_t uri, const sox::Marshallable& body) {
    // Builds a complete wire packet with its header written and copies it into a Strand packet, as
    // if it had arrived from the peer.
    RequestPacket wire(uri, body);
    wire.writeHeader();
    strand::CNetEvent ev;
    ev.connId = id;
    ev.type = strand::kNetData;
    ev.packet = strand::PacketAlloc(static_cast<uint32_t>(wire.size()));
    std::memcpy(ev.packet->data(), wire.data(), wire.size());
    conn->OnEvent(ev);
  };
  StrandConnFeedback done = fb;
  done.code = 0;
  // A forged feedback packet and a forged progress packet from the peer, both meant to be dropped.
  fromPeer(kStrandConnFeedbackUri, RawBody(p2ptest::ForgedFeedbackBody(done)));
  fromPeer(kTransmitProgressUri, RawBody(p2ptest::ForgedProgressBody("t1", 7)));
  PConnKeepAlive alive;
  alive.transferId = "t1";
  fromPeer(PConnKeepAlive::kUri, alive);
  // An event of another connection id is released unread.
  strand::CNetEvent stranger;
  // The id is offset by 1000 so it cannot equal this connection's id.
  stranger.connId = id + 1000;
  stranger.type = strand::kNetData;
  stranger.packet = strand::PacketAlloc(12);
  conn->OnEvent(stranger);
  ASSERT_TRUE(Until([&] { return !handler.got.empty(); }));
  // Handles whatever is still queued after the first delivery, so the counts below cover every
  // event above.
  hostloop::Dispatch();
  ASSERT_EQ(handler.got.size(), 1u);
  EXPECT_EQ(handler.uriOf(0), PConnKeepAlive::kUri);
  ASSERT_EQ(handler.progress_.size(), 1u);
  EXPECT_EQ(handler.progress_[0].first.transferId, "t1");
  // The high word is shifted into the upper 32 bits and combined with the low word.
  EXPECT_EQ(handler.progress_[0].first.bytes, (uint64_t{1} << 32) | 5);
  EXPECT_EQ(handler.progress_[0].second, conn);
  ASSERT_EQ(handler.feedback_.size(), 1u);
  const StrandConnFeedback& got = handler.feedback_[0].first;
  EXPECT_EQ(std::tie(got.code, got.value, got.path, got.secondPath, got.text, got.chan, got.transferId),
            std::tie(fb.code, fb.value, fb.path, fb.secondPath, fb.text, fb.chan, fb.transferId));
  EXPECT_EQ(handler.feedback_[0].second, conn);
  // The progress and the peer's keep-alive count as data activity.
  EXPECT_EQ(handler.activity, (std::vector<uint16_t>{2, 2}));
  // A closed connection hands nothing more over.
  conn->Close();
  // These events come after Close, which forgot the handlers, so the record counts stay at one
  // each.
  progress(5, 0);
  conn->OnEvent(fbEvent);
  hostloop::Dispatch();
  EXPECT_EQ(handler.progress_.size(), 1u);
  EXPECT_EQ(handler.feedback_.size(), 1u);
}

// A UDP socket holds one port, so Create on that port must fail and the picker must move on to the
// next port.
TEST(UDTConnection, ATakenPortFailsCreateAndTheNextPortServes) {
  asio::io_context io;
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  const uint16_t taken = holder.local_endpoint().port();
  auto* conn = new UDTConnection(0);
  std::vector<uint16_t> tried;
  // The picker starts at the taken port, so the first try is bound to fail.
  const uint16_t port = PickLocalPortFrom(taken, [&](uint16_t p) {
    tried.push_back(p);
    return conn->Create(p, 1, 2, 1, 2, 0);
  });
  EXPECT_EQ(tried.front(), taken);
  EXPECT_NE(port, taken);
  EXPECT_EQ(port, tried.back());
  EXPECT_EQ(conn->GetLocalPort(), port);
  conn->Close();
  hostloop::Dispatch();
}

// The picker stops at port 65535 or after kMaxPortTries attempts, whichever comes first, and
// returns 0 when every try was refused.
TEST(LocalPortPicker, StopsAtTheTopAndAfterItsTries) {
  std::vector<uint16_t> tried;
  auto refuse = [&](uint16_t p) {
    tried.push_back(p);
    return -1;
  };
  // From 65530 only 65530 to 65535 can be tried (6 ports); the picker does not wrap around to 0.
  EXPECT_EQ(PickLocalPortFrom(65530, refuse), 0);
  EXPECT_EQ(tried, (std::vector<uint16_t>{65530, 65531, 65532, 65533, 65534, 65535}));
  tried.clear();
  EXPECT_EQ(PickLocalPortFrom(6000, refuse), 0);
  // From 6000 there is room enough that the limit on tries ends the search first.
  EXPECT_EQ(tried.size(), kMaxPortTries);
  tried.clear();
  // Port 0 is never tried; the search starts at 1.
  EXPECT_EQ(PickLocalPortFrom(0, refuse), 0);
  EXPECT_EQ(tried.front(), 1);
  // Only even ports are accepted, so a refused odd starting port adds one more step; the bound
  // allows for that.
  const uint16_t picked = PickLocalPort([](uint16_t p) { return p % 2 == 0 ? 0 : -1; });
  EXPECT_GE(picked, kFirstLocalPort);
  EXPECT_LT(picked, kFirstLocalPort + kLocalPortSpread + 2);
}

// Shows what each send path does while the UDT connection is still connecting, and shows that data
// already received but not yet handled is dropped when its connection is closed.
TEST(UDTConnection, SendsByStateAndDataAfterCloseIsDropped) {
  RecordingHandler aHandler, bHandler;
  uint16_t aPort, bPort;
  UDTConnection* a = BoundUdt(0, 0, 1, 2, &aPort);
  UDTConnection* b = BoundUdt(1, 1, 2, 1, &bPort);
  a->SetDataHandler(&aHandler, &aHandler);
  b->SetDataHandler(&bHandler, &bHandler);
  // Both sockets must be bound and in kUdpUp before targets are set and sends are made.
  ASSERT_TRUE(Until([&] { return a->state() == UDTConnection::kUdpUp && b->state() == UDTConnection::kUdpUp; }));
  a->SetTarget("127.0.0.1", bPort);
  b->SetTarget("127.0.0.1", aPort);

  // State 2 towards a port where nobody answers the handshake.
  asio::io_context io;
  asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Nobody answers the handshake on the silent socket, so a stays in kUdtConnecting for the rest
  // of the test.
  a->ConnectUdt("127.0.0.1", silent.local_endpoint().port(), 0, 0);
  EXPECT_EQ(a->state(), UDTConnection::kUdtConnecting);
  PConnKeepAlive body;
  body.transferId = "rudp";
  a->SendRudp(PConnKeepAlive::kUri, body, 0xFFFFFFFF, 1);
  std::unique_ptr<RequestPacket> queued(Packet(PConnKeepAlive::kUri, "queued"));
  a->SendPacket(*queued);
  std::unique_ptr<RequestPacket> probe(Packet(PConnKeepAliveRes::kUri, "probe"));
  a->SendUdp(*probe);
  // Only the plain UDP probe reaches b while a is connecting; the short sleep and the dispatch let
  // anything else that was sent arrive before the count is checked.
  ASSERT_TRUE(Until([&] { return !bHandler.got.empty(); }));
  LetNetworkRun();
  hostloop::Dispatch();
  ASSERT_EQ(bHandler.got.size(), 1u);
  EXPECT_EQ(bHandler.bodyOf<PConnKeepAlive>(0).transferId, "probe");
  // b learned a's address from the probe it received.
  EXPECT_EQ(b->GetPeerPort(), aPort);
  EXPECT_EQ(b->GetPeerIp(), strand::TextToIp("127.0.0.1"));

  // Data that arrived but was not handled when the owner closed is dropped.
  b->SendUdp(*probe);
  LetNetworkRun();
  a->Close();
  hostloop::Dispatch();
  EXPECT_TRUE(aHandler.got.empty());
  b->Close();
  hostloop::Dispatch();
}

// Both ends bind the same transfer before a connects over UDT. Packets sent before and after the
// connection comes up must arrive in order, and the answer must travel back over the same
// association.
TEST(UDTConnection, MessagesOverTheAssociationBothWays) {
  RecordingHandler aHandler, bHandler;
  uint16_t aPort, bPort;
  UDTConnection* a = BoundUdt(0, 0, 1, 2, &aPort);
  UDTConnection* b = BoundUdt(0, 1, 2, 1, &bPort);
  a->SetDataHandler(&aHandler, &aHandler);
  b->SetDataHandler(&bHandler, &bHandler);
  ASSERT_TRUE(Until([&] { return a->state() == UDTConnection::kUdpUp && b->state() == UDTConnection::kUdpUp; }));
  // Both sides bind the same transfer id and number; ConnectUdt below passes the same number (7).
  a->BindTransfer("both-ways", 7);
  b->BindTransfer("both-ways", 7);
  a->ConnectUdt("127.0.0.1", bPort, 1, 7);
  std::unique_ptr<RequestPacket> early(Packet(PConnKeepAlive::kUri, "early"));
  // This packet is sent while UDT is still connecting, so it waits and still has to arrive before
  // "late".
  a->SendPacket(*early);
  ASSERT_TRUE(Until([&] { return a->state() == UDTConnection::kUdtUp; }));
  std::unique_ptr<RequestPacket> late(Packet(PConnKeepAlive::kUri, "late"));
  a->SendPacket(*late);
  // Waits for both packets, so the order check below covers both of them.
  ASSERT_TRUE(Until([&] { return bHandler.got.size() >= 2; }));
  EXPECT_EQ(bHandler.bodyOf<PConnKeepAlive>(0).transferId, "early");
  EXPECT_EQ(bHandler.bodyOf<PConnKeepAlive>(1).transferId, "late");
  EXPECT_EQ(b->GetPeerPort(), aPort);
  b->SetTarget("127.0.0.1", aPort);
  PConnKeepAlive answer;
  answer.transferId = "answer";
  // The answer uses the keep-alive-response URI, which lets a tell it apart from b's data in the
  // check below.
  b->SendRudp(PConnKeepAliveRes::kUri, answer, 0xFFFFFFFF, 1);
  ASSERT_TRUE(Until([&] { return !aHandler.got.empty(); }));
  EXPECT_EQ(aHandler.uriOf(0), PConnKeepAliveRes::kUri);
  EXPECT_EQ(aHandler.bodyOf<PConnKeepAlive>(0).transferId, "answer");
  a->Close();
  b->Close();
  hostloop::Dispatch();
}

}  // namespace
