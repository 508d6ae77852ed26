// Files between two users over the single-channel transport: the front
// server lowers the protocol level of every offer in transit, so the
// receiver answers for the single channel; both learn their address from the
// front server's UDP side, exchange it through the server, probe each other
// over loopback and commit the transfer to Strand, which moves the bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "p2p/common/transmit_names.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/stat_shot_packet.h"
#include "p2p/single_channel/p2p_transmission.h"
#include "platform/utf.h"
#include "testserver/p2p_relay.h"
#include "testserver/public_addr_answerer.h"
#include "testserver/wire.h"
#include "tests/support/bytes.h"
#include "tests/support/login_fixture.h"
#include "tests/support/p2p_pair_rig.h"
#include "tests/support/strand_settle.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using p2ptest::P2PPairRig;
using p2ptest::HeardFailure;
using p2ptest::P2PUser;
using namespace protocol::p2p;
using strandtest::UntilWithClock;

constexpr uint32_t kA = 100211;
constexpr uint32_t kB = 100212;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteRandom(const fs::path& path, size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Has(const std::vector<uint32_t>& values, uint32_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

class SxPairTest {
 protected:
  SxPairTest() { hostloop::UseManualClock(); }
  virtual ~SxPairTest() {
    if (answerer) answerer->stop();
    rig.reset();
    hostloop::UseRealClock();
  }

  void Start(uint8_t udtMask) {
    rig = std::make_unique<P2PPairRig>(kA, kB);
    rig->front.setP2PLevel(2);
    answerer = std::make_unique<testserver::PublicAddrAnswerer>(rig->front.port());
    answerer->setUdtMask(udtMask);
    ASSERT_TRUE(rig->logInBoth());
    fs::create_directories(data.path() / "in");
    rig->b->log.onIncoming = [this](const protocol::TransferDescription& d) { pending.push_back(d.guid); };
  }
  P2PUser& a() { return *rig->a; }
  P2PUser& b() { return *rig->b; }

  std::string Offer(const std::function<std::string()>& offer) {
    const std::string guid = offer();
    EXPECT_TRUE(UntilWithClock([&] { return !pending.empty(); }));
    EXPECT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16((data.path() / "in").string())));
    return guid;
  }

  // B got the offer and, while its user decides, asked for a prepared
  // connection: it stands on both sides.
  bool UntilPrepared(const std::string& guid) {
    return UntilWithClock([&] { return !pending.empty(); }) && UntilWithClock([&] {
      P2PTransmission* t = a().p2p->FindTransmission(guid);
      P2PTransmission* r = b().p2p->FindTransmission(guid);
      return t && r && t->prepareReady() && r->prepareReady();
    }, 40000);
  }

  std::unique_ptr<P2PPairRig> rig;
  std::unique_ptr<testserver::PublicAddrAnswerer> answerer;
  TempDataDir data;
  ScopedEnv localIps{"CHATCORE_P2P_LOCAL_IPS", "127.0.0.1"};
  std::vector<std::string> pending;
};

class P2PSxTransferTest : public SxPairTest, public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(GetParam())); }
};

TEST_P(P2PSxTransferTest, AFileArrivesIdenticalOverTheDirectPath) {
  const fs::path file = data.path() / "single.bin";
  WriteRandom(file, (1u << 20) + 4321, 9);
  const std::string guid =
      Offer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_EQ(Contents(data.path() / "in" / "single.bin"), Contents(file));
  EXPECT_EQ(a().p2p->RouteOf(guid), P2PUiImp::kRouteSingle);
  // Loopback is no private address: the WAN path, over UDT when allowed.
  const uint32_t code = GetParam() & 2 ? 21u : 2u;
  for (P2PUser* user : {&a(), &b()}) {
    const std::vector<uint32_t> states = user->log.valuesOf("state");
    EXPECT_TRUE(Has(states, kStateReady)) << user->uid;
    EXPECT_TRUE(Has(states, kStateFinish)) << user->uid;
    EXPECT_EQ(user->log.valuesOf("finished"), std::vector<uint32_t>{code}) << user->uid;
  }
  P2PTransmission* sender = a().p2p->FindTransmission(guid);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->normal().targetIp, "127.0.0.1");
  EXPECT_EQ(sender->normal().blockSize, 1024u);
  EXPECT_FALSE(sender->progressRunning());
}

TEST_P(P2PSxTransferTest, AFolderArrivesWhole) {
  const fs::path dir = data.path() / "album";
  fs::create_directories(dir / "sub");
  WriteRandom(dir / "one.bin", 70000, 1);
  WriteRandom(dir / "sub" / "two.bin", 3000, 2);
  const std::vector<std::u16string> names = {u"one.bin", u"sub/two.bin"};
  Offer([&] { return a().p2p->SendDirectory(kB, platform::Utf8ToUtf16(dir.string()), names, 73000); });
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_EQ(Contents(data.path() / "in" / "album" / "one.bin"), Contents(dir / "one.bin"));
  EXPECT_EQ(Contents(data.path() / "in" / "album" / "sub" / "two.bin"), Contents(dir / "sub" / "two.bin"));
}

TEST_P(P2PSxTransferTest, TheTransferTakesOverAPreparedConnection) {
  const fs::path file = data.path() / "prepared.bin";
  WriteRandom(file, 200000, 17);
  const std::string guid = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  ASSERT_TRUE(UntilPrepared(guid));
  ASSERT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16((data.path() / "in").string())));
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_EQ(Contents(data.path() / "in" / "prepared.bin"), Contents(file));
  P2PTransmission* sender = a().p2p->FindTransmission(guid);
  ASSERT_NE(sender, nullptr);
  // The prepared socket moved to the normal context.
  EXPECT_EQ(sender->prepare().udtCtl, nullptr);
  EXPECT_NE(sender->normal().udtCtl, nullptr);
  EXPECT_TRUE(sender->normal().connected);
  EXPECT_TRUE(sender->normal().name.empty());
}

// The receiver takes over a prepared connection that the sender no longer
// holds (its last handshake answer still on its way, or its keep-alive given
// up) and the sender, told of the acceptance, connects anew: the receiver
// drops the connection it took over and joins the new one.
TEST_P(P2PSxTransferTest, AReceiverFollowsASenderThatConnectsAnewAfterThePreparedConnection) {
  const fs::path file = data.path() / "anew.bin";
  WriteRandom(file, 200000, 19);
  const std::string guid = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  ASSERT_TRUE(UntilPrepared(guid));
  // Only the sender's side of it goes; the receiver hears nothing of it.
  PConnKeepAliveBroken gone;
  gone.transferId = guid;
  a().p2p->FindTransmission(guid)->OnPConnKeepAliveBroken(gone);
  ASSERT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16((data.path() / "in").string())));
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }, 60000))
      << "sender states " << ::testing::PrintToString(a().log.valuesOf("state")) << ", receiver states "
      << ::testing::PrintToString(b().log.valuesOf("state"));
  EXPECT_EQ(Contents(data.path() / "in" / "anew.bin"), Contents(file));
  for (P2PUser* user : {&a(), &b()}) {
    const std::vector<uint32_t> states = user->log.valuesOf("state");
    EXPECT_FALSE(Has(states, kStateFailed)) << user->uid;
    EXPECT_FALSE(Has(states, kStateNetworkError)) << user->uid;
    EXPECT_TRUE(Has(states, kStateFinish)) << user->uid;
  }
}

TEST_P(P2PSxTransferTest, TwoReceptionsAcceptedInARowRunOneAfterTheOther) {
  const fs::path first = data.path() / "first.bin";
  const fs::path second = data.path() / "second.bin";
  WriteRandom(first, 300000, 61);
  WriteRandom(second, 200000, 62);
  const std::string g1 = a().p2p->SendFile(kB, platform::Utf8ToUtf16(first.string()), fs::file_size(first));
  const std::string g2 = a().p2p->SendFile(kB, platform::Utf8ToUtf16(second.string()), fs::file_size(second));
  ASSERT_TRUE(UntilWithClock([&] { return pending.size() == 2; }));
  const std::u16string in = platform::Utf8ToUtf16((data.path() / "in").string());
  ASSERT_TRUE(b().p2p->AcceptTransmit(g1, false, in));
  ASSERT_TRUE(b().p2p->AcceptTransmit(g2, false, in));
  // One runs, the other waits its turn.
  EXPECT_EQ(b().p2p->SxRunningCount(), 1u);
  EXPECT_EQ(b().p2p->SxAcceptQueue().size(), 1u);
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_EQ(b().log.of("finished")[0].guid, g1);
  EXPECT_EQ(b().p2p->SxAcceptQueue().size(), 1u);
  // The hosts remove the finished transfer: the second one starts.
  a().p2p->RemoveTransmit(g1, kStateFinish, true);
  b().p2p->RemoveTransmit(g1, kStateFinish, true);
  ASSERT_TRUE(UntilWithClock([&] { return a().log.of("finished").size() == 2 && b().log.of("finished").size() == 2; }));
  EXPECT_EQ(Contents(data.path() / "in" / "first.bin"), Contents(first));
  EXPECT_EQ(Contents(data.path() / "in" / "second.bin"), Contents(second));
  EXPECT_EQ(b().log.of("finished")[1].guid, g2);
  EXPECT_TRUE(b().p2p->SxAcceptQueue().empty());
}

INSTANTIATE_TEST_SUITE_P(UdtMask, P2PSxTransferTest, ::testing::Values(0, 2));

// With the front server's UDP side silent no address ever comes: the sender
// gives up the direct path after 5 s and the transfer after 15 s, the
// receiver after 90 s, each with a connect-timeout report.
class P2PSxSilentTest : public SxPairTest, public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    answerer->setSilent(true);
  }
};

TEST_F(P2PSxSilentTest, TheSenderFailsAfterFifteenSecondsTheReceiverAfterNinety) {
  const fs::path file = data.path() / "never.bin";
  WriteRandom(file, 1000, 3);
  const std::string guid =
      Offer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  ASSERT_TRUE(UntilWithClock([&] { return a().p2p->FindTransmission(guid)->normalStarted(); }, 20000));
  P2PTransmission* sender = a().p2p->FindTransmission(guid);
  EXPECT_TRUE(sender->TimerRunning(P2PTransmission::kTimerDirectTimeout));
  EXPECT_TRUE(sender->TimerRunning(P2PTransmission::kTimerConnectTimeout));
  strandtest::AdvanceSettled(5000);
  EXPECT_FALSE(sender->TimerRunning(P2PTransmission::kTimerDirectTimeout));  // the direct attempt is given up
  EXPECT_FALSE(Has(a().log.valuesOf("state"), kStateFailed));
  strandtest::AdvanceSettled(10000);
  ASSERT_TRUE(UntilWithClock([&] { return Has(a().log.valuesOf("state"), kStateFailed); }, 4000));
  EXPECT_FALSE(Has(b().log.valuesOf("state"), kStateFailed));
  strandtest::AdvanceSettled(60000);
  EXPECT_FALSE(Has(b().log.valuesOf("state"), kStateFailed));
  ASSERT_TRUE(UntilWithClock([&] { return Has(b().log.valuesOf("state"), kStateFailed); }, 60000));
  // Both connect-timeout reports reached the server.
  EXPECT_TRUE(UntilWithClock([&] { return rig->front.script().count(2811) >= 2; }, 10000));
}

// With the front server's UDP side silent the direct path gets nowhere: the
// transfer goes through a relay imlbs names, on its own after 5 s (the
// bridge) or when the user retransmits by a relay method.
class SxRelayPair : public SxPairTest {
 protected:
  void StartThroughRelays() {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    answerer->setSilent(true);
    testserver::ServeBridgeLists(rig->front.script(), bridge);
    testserver::ServeLinkdLists(rig->front.script(), linkd);
  }
  ~SxRelayPair() {
    if (answerer) answerer->stop();
    rig.reset();
  }

  testserver::P2PRelay bridge;
  testserver::P2PRelay linkd{testserver::P2PRelay::Kind::kLinkd};
};

class P2PSxRelayTest : public SxRelayPair, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartThroughRelays()); }

  // Offers `file`, has B accept it, optionally retransmits by `method` and
  // waits for both sides to finish.
  std::string Transfer(const fs::path& file, uint32_t method) {
    const std::string guid =
        Offer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
    if (method != kMethodNotRetrans) {
      EXPECT_TRUE(UntilWithClock([&] { return a().p2p->FindTransmission(guid)->normalStarted(); }, 20000));
      EXPECT_TRUE(a().p2p->RetransmitTransmit(guid, method));
    }
    EXPECT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
    return guid;
  }

  void ExpectFinishedOn(uint32_t code) {
    for (P2PUser* user : {&a(), &b()}) {
      EXPECT_EQ(user->log.valuesOf("finished"), std::vector<uint32_t>{code}) << user->uid;
      EXPECT_TRUE(Has(user->log.valuesOf("state"), kStateReady)) << user->uid;
      EXPECT_TRUE(Has(user->log.valuesOf("state"), kStateFinish)) << user->uid;
    }
  }
};

TEST_F(P2PSxRelayTest, TheDirectPathGivesWayToTheBridgeAfterFiveSeconds) {
  // The TCP side stays silent, so the UDP login decides.
  bridge.setTcpSilent(true);
  const fs::path file = data.path() / "escalated.bin";
  WriteRandom(file, (1u << 20) + 77, 31);
  const std::string guid = Transfer(file, kMethodNotRetrans);
  EXPECT_EQ(Contents(data.path() / "in" / "escalated.bin"), Contents(file));
  ExpectFinishedOn(11);
  EXPECT_GT(bridge.forwardedBytes(), 1u << 20);
  EXPECT_GE(bridge.udpLogins(), 2u);
  EXPECT_EQ(linkd.udpLogins() + linkd.tcpLogins(), 0u);
  P2PTransmission* sender = a().p2p->FindTransmission(guid);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->normal().method, ConnContext::kBridge);
  EXPECT_EQ(sender->normal().phase, 17u);
  EXPECT_EQ(sender->normal().tcpCtl, nullptr);
  EXPECT_EQ(sender->normal().tcpCnc, nullptr);
}

TEST_F(P2PSxRelayTest, RetransmittingByMethodThreeRunsOverTheTcpBridge) {
  const fs::path file = data.path() / "tcp-bridge.bin";
  WriteRandom(file, (5u << 20) + 3, 41);
  const std::string guid = Transfer(file, kMethodBridgeTcp1);
  EXPECT_EQ(Contents(data.path() / "in" / "tcp-bridge.bin"), Contents(file));
  ExpectFinishedOn(12);
  // Forced TCP: nobody logged in over UDP.
  EXPECT_EQ(bridge.udpLogins(), 0u);
  EXPECT_EQ(bridge.tcpLogins(), 2u);
  EXPECT_GT(bridge.forwardedBytes(), 5u << 20);
  P2PTransmission* receiver = b().p2p->FindTransmission(guid);
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(receiver->normal().bridgeOverTcp, 1u);
  EXPECT_EQ(receiver->normal().udtCtl, nullptr);
}

TEST_F(P2PSxRelayTest, RetransmittingByMethodFiveRunsOverTheLinkdWithAForwardingContext) {
  linkd.setTcpSilent(true);
  const fs::path file = data.path() / "linkd.bin";
  WriteRandom(file, (1u << 20) + 5, 51);
  const std::string guid = Transfer(file, kMethodLinkdUdp1);
  EXPECT_EQ(Contents(data.path() / "in" / "linkd.bin"), Contents(file));
  ExpectFinishedOn(31);
  EXPECT_GT(linkd.forwardedBytes(), 1u << 20);
  EXPECT_EQ(bridge.udpLogins() + bridge.tcpLogins(), 0u);
  P2PTransmission* sender = a().p2p->FindTransmission(guid);
  ASSERT_NE(sender, nullptr);
  // imlbs gave the two sides different sids: the sender asked for the context.
  EXPECT_EQ(sender->normal().ownLinkdSid, 1u);
  EXPECT_EQ(sender->normal().peerLinkdSid, 2u);
  EXPECT_TRUE(sender->normal().fwCreated);
  // Both sides asked imlbs by the transfer's GUID alone: no peer uid, channel
  // 0xFFFF, sender flag 0, whichever side asked.
  const std::vector<testserver::Arrival> asks = logintest::ArrivalsOf(rig->front.script(), GetP2PLinkd::kUri);
  ASSERT_GE(asks.size(), 2u);
  std::set<uint32_t> sessions;
  for (const testserver::Arrival& ask : asks) {
    const std::string body = logintest::Body(ask);
    const std::string head = testserver::WireWriter().varstr(guid).u32(0).bytes();
    ASSERT_EQ(body.size(), head.size() + 4 + 8);
    EXPECT_EQ(body.substr(0, head.size()), head);
    EXPECT_EQ(Hex(body.substr(head.size() + 4)), "00 00 00 00 00 FF FF 00");  // pconn, peer uid, chan, sender
    sessions.insert(ask.session);
  }
  EXPECT_EQ(sessions.size(), 2u);
}

// The bridge drops the session after 1 MiB: nothing moves any more, so the
// sender gives up after 15 s without data with Network Error and a report
// the server keeps.
TEST_F(P2PSxRelayTest, NoDataForFifteenSecondsAfterTheBridgeDroppedGivesNetworkErrorAndAReport) {
  bridge.dropSessionsAfter(1u << 20);
  const fs::path file = data.path() / "cut.bin";
  WriteRandom(file, 4u << 20, 81);
  const std::string guid =
      Offer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  ASSERT_TRUE(UntilWithClock([&] { return a().p2p->FindTransmission(guid)->normalStarted(); }, 20000));
  ASSERT_TRUE(a().p2p->RetransmitTransmit(guid, kMethodBridgeTcp1));
  ASSERT_TRUE(UntilWithClock([&] { return Has(a().log.valuesOf("state"), kStateNetworkError); }, 120000));
  EXPECT_GT(bridge.forwardedAtDrop(), 0u);
  EXPECT_TRUE(a().log.of("finished").empty());
  auto kept = [&] {
    for (const testserver::Arrival& arrival : rig->front.script().arrivals()) {
      if (arrival.uri != StatShotPacket::kUri || arrival.bytes.size() < 10) continue;
      StatShotPacket packet;
      if (!sox::StringToPacket(std::string_view(arrival.bytes).substr(10), packet)) continue;
      if (packet.report.key == guid && packet.report.code == 7 && packet.report.role == 0) {
        EXPECT_EQ(packet.report.text, "Nodata timeout");
        EXPECT_EQ(packet.report.pathState, 12u);
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(UntilWithClock(kept, 10000));
}

// While B's user decides, the prepared connection gives up the silent direct
// path after 5 s and stands through the bridge; the accepted transfer takes
// it over.
TEST_F(P2PSxRelayTest, APreparedConnectionThroughTheBridgeCarriesTheTransfer) {
  bridge.setTcpSilent(true);
  const fs::path file = data.path() / "prepared-bridge.bin";
  WriteRandom(file, 300000, 91);
  const std::string guid = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  ASSERT_TRUE(UntilWithClock([&] { return !pending.empty(); }));
  ASSERT_TRUE(UntilWithClock([&] {
    P2PTransmission* t = a().p2p->FindTransmission(guid);
    P2PTransmission* r = b().p2p->FindTransmission(guid);
    return t && r && t->prepareReady() && r->prepareReady();
  }, 60000));
  EXPECT_EQ(a().p2p->FindTransmission(guid)->prepare().method, ConnContext::kBridge);
  ASSERT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16((data.path() / "in").string())));
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_EQ(Contents(data.path() / "in" / "prepared-bridge.bin"), Contents(file));
  ExpectFinishedOn(11);
  // The prepared socket moved to the normal context.
  P2PTransmission* sender = a().p2p->FindTransmission(guid);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->normal().method, ConnContext::kBridge);
  EXPECT_TRUE(sender->normal().name.empty());
  EXPECT_EQ(sender->prepare().udtCtl, nullptr);
}

// The only path is a bridge with a CTL (127.0.0.1) and a CNC (127.0.0.2)
// address whose UDP login answers name `redirect`; its TCP side is silent.
class SxTwoAddressBridgePair : public SxPairTest {
 protected:
  explicit SxTwoAddressBridgePair(const char* redirect)
      : bridge{testserver::P2PRelay::Kind::kBridge, {"127.0.0.1", "127.0.0.2", redirect}} {}
  ~SxTwoAddressBridgePair() override {
    if (answerer) answerer->stop();
    rig.reset();
  }
  void StartThroughTheBridge() {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    answerer->setSilent(true);
    bridge.setTcpSilent(true);
    testserver::ServeBridgeLists(rig->front.script(), bridge);
  }

  testserver::P2PRelay bridge;
};

// A bridge whose CTL address answers the UDP logins and redirects to its CNC
// address, where it forwards only between the sockets that logged in there:
// each side keeps the socket that logged in at the CNC address, and the file
// goes through it.
class P2PSxRedirectingBridgeTest : public SxTwoAddressBridgePair, public ::testing::Test {
 protected:
  P2PSxRedirectingBridgeTest() : SxTwoAddressBridgePair("127.0.0.2") {}
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartThroughTheBridge()); }
};

TEST_F(P2PSxRedirectingBridgeTest, TheSocketLoggedInAtTheRedirectCarriesTheFile) {
  const fs::path file = data.path() / "redirected.bin";
  WriteRandom(file, (1u << 20) + 13, 71);
  const std::string guid =
      Offer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_EQ(Contents(data.path() / "in" / "redirected.bin"), Contents(file));
  EXPECT_GT(bridge.forwardedBytes(), 1u << 20);
  for (P2PUser* user : {&a(), &b()}) {
    EXPECT_EQ(user->log.valuesOf("finished"), std::vector<uint32_t>{11}) << user->uid;
    P2PTransmission* t = user->p2p->FindTransmission(guid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->normal().udtCtl, nullptr) << user->uid;
    EXPECT_NE(t->normal().udtCnc, nullptr) << user->uid;
    EXPECT_EQ(t->normal().targetIp, "127.0.0.2") << user->uid;
  }
}

// A bridge whose UDP login answers name no redirect ip and come from one of
// its two addresses only: each side keeps the socket that answer came on and
// sends to the address it came from, and the file goes through it.
class P2PSxEmptyRedirectBridgeTest : public SxTwoAddressBridgePair, public ::testing::TestWithParam<int> {
 protected:
  P2PSxEmptyRedirectBridgeTest() : SxTwoAddressBridgePair("") {}
  void SetUp() override {
    bridge.setEmptyRedirectAt(GetParam());
    ASSERT_NO_FATAL_FAILURE(StartThroughTheBridge());
  }
};

TEST_P(P2PSxEmptyRedirectBridgeTest, TheSocketTheAnswerCameOnCarriesTheFile) {
  const bool ctl = GetParam() == 0;
  const fs::path file = data.path() / "unredirected.bin";
  WriteRandom(file, (1u << 20) + 29, 73);
  const std::string guid =
      Offer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_TRUE(Contents(data.path() / "in" / "unredirected.bin") == Contents(file));
  EXPECT_GT(bridge.forwardedBytes(), 1u << 20);
  for (P2PUser* user : {&a(), &b()}) {
    EXPECT_EQ(user->log.valuesOf("finished"), std::vector<uint32_t>{11}) << user->uid;
    P2PTransmission* t = user->p2p->FindTransmission(guid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->normal().udtCtl != nullptr, ctl) << user->uid;
    EXPECT_EQ(t->normal().udtCnc != nullptr, !ctl) << user->uid;
    EXPECT_EQ(t->normal().targetIp, ctl ? "127.0.0.1" : "127.0.0.2") << user->uid;
  }
}

INSTANTIATE_TEST_SUITE_P(AnsweringAddress, P2PSxEmptyRedirectBridgeTest, ::testing::Values(0, 1));

}  // namespace

namespace {

// The bridge dies at a quarter of the transfer and never comes back: once
// their no-data time is spent both hosts hear that the transfer failed, and
// so does the receiver whose sender's program ended with the bridge.
class P2PSxDeadRelayTest : public SxRelayPair, public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartThroughRelays()); }
};

TEST_P(P2PSxDeadRelayTest, BothHostsHearTheFailureWithinTheirNoDataTime) {
  const bool senderGone = GetParam();
  constexpr uint64_t kSize = 4u << 20;
  const fs::path file = data.path() / "cut.bin";
  WriteRandom(file, kSize, 53);
  bridge.dropSessionsAfter(kSize / 4);
  const std::string guid = Offer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), kSize); });
  ASSERT_TRUE(UntilWithClock([&] { return a().p2p->FindTransmission(guid)->normalStarted(); }, 20000));
  ASSERT_TRUE(a().p2p->RetransmitTransmit(guid, kMethodBridgeTcp1));
  ASSERT_TRUE(UntilWithClock([&] { return bridge.forwardedAtDrop() != 0; }));
  bridge.stop();
  const uint64_t droppedAt = hostloop::MonotonicMs();
  EXPECT_EQ(b().p2p->RouteOf(guid), P2PUiImp::kRouteSingle);
  if (senderGone) rig->a.reset();
  auto heard = [&] { return HeardFailure(b(), guid) && (senderGone || HeardFailure(a(), guid)); };
  // The receiver's no-data time is a minute and a half: a second at a time.
  UntilWithClock(heard, 600000, 1000);
  ASSERT_TRUE(HeardFailure(b(), guid));
  // Read from when the host heard it, not from when the loop above noticed.
  EXPECT_LE(p2ptest::FirstFailure(b(), guid)->tick - droppedAt, 91000u);
  EXPECT_TRUE(b().log.of("finished").empty());
  EXPECT_TRUE(Has(b().log.valuesOf("state"), kStateNetworkError));
  if (!senderGone) {
    EXPECT_TRUE(HeardFailure(a(), guid));
    EXPECT_TRUE(Has(a().log.valuesOf("state"), kStateNetworkError));
  }
  // The receiver's own no-data report reached the server.
  auto kept = [&] {
    for (const testserver::Arrival& arrival : rig->front.script().arrivals()) {
      if (arrival.uri != StatShotPacket::kUri || arrival.bytes.size() < 10) continue;
      StatShotPacket packet;
      if (!sox::StringToPacket(std::string_view(arrival.bytes).substr(10), packet)) continue;
      if (packet.report.key == guid && packet.report.code == 7 && packet.report.role == 1) return true;
    }
    return false;
  };
  EXPECT_TRUE(UntilWithClock(kept, 10000));
}

INSTANTIATE_TEST_SUITE_P(Sender, P2PSxDeadRelayTest, ::testing::Values(false, true));

}  // namespace
