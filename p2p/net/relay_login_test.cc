/*
 * Exercises the relay login helpers against real loopback sockets. The UDP test binds two
 * UDTConnections and waits until both are UDP up. It then checks that each invalid target calls
 * drop once, that a null connection neither sends nor drops, and that a valid login arrives three
 * times with its marker id. The TCP test listens on an ephemeral loopback port. An invalid target
 * must drop without running the connected hook, and a valid one must run the hook before anything
 * is queued. The peer must then read exactly the marshalled login.
 */
#include "p2p/net/relay_login.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "engine/request_packet.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/tcp_connection.h"
#include "p2p/net/udt_connection.h"
#include "platform/host_loop.h"
#include "tests/support/wait.h"

namespace {

using namespace protocol;
using namespace protocol::p2p;

// Keeps the logins a relay's socket receives.
class LoginSink : public WinDataHandler {
 public:
  // Takes the URI from bytes 4 to 7 of each datagram and the login body from byte 10 onward. Only
  // the transfer id is kept, so the sends can be told apart.
  void onRawData(const char* bytes, size_t len, LinkBase*) override {
    uint32_t uri;
    std::memcpy(&uri, bytes + 4, 4);
    UdpLinkdLogin login;
    sox::StringToPacket(std::string_view(bytes, len).substr(10), login);
    got.push_back({uri, login.transferId});
  }
  void onDataActivity(uint16_t) override {}
  std::vector<std::pair<uint32_t, std::string>> got;
};

UDTConnection* Bound(uint32_t flag, uint16_t* port) {
  auto* conn = new UDTConnection(0);
  *port = PickLocalPort([&](uint16_t p) { return conn->Create(p, flag, 2, 1, 2, 0); });
  EXPECT_NE(*port, 0);
  return conn;
}

RelayLoginLog Log() { return {"RelayLoginTest", "(t):", "(NX:t)"}; }

TEST(RelayLogin, UdpSendsEveryCopyToTheRelayAndAnInvalidTargetOnlyDrops) {
  LoginSink relaySink;
  uint16_t ownPort, relayPort;
  UDTConnection* own = Bound(0, &ownPort);
  // The relay side passes flag 1, which Create stores as the passive field of the extension
  // record.
  UDTConnection* relay = Bound(1, &relayPort);
  relay->SetDataHandler(&relaySink, nullptr);
  ASSERT_TRUE(testwait::Until(
      [&] { return own->state() == UDTConnection::kUdpUp && relay->state() == UDTConnection::kUdpUp; }));

  UdpLinkdLogin login;
  struct Bad {
    std::string ip;
    uint16_t port;
  };
  for (const Bad& bad : {Bad{"", relayPort}, Bad{"0.0.0.0", relayPort}, Bad{"127.0.0.1", 0}}) {
    login.transferId = "invalid";
    int drops = 0;
    SendUdpRelayLogin(own, {UdpLinkdLogin::kUri, &login, bad.ip, bad.port, true, "Linkd"}, 3, Log(), [&] { ++drops; });
    EXPECT_EQ(drops, 1) << bad.ip << ":" << bad.port;
  }
  // Without a connection nothing goes out and nothing is dropped.
  int drops = 0;
  SendUdpRelayLogin(nullptr, {UdpLinkdLogin::kUri, &login, "127.0.0.1", relayPort, false, "Linkd"}, 3, Log(),
                    [&] { ++drops; });
  EXPECT_EQ(drops, 0);

  login.transferId = "valid";
  SendUdpRelayLogin(own, {UdpLinkdLogin::kUri, &login, "127.0.0.1", relayPort, true, "Linkd"}, 3, Log(),
                    [&] { ++drops; });
  EXPECT_EQ(drops, 0);
  // Returns once three datagrams are in. Any login sent with an invalid target would carry id
  // "invalid" and fail the loop below.
  ASSERT_TRUE(testwait::Until([&] { return relaySink.got.size() >= 3; }));
  // Only the valid login arrived, three times: the invalid ones sent nothing.
  for (const auto& [uri, id] : relaySink.got) {
    EXPECT_EQ(uri, UdpLinkdLogin::kUri);
    EXPECT_EQ(id, "valid");
  }
  own->Close();
  relay->Close();
  hostloop::Dispatch();
}

TEST(RelayLogin, TcpConnectsRunsTheConnectedStepFirstThenSendsTheLogin) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const uint16_t port = acceptor.local_endpoint().port();
  auto* conn = new TCPConnection(P2PConnection::kNoChannel);
  TcpLinkdLogin login;
  login.transferId = "tcp";

  int drops = 0;
  bool connectedRan = false;
  SendTcpRelayLogin(
      conn, {TcpLinkdLogin::kUri, &login, "0.0.0.0", port, false, "linkd"}, 1, 2, Log(), [&] { ++drops; },
      [&](TCPConnection*) { connectedRan = true; });
  EXPECT_EQ(drops, 1);
  EXPECT_FALSE(connectedRan);

  // 99 marks a hook that never ran. The expected 0 shows the login is queued only after the hook
  // returns.
  size_t waitingWhenConnected = 99;
  SendTcpRelayLogin(
      conn, {TcpLinkdLogin::kUri, &login, "127.0.0.1", port, false, "linkd"}, 1, 2, Log(), [&] { ++drops; },
      [&](TCPConnection* c) {
        EXPECT_EQ(c, conn);
        waitingWhenConnected = c->waitingCount();
      });
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(waitingWhenConnected, 0u);

  asio::ip::tcp::socket peer(io);
  acceptor.accept(peer);
  ASSERT_TRUE(testwait::Until([&] { return conn->isConnected(); }));
  // The expected bytes come from a freshly built RequestPacket with its header written, so the
  // comparison covers header and body exactly.
  RequestPacket expected(TcpLinkdLogin::kUri, login);
  expected.writeHeader();
  std::string bytes(expected.size(), '\0');
  asio::read(peer, asio::buffer(bytes));
  EXPECT_EQ(bytes, std::string(expected.data(), expected.size()));
  conn->Close();
  hostloop::Dispatch();
}

}  // namespace
