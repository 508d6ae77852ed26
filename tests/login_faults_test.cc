// The login's sound answers to hostile or unlucky input, over loopback:
// load-balancer answers that cannot be used, closes after the list came,
// answers from strangers, oversized credentials, late answers, router packets
// that do not read whole; and the request routes with peer messages.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <memory>

#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "login/login_test_fakes.h"
#include "udp/tea.h"
#include "platform/punchkit/punchkit.h"
#include "tests/support/bytes.h"
#include "tests/support/login_fixture.h"
#include "tests/support/strand_settle.h"
#include "testserver/encrypt_udp_server.h"
#include "testserver/im_wire.h"

namespace {

using linktest::Until;
using logintest::LoginRig;
using protocol::im::imLogin;
using protocol::im::LbsSettings;
using testserver::Arrival;
using testserver::FrontServer;
using testserver::LbsServer;
using testserver::MakePacket;
using testserver::Session;
using testserver::WireWriter;

using logintest::ArrivalsOf;
using logintest::Body;
using logintest::kUid;
using logintest::Settle;

// Keeps every peer message it is handed, in the order the calls came, so a test can compare the
// whole sequence with one equality.
class RecordingPeers final : public protocol::AppPeerWatcher {
 public:
  struct Got {
    uint32_t from;
    uint32_t uri;
    std::string body;
    bool save;
    // The defaulted equality lets a vector of records be checked with a single EXPECT_EQ.
    bool operator==(const Got&) const = default;
  };
  // The arguments are copied into the vector at once; nothing keeps the references after the call
  // returns.
  void onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool& save) override {
    got.push_back({from, uri, body, save});
  }
  std::vector<Got> got;
};

// Builds a peer message in the field order sender, receiver, uri, length-prefixed body, one save
// byte, msgId and a trailing zero word; the tests use it both to feed the client and as the exact
// body expected from its own sends.
std::string AppPeer(uint32_t from, uint32_t to, uint32_t uri, const std::string& body, bool save, uint32_t msgId) {
  WireWriter w;
  w.u32(from).u32(to).u32(uri).varstr(body).u8(save ? 1 : 0).u32(msgId).u32(0);
  return w.bytes();
}

class LoginFaultTest : public logintest::LoginFixture {
 protected:
  // Channels of the TCP requests the test load balancer recorded, in the order it recorded them;
  // datagrams are skipped.
  std::vector<uint16_t> tcpChannels() {
    std::vector<uint16_t> channels;
    for (const LbsServer::Request& r : rig->lbs.requests()) {
      if (!r.udp) channels.push_back(r.view.channel);
    }
    return channels;
  }
  size_t datagrams() {
    size_t n = 0;
    // The bool r.udp adds 1 for each datagram, so n is the number of UDP requests.
    for (const LbsServer::Request& r : rig->lbs.requests()) n += r.udp;
    return n;
  }
};

TEST_F(LoginFaultTest, HostNameThatDoesNotResolveFailsOnlyItsSide) {
  make([](LbsSettings& s) {
    // An empty host resolves to no address, so only the CTL side fails while the CNC host still
    // yields one loopback address.
    s.ctlHost = "";
    s.cncHost = "127.0.0.1";
  });
  loginOnline();
  EXPECT_TRUE(cap.has(1, "LoginLbs:  DNS Error"));
  EXPECT_TRUE(cap.has(4, "get dns empty:"));
  EXPECT_TRUE(cap.has(1, "LoginLbs: DNS 127.0.0.1 get 1 ip."));
  EXPECT_TRUE(cap.has(4, "LoginLbs: open Tcp-CTL in  faild."));
  // The answer that won may have come before the server read the others.
  ASSERT_TRUE(Until([&] { return lbsRequests() >= 3; }));
  // Channel 1 is the CTL side (the scripted test below answers it as such), so the single TCP
  // request is the CNC one on channel 2; with the two datagrams that makes the three waited for.
  EXPECT_EQ(tcpChannels(), (std::vector<uint16_t>{2}));
  EXPECT_EQ(datagrams(), 2u);
  // One resolved address goes to TCP and twice to UDP.
  EXPECT_EQ(cap.count(1, "LoginLbs: send udp req to 127.0.0.1 ok."), 2u);
}

TEST_F(LoginFaultTest, EmptyAddressListIsSkipped) {
  // An empty CTL list is handled like an unresolved host: the same open failure and the same one
  // TCP plus two UDP requests.
  make([](LbsSettings& s) { s.ctlAddresses.clear(); });
  loginOnline();
  EXPECT_TRUE(cap.has(4, "LoginLbs: open Tcp-CTL in  faild."));
  // Being online says nothing of the other requests: the answer that won
  // may have come before the server read them.
  ASSERT_TRUE(Until([&] { return lbsRequests() >= 3; }));
  EXPECT_EQ(tcpChannels(), (std::vector<uint16_t>{2}));
  EXPECT_EQ(datagrams(), 2u);
}

TEST_F(LoginFaultTest, LinkServersWithoutIpv4AddressOrPortsAreDropped) {
  make();
  // Of the three entries only the last has both an IPv4 literal and a port, so the front server
  // sees exactly one login.
  rig->lbs.setServers(
      {{"linkd.example", 1, {rig->front.port()}}, {"127.0.0.1", 1, {}}, {"127.0.0.1", 1, {rig->front.port()}}});
  loginOnline();
  EXPECT_TRUE(cap.has(2, "LoginLbs: link server address linkd.example is not IPv4, dropped"));
  EXPECT_TRUE(cap.has(2, "LoginLbs: link server 127.0.0.1 has no port, dropped"));
  EXPECT_EQ(rig->front.logins().size(), 1u);
}

TEST_F(LoginFaultTest, AnswerWithNothingUsableIsAnEmptyAnswer) {
  make();
  // A list whose only entry is unusable counts as empty, so nothing is queued and the controller
  // goes back to waiting.
  rig->lbs.setServers({{"not an address", 1, {rig->front.port()}}});
  rig->start(kUid);
  // The fourth empty-answer log is waited for before the state is read, so the check does not race
  // with answers still being handled.
  ASSERT_TRUE(Until([&] { return cap.count(1, "LoginLbs: get lk info from imlbs empty. 3") == 4; }));
  EXPECT_EQ(rig->lbsLogin->lbsState(), protocol::im::CImLbsLogin::kWaiting);
  EXPECT_EQ(rig->lbsLogin->queued(), 0u);
}

TEST_F(LoginFaultTest, ChannelsClosingAfterTheListArrivedAreNoFailure) {
  // A UDP port of 0 makes the UDP side fail to open, which the log check below confirms, leaving
  // only the two TCP sides.
  make([](LbsSettings& s) { s.udpPort = 0; });
  const std::vector<testserver::LinkServer> servers = {{"127.0.0.1", 1, {rig->front.port()}}};
  // The front server records the login but never answers it; only the sending of the login matters
  // here.
  rig->front.setLoginReply(FrontServer::LoginReply::kSilent);
  // The CTL side answers, the CNC side closes.
  rig->lbs.loopback().script().on(testserver::kUriLbsRequest, [servers](Session& from, const Arrival& a) {
    if (testserver::ReadLbsRequest(Body(a)).channel == 1) {
      from.reply(testserver::kUriLbsList, testserver::MakeLbsList(1, servers, 1));
    } else {
      from.close();
    }
  });
  rig->start(kUid);
  ASSERT_TRUE(Until([&] { return cap.has(1, "LoginLbs: tcp-cnc channnel closed."); }));
  ASSERT_TRUE(Until([&] { return rig->front.logins().size() == 1; }));
  EXPECT_TRUE(cap.has(4, "LoginLbs: open imlbs Udp faild."));
  // No 29 is told although the CNC side closed and UDP never opened: once a list has come, later
  // closes are not a failure, and the load-balancer timer is stopped.
  EXPECT_EQ(watcher().count(29), 0u);
  EXPECT_FALSE(rig->lbsLogin->isTimerRunning());
}

TEST_F(LoginFaultTest, UdpAnswerFromAnotherPortIsNotTaken) {
  make();
  rig->lbs.setTcpReply(LbsServer::Reply::kSilent);
  // The server thread sends from this socket: the callback owns it, so it
  // lives as long as the server may call.
  struct Stranger {
    // The io_context only backs the socket; send_to is synchronous, so the context never has to
    // run.
    asio::io_context io;
    // Port 0 lets the system choose a free port, which is what makes the answer come from a port
    // other than the load balancer's.
    asio::ip::udp::socket socket{io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  };
  auto stranger = std::make_shared<Stranger>();
  const std::vector<testserver::LinkServer> servers = {{"127.0.0.1", 1, {rig->front.port()}}};
  rig->lbs.loopback().script().on(testserver::kUriLbsRequest, [stranger, servers](Session& from, const Arrival&) {
    // TCP requests get no reply here, and the TCP reply is silent too, so the only answers are the
    // stranger's datagrams.
    if (!from.isUdp()) return;
    const std::string answer = MakePacket(testserver::kUriLbsList, testserver::MakeLbsList(1, servers, 3));
    // The answer goes back to the port the request came from, but leaves from the stranger's
    // socket.
    asio::ip::udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), from.peerPort());
    stranger->socket.send_to(asio::buffer(answer), to);
  });
  rig->start(kUid);
  // Six requests are two TCP sides and four datagrams, the same count a silent load balancer gets.
  ASSERT_TRUE(Until([&] { return rig->lbs.loopback().script().count(testserver::kUriLbsRequest) == 6; }));
  Settle();
  // Only 34 and 30, the codes a silent load balancer gives before its 30 s expiry: the stranger's
  // lists were not taken.
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30}));
  EXPECT_EQ(rig->lbsLogin->lbsState(), protocol::im::CImLbsLogin::kWaiting);
  EXPECT_EQ(rig->front.logins().size(), 0u);
}

TEST_F(LoginFaultTest, CredentialThatDoesNotFitGives28AndSendsNothing) {
  make();
  // 65536 is one byte more than the 65535 shown below to fit.
  const std::string huge(65536, 'x');
  login().login(kUid, "token", huge, "account", 1, nullptr);
  // An oversized credential is reported as code 28 rather than by an exception.
  EXPECT_NO_THROW(login().login2());
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 28}));
  EXPECT_TRUE(cap.has(3, "ImLogin: a credential of 65536 bytes does not fit the login request"));
  Settle();
  // The refusal comes before any request, so the load balancer recorded nothing.
  EXPECT_TRUE(rig->lbs.requests().empty());
  // The credential's bytes do not appear in any captured log line.
  EXPECT_EQ(cap.countContaining("xxxxxxxx"), 0u);

  // The largest that fits goes out whole.
  login().login(kUid, "token", std::string(65535, 'y'), "account", 1, nullptr);
  login().login2();
  ASSERT_TRUE(Until([&] { return rig->front.logins().size() == 1; }));
  // The third argument to login() arrives at the front server as cred2, at its full length.
  EXPECT_EQ(rig->front.logins()[0].cred2.size(), 65535u);
}

TEST_F(LoginFaultTest, NullCarrierMeansAutomatic) {
  make();
  protocol::NetworkMsg network;
  login().login(kUid, "t", "k", "a", 1, nullptr);
  // The store says the second carrier until the host tells otherwise.
  EXPECT_EQ(rig->lbsLogin->getISP(), 2u);
  network.carrier = 3;
  rig->selfInfo.storeNetwork(network);
  // A stored carrier of 3 gives 1 while the carrier is automatic.
  EXPECT_EQ(rig->lbsLogin->getISP(), 1u);
  const uint32_t cnc = 2;
  login().login(kUid, "t", "k", "a", 1, &cnc);
  // An explicit carrier is used as given and the store is not read.
  EXPECT_EQ(rig->lbsLogin->getISP(), 2u);
  const uint32_t automatic = 0;
  login().login(kUid, "t", "k", "a", 1, &automatic);
  login().SetSelfInfoStore(nullptr);
  // A carrier of 0 is automatic like nullptr; with no store set, getISP falls back to 1, which the
  // log calls the CTL network.
  EXPECT_EQ(rig->lbsLogin->getISP(), 1u);
  EXPECT_TRUE(cap.has(4, "[CImLbsLogin::getISP]: m_isp is AUTO, but pointer is null! Return CTL network!"));
}

TEST_F(LoginFaultTest, AnswersToAnIdleOrLoggedOutControllerAreOnlyLogged) {
  make();
  testserver::PrepareListView list;
  list.imid = 5;
  list.result = 200;
  WireWriter ok;
  ok.u32(200);
  deliver(testserver::kUriPrepareList, testserver::MakePrepareList(list));
  deliver(testserver::kUriFrontLoginRes, ok.bytes());
  // Late answers change neither the state nor the codes; the logs show the state number, 0 while
  // idle and 4 after logout.
  EXPECT_EQ(login().state(), imLogin::kIdle);
  EXPECT_TRUE(watcher().codes.empty());
  EXPECT_TRUE(cap.has(2, "ImLogin: prepared buddy list in state 0 ignored"));
  EXPECT_TRUE(cap.has(2, "ImLogin: front login answer in state 0 ignored"));

  loginOnline();
  login().logout();
  // Counts are taken after logout so the later checks measure only what the stray answers caused.
  const size_t codes = watcher().codes.size();
  const size_t posted = rig->host.posted.size();
  deliver(testserver::kUriPrepareList, testserver::MakePrepareList(list));
  deliver(testserver::kUriFrontLoginRes, ok.bytes());
  EXPECT_EQ(login().state(), imLogin::kLoggedOut);
  EXPECT_EQ(watcher().codes.size(), codes);
  EXPECT_EQ(rig->host.posted.size(), posted);
  EXPECT_TRUE(cap.has(2, "ImLogin: prepared buddy list in state 4 ignored"));
}

TEST_F(LoginFaultTest, RequestSenderSaysWhetherItSent) {
  make();
  protocol::RequestPacket idle(791, protocol::EmptyPacket());
  // send returns false before login and after logout, and true only while online.
  EXPECT_FALSE(login().send(idle));
  loginOnline();
  protocol::RequestPacket online(791, protocol::EmptyPacket());
  EXPECT_TRUE(login().send(online));
  login().logout();
  protocol::RequestPacket afterLogout(791, protocol::EmptyPacket());
  EXPECT_FALSE(login().send(afterLogout));
  EXPECT_TRUE(cap.has(1, "ImLogin: dispatch faild. Im logout."));
}

class CountingPunch final : public punchkit::IPunchComponent {
 public:
  void Release() override {}
  void Start() override { ++starts; }
  void StartPunch(uint32_t, uint32_t, const std::string&) override {}
  void StopPunch(uint32_t) override {}
  void RegisterSession(const std::string&, punchkit::IPunchSink*) override {}
  void SetPunchHost(punchkit::IPunchHost*) override {}
  void DeliverPunchMessage(const std::string&, const punchkit::PunchMessage&) override {}
  void DetachConnection(uint32_t, punchkit::IPunchConnection*& out) override { out = nullptr; }
  void DetachConnectionByInfo(const std::string&, punchkit::IPunchConnection*& out) override { out = nullptr; }
  int starts = 0;
};

TEST_F(LoginFaultTest, ResyncAndPunchTimersAreNeverStartedTwice) {
  make();
  // Without UDP links the live timers are the same after each login.
  login().SetUdpLinkManager(nullptr);
  rig->lbsLogin->SetUdpRoutePool(nullptr);
  // The slot starts empty; the controller reads it through the pointer given, so filling it later
  // is seen.
  punchkit::IPunchComponent* punch = nullptr;
  login().SetPunchInstanceSlot(&punch);
  loginOnline();
  // Timer count after the first login, the figure every later login must leave unchanged.
  const size_t timers = hostloop::TimerCount();
  // A second full login on the same server, and a second prepared list.
  login().login2();
  ASSERT_TRUE(Until([&] { return watcher().count(25) == 2; }));
  testserver::PrepareListView list;
  list.imid = 9;
  list.result = 200;
  rig->front.sendToUser(kUid, MakePacket(testserver::kUriPrepareList, testserver::MakePrepareList(list)));
  // It brings the online request and its answer along: a third 25.
  ASSERT_TRUE(Until([&] { return watcher().count(25) == 3; }));
  // Two more logins and a second prepared list added no live timer, so restarting does not start
  // the same timer twice.
  EXPECT_EQ(hostloop::TimerCount(), timers);

  // The component appears; the one poll starts it once.
  CountingPunch component;
  // Filling the slot after login lets the next poll find the component.
  punch = &component;
  // Each 3000 ms step logs one resync, so after step n the count is n, while Start runs once over
  // all four steps.
  for (int tick = 1; tick <= 4; ++tick) {
    strandtest::AdvanceSettled(3000);
    EXPECT_EQ(cap.count(1, "ImLogin: _ReSynGlist"), static_cast<size_t>(tick));
  }
  EXPECT_EQ(component.starts, 1);
  // A login that finds the component starts it at once.
  login().login2();
  ASSERT_TRUE(Until([&] { return watcher().count(25) == 4; }));
  // A login that finds the component already in the slot calls Start again, making two.
  EXPECT_EQ(component.starts, 2);
}

TEST_F(LoginFaultTest, RouterPacketsAreDecryptedAndOneThatDoesNotReadWholeIsDropped) {
  make();
  login().login(kUid, "t", "k", "a", 1, nullptr);
  const std::string key = "0123456789abcdef";
  WireWriter params;
  // Uri 3095 gives the key, the tag 42 and a zero word; the encrypted UDP test below sends the
  // same uri with a port added.
  params.varstr(key).u32(42).u32(0);
  deliver(3095, params.bytes());
  // Encrypts the plain bytes with the key, prefixes the uid and hands them in as uri 3351, the way
  // the router packets arrive.
  auto router = [&](uint32_t uid, const std::string& plain) {
    std::string cipher;
    EXPECT_TRUE(tea::Encrypt(plain, key, 32, cipher));
    WireWriter w;
    w.u32(uid).varstr(cipher);
    deliver(3351, w.bytes());
  };

  WireWriter kick;
  kick.u32(77).u32(testserver::kUriKick).varstr("");
  router(kUid, kick.bytes());
  EXPECT_EQ(rig->host.count(protocol::KickedMsg::kType), 1u);

  WireWriter cut;
  // The two-byte length 10 is followed by only four bytes, so the decrypted packet cannot be read
  // whole and no kick is posted.
  cut.u32(77).u32(testserver::kUriKick).u16(10).raw("abcd");
  router(kUid, cut.bytes());
  EXPECT_TRUE(cap.has(4, "[imLogin::OnEncryptUdpRouter]: unpack error!"));
  EXPECT_EQ(rig->host.count(protocol::KickedMsg::kType), 1u);

  // A packet for another uid is rejected after decryption; the log names both uids.
  router(kUid + 1, kick.bytes());
  EXPECT_TRUE(cap.has(4, "[imLogin::OnEncryptUdpRouter]: msg_uid[100002] != my_uid[100001]"));
  EXPECT_EQ(rig->host.count(protocol::KickedMsg::kType), 1u);

  // Not whole blocks: it does not decrypt, and nothing more is said.
  WireWriter broken;
  broken.u32(kUid).varstr("abc");
  deliver(3351, broken.bytes());
  EXPECT_EQ(rig->host.count(protocol::KickedMsg::kType), 1u);
  // The unpack-error count stays at the one from the short packet, since undecryptable input stops
  // before unpacking.
  EXPECT_EQ(cap.count(4, "[imLogin::OnEncryptUdpRouter]: unpack error!"), 1u);
}

TEST_F(LoginFaultTest, EncryptedUdpChannelLogsInWithTheKeyToldOverTcp) {
  make();
  testserver::EncryptUdpServer udp;
  loginOnline();
  // The key leaves before the online answer comes back, but may be read after it.
  ASSERT_TRUE(Until([&] { return ArrivalsOf(rig->front.script(), 2839).size() == 1; }));
  std::vector<Arrival> keys = ArrivalsOf(rig->front.script(), 2839);
  // The key's body starts with a two-byte length, so substr(2) is the key itself.
  udp.setKey(Body(keys[0]).substr(2));
  // Only the key has gone out; the channel is not ready until its UDP login succeeds.
  EXPECT_FALSE(login().IsChannelReady(imLogin::kChannelUdp));

  WireWriter params;
  // Besides key and tag, this 3095 carries the test server's port so the channel knows where to
  // send.
  params.varstr("server-key-16byt").u32(42).u32(1).u16(udp.port());
  rig->front.sendToUser(kUid, MakePacket(3095, params.bytes()));
  ASSERT_TRUE(Until([&] { return login().udpChannel().receiveKey() == "server-key-16byt"; }));
  // The first attempt comes with the channel's first 15 s tick.
  strandtest::AdvanceSettled(15000);
  ASSERT_TRUE(Until([&] { return login().IsChannelReady(imLogin::kChannelUdp); }));
  ASSERT_GE(udp.carried().size(), 1u);
  // The UDP login carries the uid and the tag 42 given in the 3095 packet.
  EXPECT_EQ(udp.carried()[0].uid, kUid);
  EXPECT_EQ(udp.carried()[0].tag, 42u);
  EXPECT_TRUE(cap.has(1, "[imLogin::OnUdpLoginRes]: udp login succes!"));
  EXPECT_TRUE(login().IsChannelReady(imLogin::kChannelTcp));
  // A channel number the controller does not know reports not ready.
  EXPECT_FALSE(login().IsChannelReady(9));
  EXPECT_TRUE(login().SendByUdpChannel(794, protocol::testing::UintPacket(5)));
  EXPECT_TRUE(Until([&] { return udp.count(794) == 1; }));
}

TEST_F(LoginFaultTest, PeerMessagesReachObserversOrTheHostAndSavedOnesAreReceipted) {
  make();
  loginOnline();
  RecordingPeers peers;
  login().getAppPeerWatchers()->addWatcher(&peers);

  WireWriter batch;
  // The first uri is (3 << 8) | 248 = 1016 and reaches the watcher as 3, the same rule the send
  // test below shows in reverse; 794 passes through unchanged.
  batch.u32(3)
      .raw(AppPeer(7, kUid, (3 << 8) | 248, "hi", true, 11))
      .raw(AppPeer(8, kUid, 794, "x", false, 0))
      .raw(AppPeer(9, kUid, 5014, "svc", true, 13));
  rig->front.sendToUser(kUid, MakePacket(4639, batch.bytes()));
  // Uri 1316 carries a single message; the one after it is addressed to another uid.
  rig->front.sendToUser(kUid, MakePacket(1316, AppPeer(10, kUid, 2340, "fwd", true, 21)));
  rig->front.sendToUser(kUid, MakePacket(1316, AppPeer(11, kUid + 1, 794, "not mine", true, 31)));
  // Two receipts come back: one for the batch and one for the forwarded message.
  ASSERT_TRUE(Until([&] { return ArrivalsOf(rig->front.script(), 4383).size() == 2; }));
  Settle();

  // Only the first two messages reach watchers; 5014 and 2340 go to the host as payloads, and the
  // other uid's message reaches neither.
  EXPECT_EQ(peers.got, (std::vector<RecordingPeers::Got>{{7, 3, "hi", true}, {8, 794, "x", false}}));
  std::vector<Arrival> receipts = ArrivalsOf(rig->front.script(), 4383);
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(Hex(Body(receipts[0])), "02 00 00 00 0B 00 00 00 0D 00 00 00");
  EXPECT_EQ(Hex(Body(receipts[1])), "01 00 00 00 15 00 00 00");
  std::vector<logintest::RecordingHost::Posted> payloads;
  for (const auto& p : rig->host.posted) {
    if (p.type == protocol::PayloadMsg::kType) payloads.push_back(p);
  }
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].channel, 3u);
  EXPECT_EQ(payloads[0].value, 5014u);
  EXPECT_EQ(payloads[0].payload, "svc");
  EXPECT_EQ(payloads[1].channel, 1u);
  EXPECT_EQ(payloads[1].value, 2340u);
  // The payload text is not written to the log.
  EXPECT_EQ(cap.countContaining("svc"), 0u);
  // The watcher is a local, so it is removed before it goes out of scope.
  login().getAppPeerWatchers()->removeWatcher(&peers);
}

TEST_F(LoginFaultTest, PeerMessagesAndServiceRequestsGoOutAsTheWireTablesSay) {
  make();
  loginOnline();
  login().sendAppPeerMessage(7, 3, "yo", true);
  // Same rule as 3 becoming 1016: 0x1FF is shifted left eight bits and 248 added, giving 0x1FFF8.
  login().sendAppPeerMessage(7, 0x1FF, "", false);
  // A packet send keeps its uri 794 unshifted and carries the packed value as its body.
  login().sendAppPeerPacket(8, 794, protocol::testing::UintPacket(5), false);
  EXPECT_TRUE(login().SendToService(5, 249, 501, protocol::testing::UintPacket(9)));
  // The service request is sent last; the test waits for it alone and then reads the three peer
  // sends before it.
  ASSERT_TRUE(Until([&] { return ArrivalsOf(rig->front.script(), 5457).size() == 1; }));
  std::vector<Arrival> peers = ArrivalsOf(rig->front.script(), 1316);
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(Body(peers[0]), AppPeer(kUid, 7, 1016, "yo", true, 0));
  EXPECT_EQ(Body(peers[1]), AppPeer(kUid, 7, 0x1FFF8, "", false, 0));
  EXPECT_EQ(Body(peers[2]), AppPeer(kUid, 8, 794, Bytes("05 00 00 00"), false, 0));
  EXPECT_TRUE(cap.has(1, "AppPeer: send msg to 7 uri:3 save:1"));
  EXPECT_EQ(Hex(Body(ArrivalsOf(rig->front.script(), 5457)[0])),
            "01 00 00 00 05 00 00 00 01 00 00 00 F9 00 00 00 F5 01 00 00 04 00 00 00 09 00 00 00");
}

TEST_F(LoginFaultTest, BuddyCountSetsTheLoginKpiWindow) {
  struct Case {
    uint32_t buddies;
    uint32_t limitMs;
  };
  // Each case builds a fresh rig and resets it at the end, so the cases share no state.
  for (const Case c : {Case{150, 60000}, Case{40, 9000}}) {
    make();
    testserver::TestUser user;
    user.uid = kUid;
    user.cred1 = "token";
    user.cred2 = "key";
    user.cred3 = "account";
    // Buddy uids start at 200000 so none equals the test user's own uid.
    for (uint32_t i = 0; i < c.buddies; ++i) user.buddies.push_back({200000 + i, 0});
    rig->front.addUser(user);
    loginOnline();
    // 150 buddies give a 60000 ms window and 40 give 9000 ms.
    EXPECT_EQ(rig->monitor.GetLimit(1), c.limitMs) << c.buddies;
    EXPECT_TRUE(cap.has(1, "ImLogin: buddylist back. uid: 100001, imid:0, buddylist_size=" + std::to_string(c.buddies) +
                               ", folderlist_size=1, blacklist_size=0, blocklist_size=0 ok"));
    rig.reset();
  }
}

}  // namespace
