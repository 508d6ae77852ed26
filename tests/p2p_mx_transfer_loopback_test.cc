// Files between two users of one IM link server over the multi-channel
// transport's direct path: both learn their address from the front server's
// UDP side, exchange it through the server, probe each other over loopback
// and commit the transfer to Strand, which moves the bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "p2p/common/p2p_utils.h"
#include "p2p/common/transmit_names.h"
#include "p2p/multi_channel/mx_chan_man.h"
#include "platform/utf.h"
#include "testserver/p2p_relay.h"
#include "testserver/public_addr_answerer.h"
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

constexpr uint32_t kA = 100201;
constexpr uint32_t kB = 100202;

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

// Two users with the front server's UDP side; B accepts what A offers.
class MxPairTest {
 protected:
  MxPairTest() { hostloop::UseManualClock(); }
  virtual ~MxPairTest() {
    if (answerer) answerer->stop();
    rig.reset();
    hostloop::UseRealClock();
  }

  void Start(uint8_t udtMask) {
    rig = std::make_unique<P2PPairRig>(kA, kB);
    answerer = std::make_unique<testserver::PublicAddrAnswerer>(rig->front.port());
    answerer->setUdtMask(udtMask);
    ASSERT_TRUE(rig->logInBoth());
    fs::create_directories(data.path() / "in");
    // B accepts every offer into its folder as it arrives.
    rig->b->log.onIncoming = [this](const protocol::TransferDescription& d) {
      pending.push_back(d.guid);
    };
  }
  P2PUser& a() { return *rig->a; }
  P2PUser& b() { return *rig->b; }

  // Offers, and B accepts into its folder.
  std::string Transfer0(const std::function<std::string()>& offer) {
    const std::string guid = offer();
    EXPECT_TRUE(UntilWithClock([&] { return !pending.empty(); }));
    EXPECT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16((data.path() / "in").string())));
    return guid;
  }
  // Offers, accepts and waits until both sides heard Finish.
  std::string Transfer(const std::function<std::string()>& offer) {
    const std::string guid = Transfer0(offer);
    EXPECT_TRUE(UntilWithClock([&] {
      return !a().log.of("finished").empty() && !b().log.of("finished").empty();
    }));
    return guid;
  }

  std::unique_ptr<P2PPairRig> rig;
  std::unique_ptr<testserver::PublicAddrAnswerer> answerer;
  TempDataDir data;
  ScopedEnv localIps{"CHATCORE_P2P_LOCAL_IPS", "127.0.0.1"};
  std::vector<std::string> pending;
};

class P2PMxTransferTest : public MxPairTest, public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(GetParam())); }
};

TEST_P(P2PMxTransferTest, AFileArrivesIdenticalOverTheDirectPath) {
  const fs::path file = data.path() / "movie.bin";
  WriteRandom(file, (1u << 20) + 12345, 7);
  const std::string guid = Transfer([&] {
    return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  });
  EXPECT_EQ(Contents(data.path() / "in" / "movie.bin"), Contents(file));

  // Both hosts saw Ready, then Finish, and slot 6 once with the task's path
  // code (51: no LAN channel).
  for (P2PUser* user : {&a(), &b()}) {
    const std::vector<uint32_t> states = user->log.valuesOf("state");
    EXPECT_NE(std::find(states.begin(), states.end(), kStateReady), states.end()) << user->uid;
    EXPECT_NE(std::find(states.begin(), states.end(), kStateFinish), states.end()) << user->uid;
    EXPECT_EQ(user->log.valuesOf("finished"), std::vector<uint32_t>{CMxChanMan::kLanNotWorking}) << user->uid;
  }
  // Channel 0 took the direct WAN path (loopback is no private address):
  // over the reliable association when the server allows UDT on the WAN.
  CMxChanMan* sender = a().p2p->chanMan().GetMxChan4Uid(kB, 1);
  ASSERT_NE(sender, nullptr);
  EXPECT_TRUE(sender->chan(0).ready);
  EXPECT_EQ(sender->chan(0).GetXChanTransmitWay(), GetParam() & 2 ? 21u : 2u);
  EXPECT_EQ(sender->chan(0).blockSize, 1024u);
  EXPECT_EQ(sender->chan(0).targetIp, "127.0.0.1");
  // The first ready channel reported the connect time to the server.
  EXPECT_TRUE(UntilWithClock([&] { return rig->front.script().count(2811) >= 1; }, 10000));
  a().p2p->RemoveTransmit(guid, kStateFinish, true);
  b().p2p->RemoveTransmit(guid, kStateFinish, true);
}

TEST_P(P2PMxTransferTest, AFolderArrivesWhole) {
  const fs::path dir = data.path() / "album";
  fs::create_directories(dir / "sub");
  WriteRandom(dir / "one.bin", 70000, 1);
  WriteRandom(dir / "sub" / "two.bin", 3000, 2);
  std::ofstream(dir / "empty.txt").flush();
  const std::vector<std::u16string> names = {u"one.bin", u"sub/two.bin", u"empty.txt"};
  Transfer([&] {
    return a().p2p->SendDirectory(kB, platform::Utf8ToUtf16(dir.string()), names, 73000);
  });
  EXPECT_EQ(Contents(data.path() / "in" / "album" / "one.bin"), Contents(dir / "one.bin"));
  EXPECT_EQ(Contents(data.path() / "in" / "album" / "sub" / "two.bin"), Contents(dir / "sub" / "two.bin"));
  EXPECT_TRUE(fs::exists(data.path() / "in" / "album" / "empty.txt"));
}

INSTANTIATE_TEST_SUITE_P(UdtMask, P2PMxTransferTest, ::testing::Values(0, 2));

// With the direct path silent (no public address ever comes) the transfer
// goes through the p2pbridge imlbs names: over UDP (the peers take UDT over
// it) or, when the list says TCP only, over TCP.
class P2PMxBridgeTest : public MxPairTest, public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    answerer->setSilent(true);
    relay.setListTransport(GetParam());
    testserver::ServeBridgeLists(rig->front.script(), relay);
  }
  ~P2PMxBridgeTest() override {
    if (answerer) answerer->stop();
    rig.reset();
  }

  testserver::P2PRelay relay;
};

TEST_P(P2PMxBridgeTest, AFileArrivesIdenticalThroughTheBridge) {
  const fs::path file = data.path() / "bridged.bin";
  WriteRandom(file, (1u << 20) + 999, 21);
  Transfer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  EXPECT_EQ(Contents(data.path() / "in" / "bridged.bin"), Contents(file));
  CMxChanMan* sender = a().p2p->chanMan().GetMxChan4Uid(kB, 1);
  ASSERT_NE(sender, nullptr);
  EXPECT_TRUE(sender->chan(1).ready);
  EXPECT_EQ(sender->chan(1).mode, kModeBridge);
  EXPECT_EQ(sender->chan(1).bridgeKind, GetParam() == 1 ? 1 : 2);
  EXPECT_EQ(sender->chan(1).GetXChanTransmitWay(), 12u);
  EXPECT_GT(relay.forwardedBytes(), 1u << 20);
  EXPECT_EQ(relay.udpLogins() == 0, GetParam() == 1);
}

INSTANTIATE_TEST_SUITE_P(ListTransport, P2PMxBridgeTest, ::testing::Values(0u, 1u));

// The only path is a bridge with a CTL (127.0.0.1) and a CNC (127.0.0.2)
// address whose UDP login answers name `redirect`; its TCP side is silent.
class MxTwoAddressBridgePair : public MxPairTest {
 protected:
  explicit MxTwoAddressBridgePair(const char* redirect)
      : relay{testserver::P2PRelay::Kind::kBridge, {"127.0.0.1", "127.0.0.2", redirect}} {}
  ~MxTwoAddressBridgePair() override {
    if (answerer) answerer->stop();
    rig.reset();
  }
  void StartThroughTheBridge() {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    answerer->setSilent(true);
    relay.setTcpSilent(true);
    testserver::ServeBridgeLists(rig->front.script(), relay);
  }

  testserver::P2PRelay relay;
};

// A bridge whose CTL address answers the UDP logins and redirects to its CNC
// address, where it forwards only between the sockets that logged in there:
// each side keeps the socket that logged in at the CNC address, and the file
// goes through it.
class P2PMxRedirectingBridgeTest : public MxTwoAddressBridgePair, public ::testing::Test {
 protected:
  P2PMxRedirectingBridgeTest() : MxTwoAddressBridgePair("127.0.0.2") {}
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartThroughTheBridge()); }
};

TEST_F(P2PMxRedirectingBridgeTest, TheSocketLoggedInAtTheRedirectCarriesTheFile) {
  const fs::path file = data.path() / "redirected.bin";
  WriteRandom(file, (1u << 20) + 17, 23);
  Transfer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  EXPECT_EQ(Contents(data.path() / "in" / "redirected.bin"), Contents(file));
  EXPECT_GT(relay.forwardedBytes(), 1u << 20);
  for (auto [user, peer] : {std::pair{&a(), kB}, std::pair{&b(), kA}}) {
    CMxChanMan* set = user->p2p->chanMan().GetMxChan4Uid(peer, user == &a() ? 1 : 0);
    ASSERT_NE(set, nullptr) << user->uid;
    const CXChanMainContext& c = set->chan(1);
    EXPECT_TRUE(c.ready) << user->uid;
    EXPECT_EQ(c.mode, kModeBridge) << user->uid;
    EXPECT_EQ(c.udtCtlConn, nullptr) << user->uid;
    EXPECT_NE(c.udtCncConn, nullptr) << user->uid;
    EXPECT_EQ(c.targetIp, "127.0.0.2") << user->uid;
  }
}

// A bridge whose UDP login answers name no redirect ip and come from one of
// its two addresses only: each side keeps the socket that answer came on and
// sends to the address it came from, and the file goes through it.
class P2PMxEmptyRedirectBridgeTest : public MxTwoAddressBridgePair, public ::testing::TestWithParam<int> {
 protected:
  P2PMxEmptyRedirectBridgeTest() : MxTwoAddressBridgePair("") {}
  void SetUp() override {
    relay.setEmptyRedirectAt(GetParam());
    ASSERT_NO_FATAL_FAILURE(StartThroughTheBridge());
  }
};

TEST_P(P2PMxEmptyRedirectBridgeTest, TheSocketTheAnswerCameOnCarriesTheFile) {
  const bool ctl = GetParam() == 0;
  const fs::path file = data.path() / "unredirected.bin";
  WriteRandom(file, (1u << 20) + 31, 29);
  Transfer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  EXPECT_TRUE(Contents(data.path() / "in" / "unredirected.bin") == Contents(file));
  EXPECT_GT(relay.forwardedBytes(), 1u << 20);
  for (auto [user, peer] : {std::pair{&a(), kB}, std::pair{&b(), kA}}) {
    CMxChanMan* set = user->p2p->chanMan().GetMxChan4Uid(peer, user == &a() ? 1 : 0);
    ASSERT_NE(set, nullptr) << user->uid;
    const CXChanMainContext& c = set->chan(1);
    EXPECT_TRUE(c.ready) << user->uid;
    EXPECT_EQ(c.mode, kModeBridge) << user->uid;
    EXPECT_EQ(c.udtCtlConn != nullptr, ctl) << user->uid;
    EXPECT_EQ(c.udtCncConn != nullptr, !ctl) << user->uid;
    EXPECT_EQ(c.targetIp, ctl ? "127.0.0.1" : "127.0.0.2") << user->uid;
  }
}

INSTANTIATE_TEST_SUITE_P(AnsweringAddress, P2PMxEmptyRedirectBridgeTest, ::testing::Values(0, 1));

}  // namespace

namespace {

// Relay logins carry the user's credentials: a receiver logs in only to a
// bridge that imlbs names too, never to one the peer alone names.
class P2PMxRelayCredentialTest : public MxPairTest, public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    testserver::ServeBridgeLists(rig->front.script(), relay);
  }
  ~P2PMxRelayCredentialTest() override {
    if (answerer) answerer->stop();
    rig.reset();
  }

  // What the sender would say: use `bridge` on channel 1.
  void SenderNames(CMxChanMan& set, const testserver::P2PRelay& bridge) {
    TransmitViaBridge via;
    via.ctlIp = "127.0.0.1";
    via.ports = bridge.ports();
    via.transport = 0;
    via.chan = 1;
    via.channelId = "mxchan-named";
    via.key = 0x1234;
    set.OnTransmitMessage(TransmitViaBridge::kUri, sox::PacketToString(via), nullptr);
  }

  testserver::P2PRelay relay;
  testserver::P2PRelay rogue;
};

TEST_F(P2PMxRelayCredentialTest, APeerNamedBridgeThatImlbsDoesNotNameGetsNoLogin) {
  const fs::path file = data.path() / "x.bin";
  WriteRandom(file, 1000, 3);
  a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), 1000);
  ASSERT_TRUE(UntilWithClock([&] { return !pending.empty(); }));
  CMxChanMan* set = b().p2p->chanMan().GetMxChan4Uid(kA, 0);
  ASSERT_NE(set, nullptr);

  SenderNames(*set, rogue);
  // B asked imlbs, which names another bridge: B gives the path up.
  EXPECT_TRUE(UntilWithClock([&] { return set->chan(1).phase == kPhaseXanStart; }, 20000));
  UntilWithClock([] { return false; }, 2000);
  EXPECT_EQ(rogue.udpLogins(), 0u);
  EXPECT_EQ(rogue.tcpLogins(), 0u);

  // The bridge imlbs names gets the login.
  SenderNames(*set, relay);
  EXPECT_TRUE(UntilWithClock([&] { return relay.udpLogins() > 0; }, 20000));
  EXPECT_EQ(rogue.udpLogins() + rogue.tcpLogins(), 0u);
}

}  // namespace

namespace {

// With the direct path silent and no bridge answering, channel 2 carries the
// transfer through the p2plinkd imlbs names, over UDP or TCP, with one sid
// for both sides or two (then through the forwarding context).
struct LinkdCase {
  uint32_t transport;
  bool sameSid;
};

class P2PMxLinkdTest : public MxPairTest, public ::testing::TestWithParam<LinkdCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    answerer->setSilent(true);
    linkd.setListTransport(GetParam().transport);
    linkd.setSameSid(GetParam().sameSid);
    testserver::ServeLinkdLists(rig->front.script(), linkd);
  }
  ~P2PMxLinkdTest() override {
    if (answerer) answerer->stop();
    rig.reset();
  }

  testserver::P2PRelay linkd{testserver::P2PRelay::Kind::kLinkd};
};

TEST_P(P2PMxLinkdTest, AFileArrivesIdenticalThroughTheLinkd) {
  const fs::path file = data.path() / "linked.bin";
  WriteRandom(file, (1u << 20) + 77, 31);
  Transfer([&] { return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file)); });
  EXPECT_EQ(Contents(data.path() / "in" / "linked.bin"), Contents(file));
  CMxChanMan* sender = a().p2p->chanMan().GetMxChan4Uid(kB, 1);
  ASSERT_NE(sender, nullptr);
  const CXChanMainContext& c = sender->chan(2);
  EXPECT_TRUE(c.ready);
  EXPECT_EQ(c.mode, kModeLinkd);
  EXPECT_EQ(c.fwContextCreated, 1);
  EXPECT_EQ(c.peerLinkdId == c.myLinkdId, GetParam().sameSid);
  EXPECT_GT(linkd.forwardedBytes(), 1u << 20);
}

INSTANTIATE_TEST_SUITE_P(Paths, P2PMxLinkdTest,
                         ::testing::Values(LinkdCase{0, true}, LinkdCase{0, false}, LinkdCase{1, true},
                                           LinkdCase{1, false}));

}  // namespace

namespace {

// The pair with the direct path silent and a bridge imlbs names for TCP only.
class MxTcpBridgePair : public MxPairTest {
 protected:
  void StartOverTheBridge() {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    answerer->setSilent(true);
    relay.setListTransport(1);
    testserver::ServeBridgeLists(rig->front.script(), relay);
  }
  ~MxTcpBridgePair() override {
    if (answerer) answerer->stop();
    rig.reset();
  }

  testserver::P2PRelay relay;
};

// A bridge session cut at about half: the sender's host retransmits, the
// channels start over and only what is missing moves again.
class P2PMxResumeTest : public MxTcpBridgePair, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartOverTheBridge()); }
};

TEST_F(P2PMxResumeTest, ADroppedRelaySessionResumesWithOnlyTheMissingBytes) {
  constexpr uint64_t kSize = 4u << 20;
  // A WAN path's block size.
  constexpr uint64_t kPieceSize = 1024;
  const fs::path file = data.path() / "resumed.bin";
  WriteRandom(file, kSize, 41);
  relay.dropSessionsAfter(kSize / 2);
  const std::string guid = Transfer0([&] {
    return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), kSize);
  });
  ASSERT_TRUE(UntilWithClock([&] { return relay.forwardedAtDrop() != 0; }));
  const uint64_t atDrop = relay.blockBytesAtDrop();
  ASSERT_TRUE(a().p2p->RetransmitTransmit(guid, 0));
  ASSERT_TRUE(UntilWithClock([&] { return !a().log.of("finished").empty() && !b().log.of("finished").empty(); }));
  EXPECT_EQ(Contents(data.path() / "in" / "resumed.bin"), Contents(file));
  // The file's bytes that moved after the cut are at least what had not
  // passed it, and the transfer resumed rather than started over. The relay
  // counts what it passed on, not what the receiver had written when the link
  // dropped: blocks still on their way to its disk are not in its resume
  // store yet and go again, and on a loaded machine that can be a window's
  // worth.
  const uint64_t after = relay.forwardedBlockBytes() - atDrop;
  const uint64_t missing = kSize - std::min<uint64_t>(atDrop, kSize);
  EXPECT_GT(missing, kSize / 4);
  EXPECT_GE(after, missing);
  EXPECT_LT(after, kSize - kPieceSize) << "at drop " << atDrop;
}

}  // namespace

namespace {

// The bridge dies at a quarter of the transfer and never comes back: once
// their no-data time and retransmissions are spent, both hosts hear that the
// transfer failed, and so does the receiver whose sender's program ended
// with the bridge; no host waits for ever.
class P2PMxDeadRelayTest : public MxTcpBridgePair, public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartOverTheBridge()); }
};

TEST_P(P2PMxDeadRelayTest, BothHostsHearTheFailure) {
  const bool senderGone = GetParam();
  constexpr uint64_t kSize = 4u << 20;
  const fs::path file = data.path() / "cut.bin";
  WriteRandom(file, kSize, 51);
  relay.dropSessionsAfter(kSize / 4);
  const std::string guid = Transfer0([&] {
    return a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), kSize);
  });
  ASSERT_TRUE(UntilWithClock([&] { return relay.forwardedAtDrop() != 0; }));
  relay.stop();
  if (senderGone) rig->a.reset();
  auto heard = [&] { return HeardFailure(b(), guid) && (senderGone || HeardFailure(a(), guid)); };
  // Minutes of the hosts' timers, a second at a time.
  UntilWithClock(heard, 600000, 1000);
  EXPECT_TRUE(HeardFailure(b(), guid));
  EXPECT_TRUE(b().log.of("finished").empty());
  if (!senderGone) {
    EXPECT_TRUE(HeardFailure(a(), guid));
  }
}

INSTANTIATE_TEST_SUITE_P(Sender, P2PMxDeadRelayTest, ::testing::Values(false, true));

}  // namespace

namespace {

// Transfers that cannot go on end once, and both hosts hear why.
class P2PMxEndTest : public MxPairTest, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(2)); }

  // Runs the hosts' timers for `seconds` of manual time, a second at a time,
  // each once the work of the one before has settled.
  void RunFor(int seconds) {
    for (int second = 0; second < seconds; ++second) strandtest::AdvanceSettled(1000);
  }

  // The failure states the user's host heard of `guid`, and whether any state
  // or progress line followed the first of them.
  static std::vector<p2ptest::TransferLog::Event> Failures(const P2PUser& user, const std::string& guid,
                                                           bool* anythingAfter) {
    std::vector<p2ptest::TransferLog::Event> failures;
    *anythingAfter = false;
    for (const auto& e : user.log.events) {
      if (e.guid != guid) continue;
      const bool failure = e.what == "state" && (e.value == kStateFileSystemError || e.value == kStateNetworkError ||
                                                 e.value == kStateFailed || e.value == kStateDriverError);
      if (!failures.empty() && (e.what == "state" || e.what == "progress")) *anythingAfter = true;
      if (failure) failures.push_back(e);
    }
    return failures;
  }
};

// The receiver accepts into a folder where no file can be made (a file stands
// where the folder should be; unlike a read-only folder, this holds for root
// too): both hosts hear one File System Error, and nothing after it, however
// long they wait; nothing is written. The receiver's host hears why; the
// sender's hears the reason when the receiver's error frame came before its
// notice, else that the peer failed.
TEST_F(P2PMxEndTest, AFolderWhereNothingCanBeMadeEndsTheTransferOnceOnBothHosts) {
  const fs::path file = data.path() / "photo.bin";
  WriteRandom(file, 300000, 9);
  const fs::path inbox = data.path() / "inbox";
  std::ofstream(inbox) << "a file, not a folder";
  const std::string guid = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  ASSERT_TRUE(UntilWithClock([&] { return !pending.empty(); }));
  ASSERT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16(inbox.string())));
  ASSERT_TRUE(UntilWithClock([&] { return HeardFailure(a(), guid) && HeardFailure(b(), guid); }));
  // Two minutes: the no-data and channel time-outs all pass.
  ASSERT_NO_FATAL_FAILURE(RunFor(150));
  for (P2PUser* user : {&a(), &b()}) {
    SCOPED_TRACE(user->uid);
    bool after = false;
    const auto failures = Failures(*user, guid, &after);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].value, kStateFileSystemError);
    if (user == &b()) {
      EXPECT_EQ(failures[0].desc.failureCause, std::strerror(ENOTDIR));
    } else {
      EXPECT_THAT(failures[0].desc.failureCause,
                  ::testing::AnyOf(std::string(std::strerror(ENOTDIR)), PeerFailureCause(kStateFileSystemError)));
    }
    EXPECT_FALSE(after);
    EXPECT_TRUE(user->log.of("finished").empty());
  }
  EXPECT_EQ(Contents(inbox), "a file, not a folder");
  a().p2p->RemoveTransmit(guid, kStateFileSystemError, true);
  b().p2p->RemoveTransmit(guid, kStateFileSystemError, true);
}

// An offer to a user who is not there is delivered to nobody: once the
// forwarder stops resending it unanswered (its few seconds), the host hears
// that it failed. An offer the peer's module got waits for its user.
TEST_F(P2PMxEndTest, AnOfferNobodyReceivesFailsAndOneTheUserHasNotAnsweredWaits) {
  const fs::path file = data.path() / "note.txt";
  WriteRandom(file, 1000, 11);
  const uint64_t sent = hostloop::MonotonicMs();
  const std::string lost = a().p2p->SendFile(999999, platform::Utf8ToUtf16(file.string()), 1000);
  const std::string waiting = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), 1000);
  ASSERT_TRUE(UntilWithClock([&] { return pending.size() == 1; }));
  for (int second = 0; second < 30 && !HeardFailure(a(), lost); ++second) ASSERT_NO_FATAL_FAILURE(RunFor(1));
  ASSERT_TRUE(HeardFailure(a(), lost));
  // Not before the forwarder's resends (3 s) are over, and soon after, in the
  // module's time: when the host heard it, not when this loop looked.
  const uint64_t took = p2ptest::FirstFailure(a(), lost)->tick - sent;
  EXPECT_GT(took, 3000u);
  EXPECT_LE(took, 7000u);
  ASSERT_NO_FATAL_FAILURE(RunFor(30));
  bool after = false;
  const auto failures = Failures(a(), lost, &after);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].value, kStateFailed);
  EXPECT_FALSE(failures[0].desc.failureCause.empty());
  EXPECT_FALSE(after);
  EXPECT_FALSE(HeardFailure(a(), waiting));
  EXPECT_FALSE(HeardFailure(b(), waiting));
  a().p2p->RemoveTransmit(lost, kStateFailed, true);
  a().p2p->CancelTransmit(waiting, 1);
}

}  // namespace
