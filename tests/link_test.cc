// Links over real loopback sockets: Strand, the event bridge, the links and
// the dispatcher together, against the test servers and test proxies.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/multi_port_link.h"
#include "engine/packet_header.h"
#include "engine/proxy_multi_port_link.h"
#include "engine/win_event_handler.h"
#include "platform/host_loop.h"
#include "testserver/http_connect_proxy.h"
#include "testserver/loopback_server.h"
#include "testserver/socks5_proxy.h"
#include "tests/support/bytes.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/strand_settle.h"
#include "tests/support/wait.h"

namespace {

using namespace linktest;
using namespace std::chrono_literals;
using protocol::MultiPortLink;
using protocol::ProxyMultiPortLink;
using protocol::ProxySettings;
using protocol::WinEventHandler;
using testserver::LoopbackServer;
using testserver::MakePacket;
using testserver::Session;

// Every connection in these tests targets this loopback address in host form, and the proxy tests
// compare getLocalIp() against it.
const uint32_t kLoopback = strand::TextToIp("127.0.0.1");
constexpr uint32_t kOwnerTag = 5380;

// Hands the link the same proxy settings on every call, so one test case can fix the proxy kind,
// host, port and credentials that the next connect attempt will read.
class FixedProxy : public protocol::IProxySettingsProvider {
 public:
  explicit FixedProxy(ProxySettings s) : settings(std::move(s)) {}
  void getProxySettings(ProxySettings& out) override { out = settings; }
  ProxySettings settings;
};

// A bridge that counts the events Strand hands it (one by one or in runs),
// and knows whether Strand's thread is inside it.
class CountingBridge : public WinEventHandler {
 public:
  // Single events go through the batch path, so events, dataEvents and inside are kept up to date
  // one way for both delivery forms.
  int OnEvent(const strand::CNetEvent& ev) override { return OnEvents(&ev, 1); }
  int OnEvents(const strand::CNetEvent* evs, size_t count) override {
    // The flag is set before forwarding and cleared only after the short sleep, which widens the
    // window in which Strand's thread sits inside the bridge; the unregister test checks that this
    // window is closed when UnregEvHandler returns.
    inside = true;
    int r = WinEventHandler::OnEvents(evs, count);
    events += static_cast<int>(count);
    // Only data events are counted here, so a test can wait for an exact number of received
    // packets while connect and close events are ignored.
    for (size_t i = 0; i < count; ++i) dataEvents += evs[i].type == strand::kNetData;
    std::this_thread::sleep_for(50us);
    inside = false;
    return r;
  }
  std::atomic<int> events{0};
  std::atomic<int> dataEvents{0};
  std::atomic<bool> inside{false};
};

// Waits without running the host loop.
bool SpinUntil(const std::function<bool()>& pred) { return testwait::SpinUntil(pred); }

// The ports of the "Create connection" lines, in order.
std::vector<uint16_t> AttemptedPorts(const LogCapture& cap) {
  std::vector<uint16_t> ports;
  for (const LogCapture::Line& line : cap.lines()) {
    // rfind with position 0 only matches at the start of the line, so only lines beginning with
    // "Create connection" are parsed; 7 is the length of ", port ", so stoi reads the digits that
    // follow it.
    if (line.text.rfind("Create connection", 0) != 0) continue;
    size_t at = line.text.find(", port ");
    ports.push_back(static_cast<uint16_t>(std::stoi(line.text.substr(at + 7))));
  }
  return ports;
}

class LinkTest : public ::testing::Test {
 protected:
  LogCapture cap;
  CountingBridge bridge;
  RecordingDispatcher dispatcher;
  RecordingSink sink;
  LoopbackServer server;
  // Declared last, so it is destroyed first, while the bridge, dispatcher, sink and server it
  // points to still exist.
  ProxyMultiPortLink link{kOwnerTag, &sink, &dispatcher, &bridge};

  bool connectToServer() {
    return link.connect(kLoopback, {server.tcp().port()}, &bridge) &&
           Until([&] { return link.isConnected(); });
  }
  // The server's side of the one client; a client's connect completes before
  // the server has taken the connection.
  uint32_t serverSession() {
    // The client may report connected before the server has accepted, so this waits for exactly
    // one session before its id is read.
    EXPECT_TRUE(Until([&] { return server.tcp().sessionIds().size() == 1; }));
    return server.tcp().sessionIds().at(0);
  }
};

TEST_F(LinkTest, TriesPortsFromTheBackAndAfterAForcedCloseTheGoodPortFirst) {
  // The good port sits between two ports where nothing answers; the expectations below show that
  // the list is tried from the back, so c fails first and b connects, and the failed c is then
  // gone from ports().
  uint16_t a = ClosedPort(), b = server.tcp().port(), c = ClosedPort();
  ASSERT_TRUE(link.connect(kLoopback, {a, b, c}, &bridge));
  ASSERT_TRUE(Until([&] { return sink.count("connected") == 1; }));
  EXPECT_EQ(sink.events, (std::vector<std::string>{"reconnecting", "connected"}));
  EXPECT_EQ(AttemptedPorts(cap), (std::vector<uint16_t>{c, b}));
  EXPECT_EQ(link.getPort(), b);
  EXPECT_EQ(link.ports(), (std::vector<uint16_t>{a, b}));
  EXPECT_TRUE(cap.has(1, "Connection connected, ConnId " + std::to_string(link.getConnId())));
  EXPECT_TRUE(cap.has(1, "Create connection, ConnId " + std::to_string(link.getConnId()) + ", ip 127.0.0.1, port " +
                             std::to_string(b) + ", type Tcp, 0"));

  // A close from the server side reaches the sink as "closed"; the link is then closed and
  // reopened, and it tries b alone, giving the attempt order c, b, b.
  server.tcp().close(serverSession());
  ASSERT_TRUE(Until([&] { return sink.count("closed") == 1; }));
  uint32_t lost = link.getConnId();
  link.close();
  EXPECT_TRUE(cap.has(1, "close connection, ConnId " + std::to_string(lost)));
  ASSERT_TRUE(link.open());
  ASSERT_TRUE(Until([&] { return sink.count("connected") == 2; }));
  EXPECT_EQ(AttemptedPorts(cap), (std::vector<uint16_t>{c, b, b}));
  EXPECT_TRUE(Until([&] { return server.script().accepts() == 2; }));
}

TEST_F(LinkTest, NoPortAnsweringEndsInClosed) {
  // Both ports refuse, so after one "reconnecting" the link gives up with "closed", and open()
  // without a new connect has nothing left to try.
  ASSERT_TRUE(link.connect(kLoopback, {ClosedPort(), ClosedPort()}, &bridge));
  ASSERT_TRUE(Until([&] { return sink.count("closed") == 1; }));
  EXPECT_EQ(sink.events, (std::vector<std::string>{"reconnecting", "closed"}));
  EXPECT_FALSE(link.open());
}

TEST_F(LinkTest, ARequestSentWhileConnectingReachesTheServerBeforeALaterOne) {
  ASSERT_TRUE(link.connect(kLoopback, {server.tcp().port()}, &bridge));
  // These sends happen while the link is still connecting; they must be held and written in order
  // once it connects, ahead of the request sent afterwards.
  EXPECT_EQ(link.state(), MultiPortLink::kConnecting);
  EXPECT_TRUE(SendRequest(link, 5457, "abc"));
  EXPECT_TRUE(SendRequest(link, 1001, "second"));
  ASSERT_TRUE(Until([&] { return link.isConnected(); }));
  EXPECT_TRUE(SendRequest(link, 1002, "later"));
  ASSERT_TRUE(Until([&] { return server.script().count() == 3; }));
  std::vector<testserver::Arrival> got = server.script().arrivals();
  EXPECT_EQ(Hex(got[0].bytes), "0D 00 00 00 51 15 00 00 C8 00 61 62 63");
  EXPECT_EQ(got[1].bytes, MakePacket(1001, "second"));
  EXPECT_EQ(got[2].bytes, MakePacket(1002, "later"));
}

TEST_F(LinkTest, AClosedLinkDropsWhatIsSent) {
  EXPECT_FALSE(SendRequest(link, 1, "x"));
  ASSERT_TRUE(connectToServer());
  link.close();
  EXPECT_FALSE(SendRequest(link, 2, "y"));
  EXPECT_EQ(link.getConnId(), strand::kInvalidConnId);
}

TEST_F(LinkTest, PacketsFromTheServerReachTheDispatcherWithTheLink) {
  server.script().otherwise(testserver::Script::Echo());
  ASSERT_TRUE(connectToServer());
  // The echo server sends both packets back; the second has an empty body. The expected 100020
  // received bytes are the 100000-byte body plus two 10-byte headers (length, uri and a 16-bit
  // field, as read in the stamp test).
  SendRequest(link, 700, std::string(100000, 'p'));
  SendRequest(link, 701, "");
  ASSERT_TRUE(Until([&] { return dispatcher.got.size() == 2; }));
  EXPECT_EQ(dispatcher.got[0].bytes, MakePacket(700, std::string(100000, 'p')));
  EXPECT_EQ(dispatcher.got[1].uri, 701u);
  EXPECT_EQ(dispatcher.got[1].link, &link);
  EXPECT_EQ(link.bytesReceived(), 100020u);
  EXPECT_NE(link.lastActivity(), 0u);
}

TEST_F(LinkTest, AServerAnnouncingAnImpossibleLengthLosesItsConnectionAndTheClientStaysUp) {
  // The announced length overwrites the first four bytes of a valid packet; 5 is below the
  // header's own size and 20 MiB is very large, and each must close only that connection with a
  // level-3 log line.
  for (uint32_t announced : {5u, 20u * 1024 * 1024}) {
    std::string bytes = MakePacket(1, "");
    std::memcpy(bytes.data(), &announced, 4);
    server.script().onAccept([bytes](Session& s) { s.send(bytes); });
    sink.events.clear();
    ASSERT_TRUE(link.connect(kLoopback, {server.tcp().port()}, &bridge));
    ASSERT_TRUE(Until([&] { return sink.count("closed") == 1; }));
    EXPECT_TRUE(cap.has(3, "strand: connection " + std::to_string(link.getConnId()) + " announced a packet of " +
                               std::to_string(announced) + " bytes, closing"));
    EXPECT_TRUE(dispatcher.got.empty());
    // Closing after each bad server resets the link, so the next iteration, and the echo check
    // after the loop, start from a fresh connect.
    link.close();
  }
  // A well-behaved server afterwards is served as usual.
  server.script().onAccept(nullptr);
  server.script().otherwise(testserver::Script::Echo());
  ASSERT_TRUE(connectToServer());
  SendRequest(link, 42, "still here");
  ASSERT_TRUE(Until([&] { return dispatcher.got.size() == 1; }));
}

TEST_F(LinkTest, Socks5AndHttpConnectProxiesCarryTheLink) {
  server.script().otherwise(testserver::Script::Echo());
  auto socks = testserver::StartSocks5Proxy("alice", "s3cret");
  auto http = testserver::StartHttpConnectProxy("alice", "s3cret");
  struct Case {
    uint32_t kind;
    std::u16string host;
    uint16_t port;
  };
  for (Case c : {Case{1, u"127.0.0.1", socks->port()}, Case{1, u"localhost", socks->port()},
                 Case{2, u"127.0.0.1", http->port()}, Case{9, u"localhost", http->port()}}) {
    FixedProxy provider({c.kind, c.host, c.port, u"alice", u"s3cret"});
    link.setProxyProvider(&provider);
    dispatcher.got.clear();
    ASSERT_TRUE(connectToServer()) << c.kind;
    EXPECT_EQ(link.getLocalIp(), kLoopback);
    SendRequest(link, 555, "through");
    ASSERT_TRUE(Until([&] { return dispatcher.got.size() == 1; }));
    EXPECT_EQ(dispatcher.got[0].bytes, MakePacket(555, "through"));
    link.close();
    // Clearing the provider keeps a later connect from reading a FixedProxy that has gone out of
    // scope.
    link.setProxyProvider(nullptr);
  }
  for (const auto& requests : {socks->requests(), http->requests()}) {
    ASSERT_EQ(requests.size(), 2u);
    for (const testserver::ProxyRequest& r : requests) {
      EXPECT_EQ(r.user, "alice");
      EXPECT_EQ(r.password, "s3cret");
      EXPECT_EQ(r.host, "127.0.0.1");
      EXPECT_EQ(r.port, server.tcp().port());
      EXPECT_TRUE(r.granted);
    }
  }
}

TEST_F(LinkTest, ProxyNamesThatDoNotResolveAndCredentialsThatDoNotFitFailTheAttempt) {
  auto socks = testserver::StartSocks5Proxy(std::string(255, 'u'), "pw");
  struct Case {
    std::u16string host;
    uint16_t port;
    std::u16string user;
    bool connects;
  };
  // The cases cover a proxy name that cannot resolve, a 256-byte user name that is one byte too
  // long, and a 255-byte name that still fits and connects.
  for (Case c : {Case{u"no-such-proxy.invalid", 1080, u"", false},
                 Case{u"127.0.0.1", socks->port(), std::u16string(256, u'u'), false},
                 Case{u"127.0.0.1", socks->port(), std::u16string(255, u'u'), true}}) {
    FixedProxy provider({1, c.host, c.port, c.user, u"pw"});
    link.setProxyProvider(&provider);
    sink.events.clear();
    // Two ports are given, so each failing case fails twice; the log counts of 2 below come from
    // one line per port.
    ASSERT_TRUE(link.connect(kLoopback, {server.tcp().port(), server.tcp().port()}, &bridge));
    if (c.connects) {
      ASSERT_TRUE(Until([&] { return link.isConnected(); }));
    } else {
      ASSERT_TRUE(Until([&] { return sink.count("closed") == 1; }));
      EXPECT_EQ(sink.events, (std::vector<std::string>{"reconnecting", "closed"}));
    }
    link.close();
  }
  // Only the third case reached either the proxy or the server, so each sees exactly one
  // connection.
  EXPECT_EQ(cap.countContaining("host name no-such-proxy.invalid does not resolve"), 2u);
  EXPECT_EQ(cap.countContaining("proxy user name or password longer than 255 bytes"), 2u);
  // Only the attempt that fit reached the proxy, and nothing went around it.
  EXPECT_EQ(socks->requests().size(), 1u);
  EXPECT_TRUE(Until([&] { return server.script().accepts() == 1; }));
}

TEST_F(LinkTest, UdpPacketsLeaveOneDatagramEach) {
  // The UDP links of the login count as connected once Strand says so.
  class UdpLink : public MultiPortLink {
   public:
    using MultiPortLink::MultiPortLink;
    // state_ is set before the base handler runs, so anything the base does on connect already
    // sees the link as connected.
    void onConnected(strand::Packet* p) override {
      state_ = kConnected;
      MultiPortLink::onConnected(p);
    }
  } udp(&sink, &dispatcher, &bridge);
  udp.setUdp(true);
  server.script().on(9, [](Session& s, const testserver::Arrival&) { s.reply(10, "pong"); });
  ASSERT_TRUE(udp.connect(kLoopback, {server.udp().port()}, &bridge));
  EXPECT_FALSE(udp.isTcp());
  // Uris 1 to 3 are sent before the UDP link counts as connected and 4 and 5 after it; bodies are
  // 10, 20, 30, 40 and 50 bytes, and each must arrive as its own datagram and unchanged.
  for (uint32_t uri : {1, 2, 3}) SendRequest(udp, uri, std::string(uri * 10, 'd'));
  ASSERT_TRUE(Until([&] { return udp.isConnected(); }));
  for (uint32_t uri : {4, 5}) SendRequest(udp, uri, std::string(uri * 10, 'd'));
  // Uri 9 makes the server reply with uri 10, which shows that datagrams coming back reach the
  // dispatcher tagged with the UDP link.
  SendRequest(udp, 9, "");
  ASSERT_TRUE(Until([&] { return server.script().count() == 6 && dispatcher.got.size() == 1; }));
  std::vector<testserver::Arrival> got = server.script().arrivals();
  for (uint32_t uri = 1; uri <= 5; ++uri) {
    EXPECT_TRUE(got[uri - 1].udp);
    EXPECT_EQ(got[uri - 1].bytes, MakePacket(uri, std::string(uri * 10, 'd')));
  }
  EXPECT_EQ(dispatcher.got[0].bytes, MakePacket(10, "pong"));
  EXPECT_EQ(dispatcher.got[0].link, &udp);
}

TEST_F(LinkTest, TenEventsQueuedBeforeTheHostLoopRunsComeInOneDrainInOrder) {
  ASSERT_TRUE(connectToServer());
  uint32_t session = serverSession();
  for (uint32_t i = 0; i < 10; ++i) server.tcp().send(session, MakePacket(2000 + i, std::to_string(i)));
  // SpinUntil does not run the host loop, so all ten packets wait in the bridge; the dispatcher
  // stays empty until OnData drains them in one call.
  ASSERT_TRUE(SpinUntil([&] { return bridge.dataEvents == 10; }));
  EXPECT_TRUE(dispatcher.got.empty());
  bridge.OnData();
  ASSERT_EQ(dispatcher.got.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(dispatcher.got[i].bytes, MakePacket(2000 + i, std::to_string(i)));
  // A later dispatch delivers nothing more, so the earlier drain did not leave the same events
  // queued a second time.
  hostloop::Dispatch();
  EXPECT_EQ(dispatcher.got.size(), 10u);
}

TEST_F(LinkTest, Uri208642ArrivesStampedWithItsReceiveTime) {
  ASSERT_TRUE(connectToServer());
  uint32_t before = hostloop::timeGetTime();
  server.tcp().send(serverSession(), MakePacket(WinEventHandler::kStampUri, "abcd"));
  ASSERT_TRUE(Until([&] { return dispatcher.got.size() == 1; }));
  uint32_t after = hostloop::timeGetTime();
  const std::string& bytes = dispatcher.got[0].bytes;
  // The expected 18 bytes are a 4-byte length, a 4-byte uri, a 16-bit field, the 4-byte body and
  // the 4-byte receive time that is appended on arrival.
  ASSERT_EQ(bytes.size(), 18u);
  testserver::WireReader r(bytes);
  EXPECT_EQ(r.u32(), 18u);
  EXPECT_EQ(r.u32(), WinEventHandler::kStampedUri);
  EXPECT_EQ(r.u16(), 200);
  EXPECT_EQ(r.raw(4), "abcd");
  uint32_t stamp = r.u32();
  // The stamp must fall between host clock readings taken before the send and after delivery.
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(LinkTest, UnregEvHandlerWhileTrafficFlowsLeavesNoLaterCall) {
  server.script().on(3000, [](Session& s, const testserver::Arrival&) {
    // The server floods 20000 replies, so traffic is still arriving when the handler is
    // unregistered below.
    for (int i = 0; i < 20000; ++i) s.reply(3001, "flood");
  });
  ASSERT_TRUE(connectToServer());
  SendRequest(link, 3000, "");
  ASSERT_TRUE(SpinUntil([&] { return bridge.events > 100; }));
  // The checks below expect that no callback is running once this returns and that no event count
  // rises afterwards.
  strand::UnregEvHandler(&bridge);
  EXPECT_FALSE(bridge.inside);
  int seen = bridge.events;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bridge.events, seen);
  // Fewer than 20000 events shows that the unregister cut delivery off partway through the flood.
  EXPECT_LT(seen, 20000);
}

TEST_F(LinkTest, ConnectAndKeepAliveTimersRunOnTheHostClock) {
  hostloop::UseManualClock();
  // A "proxy" that takes the connection and never answers.
  LoopbackServer silent;
  // The proxy accepts the connection and never answers, so only the link's own connect timer can
  // move it on.
  silent.script().onAccept([](Session& s) { s.stall(); });
  FixedProxy provider({1, u"127.0.0.1", silent.tcp().port(), u"", u""});
  link.setProxyProvider(&provider);
  ASSERT_TRUE(link.connect(kLoopback, {1111, 2222}, &bridge));
  ASSERT_TRUE(Until([&] { return silent.script().accepts() == 1; }));
  // The local IP stays 0 and a "get host by name error" line is logged at level 4 while the proxy
  // never answers.
  EXPECT_EQ(link.getLocalIp(), 0u);
  EXPECT_TRUE(cap.has(4, "get host by name error"));
  // On the manual clock the connect timeout is 5000 ms: 4999 gives no event, and one more ms moves
  // the link to the other port (1111, since the list is tried from the back).
  strandtest::AdvanceSettled(4999);
  EXPECT_TRUE(sink.events.empty());
  strandtest::AdvanceSettled(1);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"reconnecting"}));
  EXPECT_EQ(link.getPort(), 1111);
  // A second 5000 ms times out the last port as well, and the link reports "closed".
  strandtest::AdvanceSettled(5000);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"reconnecting", "closed"}));

  link.setProxyProvider(nullptr);
  ASSERT_TRUE(connectToServer());
  link.startKeepAlive(1000);
  // With a 1000 ms period, 3000 ms of host time gives three keepalives; after close() the count
  // stays at three.
  strandtest::AdvanceSettled(3000);
  EXPECT_EQ(sink.count("keepalive"), 3u);
  link.close();
  strandtest::AdvanceSettled(3000);
  EXPECT_EQ(sink.count("keepalive"), 3u);
}

TEST_F(LinkTest, ALinkDestroyedWhileItsEventsWaitIsForgotten) {
  server.script().otherwise(testserver::Script::Echo());
  auto doomed = std::make_unique<ProxyMultiPortLink>(kOwnerTag, &sink, &dispatcher, &bridge);
  ASSERT_TRUE(doomed->connect(kLoopback, {server.tcp().port()}, &bridge));
  ASSERT_TRUE(Until([&] { return doomed->isConnected(); }));
  SendRequest(*doomed, 1, "echo me");
  ASSERT_TRUE(SpinUntil([&] { return bridge.dataEvents == 1; }));
  // The link is destroyed while its echo waits in the bridge's queue; the next dispatch must drop
  // that event rather than deliver it, and the server sees the connection end.
  doomed.reset();  // its echo waits in the bridge's queue
  hostloop::Dispatch();
  EXPECT_TRUE(dispatcher.got.empty());
  ASSERT_TRUE(Until([&] { return server.script().peerEnds() == 1; }));
}

// Runs a function inside a turn of the host loop, as the module's callbacks run.
class InLoop : public hostloop::WindowProc {
 public:
  InLoop() : window_(hostloop::CreateMessageWindow(this)) {}
  ~InLoop() override { hostloop::DestroyWindow(window_); }
  void run(std::function<void()> fn) {
    fn_ = std::move(fn);
    // Posting to its own window and then dispatching makes fn run inside WndProc, as part of a
    // host loop turn.
    hostloop::PostMessageW(window_, 1, 0, 0);
    hostloop::Dispatch();
  }
  intptr_t WndProc(uint32_t, uintptr_t, intptr_t) override {
    fn_();
    return 0;
  }

 private:
  hostloop::HWND window_;
  std::function<void()> fn_;
};

// Gives each packet a different letter, cycling a to z by index, so out-of-order or mixed-up
// bodies fail the comparison.
std::string Body(size_t size, int n) { return std::string(size, static_cast<char>('a' + n % 26)); }

// Sends made in one step of the loop leave together at its end, before the
// step returns: they arrive with no further dispatch. Whatever their sizes (a
// big one is written on its own, a long run goes out in pieces), they arrive
// whole and in the order sent, and a close in the same step comes after all
// of them.
TEST_F(LinkTest, WhatOneTurnSendsArrivesInOrderAndBeforeItsClose) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    bool closeInTheTurn;
  };
  std::vector<size_t> mixed, many;
  // Packets 4, 13, 22 and 31 are 20000 bytes; the others grow as 30 + 37*i, from 30 up to 1473
  // bytes at i=39.
  for (int i = 0; i < 40; ++i) mixed.push_back(i % 9 == 4 ? 20000 : 30 + 37 * i);
  // Three hundred 1000-byte packets make 300000 bytes, which the test name says is more than one
  // write sends at once.
  for (int i = 0; i < 300; ++i) many.push_back(1000);
  const Case cases[] = {
      {"one small packet", {40}, false},
      {"big packets between small ones", mixed, false},
      {"a run longer than one write's piece", many, false},
      {"a close right after the sends", mixed, true},
  };
  // The server stays silent, so the dispatcher gets nothing and the checks see only what arrives
  // at the server.
  server.script().otherwise([](Session&, const testserver::Arrival&) {});
  InLoop loop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the script between cases means counts and peer ends start from zero for each case.
    server.script().clear();
    ASSERT_TRUE(connectToServer());
    loop.run([&] {
      for (size_t i = 0; i < c.sizes.size(); ++i) SendRequest(link, 4000 + static_cast<uint32_t>(i), Body(c.sizes[i], static_cast<int>(i)));
      if (c.closeInTheTurn) link.close();
    });
    // SpinUntil does not run the host loop, so everything must have left by the end of loop.run
    // itself.
    ASSERT_TRUE(SpinUntil([&] { return server.script().count() == c.sizes.size(); }));
    std::vector<testserver::Arrival> got = server.script().arrivals();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].uri, 4000 + i);
      EXPECT_EQ(got[i].bytes.substr(protocol::kPacketHeaderSize), Body(c.sizes[i], static_cast<int>(i))) << "packet " << i;
    }
    if (c.closeInTheTurn) {
      // When close() was called inside the turn, the peer end is expected only after every packet
      // has arrived.
      EXPECT_TRUE(Until([&] { return server.script().peerEnds() == 1; }));
    } else {
      link.close();
      EXPECT_TRUE(Until([&] { return server.script().peerEnds() == 1; }));
    }
  }
}

// Requests the host makes outside a step of the loop leave when they are
// made, every one of them: a host that sends and then never dispatches again
// has sent it all, and nothing waits for a dispatch (the fd stays quiet).
TEST_F(LinkTest, RequestsMadeOutsideAStepAllLeaveWithoutADispatch) {
  // Nothing comes back: the fd would be readable only for what waits to be sent.
  server.script().otherwise([](Session&, const testserver::Arrival&) {});
  ASSERT_TRUE(connectToServer());
  // This dispatch takes care of the connect events, so the fd starts quiet and any later
  // readability can only come from sends waiting for a dispatch.
  hostloop::Dispatch();
  auto readable = [] {
    pollfd p{hostloop::Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  ASSERT_FALSE(readable());
  // Small ones back to back, and a big one among them.
  constexpr uint32_t kCount = 12;
  // Packet 6 is 20000 bytes and the rest are 40 + i bytes, so one large write falls among small
  // back-to-back ones.
  auto size = [](uint32_t i) -> size_t { return i == 6 ? 20000 : 40 + i; };
  for (uint32_t i = 0; i < kCount; ++i) SendRequest(link, 4100 + i, Body(size(i), static_cast<int>(i)));
  // A readable fd would mean a send was left waiting for the host loop to run.
  EXPECT_FALSE(readable()) << "nothing may wait for a dispatch";
  ASSERT_TRUE(SpinUntil([&] { return server.script().count() == kCount; }))
      << server.script().count() << " of " << kCount << " arrived without a dispatch";
  std::vector<testserver::Arrival> got = server.script().arrivals();
  ASSERT_EQ(got.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[i].uri, 4100 + i);
    EXPECT_EQ(got[i].bytes.substr(protocol::kPacketHeaderSize), Body(size(i), static_cast<int>(i))) << "packet " << i;
  }
}

}  // namespace
