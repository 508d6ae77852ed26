// Two chatcore-host children, each a real module instance with its own data
// folder, logged in to the test servers of this process: offers, incoming
// offers, refusals and acceptances reach the other side.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "host/p2p_commands.h"
#include "platform/strand/resume_store.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/p2p_relay.h"
#include "testserver/public_addr_answerer.h"
#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using hostchild::AutoAccept;
using hostchild::Contents;
using hostchild::HostChild;
using hostchild::Joined;
using hostchild::WriteRandom;

// The temporaries receptions left in `dir` ("<name>.<16 hex digits>.cctmp").
size_t TempsIn(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    n += name.size() > 6 && name.compare(name.size() - 6, 6, ".cctmp") == 0;
  }
  return n;
}

// A path as the host prints it, as a pattern.
std::string Encoded(const std::string& path) {
  std::string out;
  for (char c : chatcore_host::PercentEncode(path)) {
    if (std::strchr(".()[]{}+*?^$|\\", c)) out += '\\';
    out += c;
  }
  return out;
}

class P2PHostChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    file = data.path() / "offered file.bin";
    std::ofstream(file) << std::string(70000, 'z');
    alice = Start(100201, "alice");
    bob = Start(100202, "bob");
    ASSERT_TRUE(alice->waitFor("waited code=25", 60)) << Joined(alice->lines());
    ASSERT_TRUE(bob->waitFor("waited code=25", 60)) << Joined(bob->lines());
  }

  std::unique_ptr<HostChild> Start(uint32_t uid, const std::string& name) {
    const fs::path dir = data.path() / name;
    fs::create_directories(dir / "in");
    return hostchild::StartLoggedIn(hostchild::HostProgram(), dir, lbs, uid, name);
  }

  // Alice offers the file; the GUID both sides print.
  std::string Offer() {
    alice->send("sendfile 100202 " + file.string());
    auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
    EXPECT_TRUE(offer);
    return offer ? (*offer)[1] : std::string();
  }

  testserver::FrontServer front;
  testserver::LbsServer lbs;
  TempDataDir data;
  fs::path file;
  std::unique_ptr<HostChild> alice;
  std::unique_ptr<HostChild> bob;
};

TEST_F(P2PHostChildrenTest, OfferRefusalAndAcceptanceReachTheOtherHost) {
  const std::string first = Offer();
  ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + first +
                           " peer=100201 kind=0 size=70000 resume=0 held=0 path=\\S*offered%20file\\.bin"))
      << Joined(bob->lines());
  bob->send("refuse " + first);
  ASSERT_TRUE(alice->waitFor("p2p-response guid=" + first + " answer=1"));

  const std::string second = Offer();
  ASSERT_NE(second, first);
  ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + second + " .*"));
  bob->send("accept " + second + " " + (data.path() / "bob" / "in").string());
  ASSERT_TRUE(alice->waitFor("p2p-response guid=" + second + " answer=0"));
  // A GUID bob never saw cannot be accepted.
  bob->send("accept NOT-A-GUID /tmp");
  EXPECT_TRUE(bob->waitFor("error no offer NOT-A-GUID to accept"));
}

TEST_F(P2PHostChildrenTest, AutoAcceptAnswersInsideTheIncomingCallback) {
  ASSERT_TRUE(AutoAccept(*bob, data.path() / "bob" / "in"));
  const std::string guid = Offer();
  ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + guid + " .*"));
  ASSERT_TRUE(alice->waitFor("p2p-response guid=" + guid + " answer=0"));
  alice->send("cancel " + guid);
  EXPECT_TRUE(bob->waitFor("p2p-state guid=" + guid + " state=6 name=Cancel"));
}

TEST_F(P2PHostChildrenTest, AFileAndAFolderArriveIdenticalOverTheDirectPath) {
  testserver::PublicAddrAnswerer frontUdp(front.port());
  ASSERT_TRUE(AutoAccept(*bob, data.path() / "bob" / "in"));
  const fs::path in = data.path() / "bob" / "in";
  for (uint8_t mask : {0, 2}) {
    frontUdp.setUdtMask(mask);
    const std::string tag = std::to_string(mask);
    const fs::path big = data.path() / ("five" + tag + ".bin");
    WriteRandom(big, 5u << 20, 11 + mask);
    const fs::path dir = data.path() / ("album" + tag);
    fs::create_directories(dir / "sub");
    WriteRandom(dir / "a.bin", 40000, 12 + mask);
    WriteRandom(dir / "sub" / "b.bin", 900, 13 + mask);
    for (const std::string& command : {"sendfile 100202 " + big.string(), "senddir 100202 " + dir.string()}) {
      alice->send(command);
      auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
      ASSERT_TRUE(offer);
      const std::string guid = (*offer)[1];
      for (HostChild* host : {alice.get(), bob.get()}) {
        ASSERT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=1 name=Ready", 60)) << Joined(host->lines());
        ASSERT_TRUE(host->waitFor("p2p-finished guid=" + guid + " pathcode=51 path=\\S+", 60))
            << Joined(host->lines());
        ASSERT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=2 name=Finish", 60)) << Joined(host->lines());
        // A host ends what finished; the next reception may start.
        ASSERT_TRUE(host->waitFor("p2p-removed guid=" + guid + " state=2")) << Joined(host->lines());
      }
    }
    EXPECT_EQ(Contents(in / big.filename()), Contents(big));
    EXPECT_EQ(Contents(in / dir.filename() / "a.bin"), Contents(dir / "a.bin"));
    EXPECT_EQ(Contents(in / dir.filename() / "sub" / "b.bin"), Contents(dir / "sub" / "b.bin"));
  }
  frontUdp.stop();
}

// The front server lowers every offer's protocol level: the children speak
// the single-channel transport, on the WAN path over UDP or UDT.
TEST_F(P2PHostChildrenTest, AFileAndAFolderArriveIdenticalOverTheSingleChannel) {
  front.setP2PLevel(2);
  testserver::PublicAddrAnswerer frontUdp(front.port());
  ASSERT_TRUE(AutoAccept(*bob, data.path() / "bob" / "in"));
  const fs::path in = data.path() / "bob" / "in";
  for (uint8_t mask : {0, 2}) {
    frontUdp.setUdtMask(mask);
    const std::string tag = "sx" + std::to_string(mask);
    const std::string code = mask & 2 ? "21" : "2";
    const fs::path big = data.path() / ("five" + tag + ".bin");
    WriteRandom(big, 5u << 20, 31 + mask);
    const fs::path dir = data.path() / ("album" + tag);
    fs::create_directories(dir / "sub");
    WriteRandom(dir / "a.bin", 40000, 32 + mask);
    WriteRandom(dir / "sub" / "b.bin", 900, 33 + mask);
    for (const std::string& command : {"sendfile 100202 " + big.string(), "senddir 100202 " + dir.string()}) {
      alice->send(command);
      auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
      ASSERT_TRUE(offer);
      const std::string guid = (*offer)[1];
      for (HostChild* host : {alice.get(), bob.get()}) {
        ASSERT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=1 name=Ready", 60)) << Joined(host->lines());
        ASSERT_TRUE(host->waitFor("p2p-finished guid=" + guid + " pathcode=" + code + " path=\\S+", 60))
            << Joined(host->lines());
        ASSERT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=2 name=Finish", 60)) << Joined(host->lines());
        // A host ends what finished; the next reception may start.
        ASSERT_TRUE(host->waitFor("p2p-removed guid=" + guid + " state=2")) << Joined(host->lines());
      }
    }
    EXPECT_EQ(Contents(in / big.filename()), Contents(big));
    EXPECT_EQ(Contents(in / dir.filename() / "a.bin"), Contents(dir / "a.bin"));
    EXPECT_EQ(Contents(in / dir.filename() / "sub" / "b.bin"), Contents(dir / "sub" / "b.bin"));
  }
  frontUdp.stop();
}

// On both routes: a file named like one bob has lands beside it under a free
// name, which bob's host is told; a file emptied after it was offered is no
// longer what bob accepted (the multi-channel route's offer then differs from
// the accepted one and is refused, the single-channel one fails to read it),
// and both hosts see the transfer fail with nothing written.
TEST_F(P2PHostChildrenTest, AReceivedFileNeverReplacesOneAndAnOfferNotAcceptedFailsOnBothHosts) {
  testserver::PublicAddrAnswerer frontUdp(front.port());
  const fs::path in = data.path() / "bob" / "in";
  for (uint32_t level : {4u, 2u}) {
    SCOPED_TRACE(level == 4 ? "multi-channel" : "single-channel");
    front.setP2PLevel(level);
    const std::string tag = std::to_string(level);
    const fs::path mine = in / ("report" + tag + ".pdf");
    std::ofstream(mine) << "bob's own";
    const fs::path offered = data.path() / ("report" + tag + ".pdf");
    WriteRandom(offered, 300000, 60 + level);
    alice->send("sendfile 100202 " + offered.string());
    auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
    ASSERT_TRUE(offer);
    std::string guid = (*offer)[1];
    ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + guid + " .*", 60)) << Joined(bob->lines());
    bob->send("accept " + guid + " " + in.string());
    const std::string landed = in.string() + "/report" + tag + " (1).pdf";
    ASSERT_TRUE(bob->waitFor("p2p-finished guid=" + guid + " pathcode=\\d+ path=" + Encoded(landed), 60))
        << Joined(bob->lines());
    ASSERT_TRUE(alice->waitFor("p2p-state guid=" + guid + " state=2 name=Finish", 60)) << Joined(alice->lines());
    EXPECT_EQ(Contents(mine), "bob's own");
    EXPECT_EQ(Contents(landed), Contents(offered));

    const fs::path changed = data.path() / ("changed" + tag + ".bin");
    WriteRandom(changed, 300000, 70 + level);
    alice->send("sendfile 100202 " + changed.string());
    offer = alice->waitFor("p2p-offer guid=(\\S+)");
    ASSERT_TRUE(offer);
    guid = (*offer)[1];
    ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + guid + " .*", 60)) << Joined(bob->lines());
    std::ofstream(changed, std::ios::trunc).close();
    bob->send("accept " + guid + " " + in.string());
    // On the multi-channel route bob says why he refused the offer; alice
    // hears that reason when bob's error frame came before his notice, else
    // that the peer failed.
    for (HostChild* host : {alice.get(), bob.get()}) {
      std::string cause = "( cause=\\S+)?";
      if (level == 4) {
        cause = host == bob.get() ? " cause=not%20the%20accepted%20offer"
                                  : " cause=(not%20the%20accepted%20offer|peer:%20File%20System%20Error)";
      }
      ASSERT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=3 name=FileSystemError( file=\\S+)?" + cause, 60))
          << Joined(host->lines());
    }
    EXPECT_FALSE(fs::exists(in / changed.filename()));
    EXPECT_EQ(TempsIn(in), 0u);
    alice->send("remove " + guid + " 3");
    bob->send("remove " + guid + " 3");
  }
  frontUdp.stop();
}

// The service starts one reception at a time and queues the next acceptance
// until the running one is removed: the host removes a finished reception at
// once and a failed one at the next acceptance, so each next file arrives.
TEST_F(P2PHostChildrenTest, EachNextFileArrivesAfterAFinishedAndAFailedReception) {
  front.setP2PLevel(2);
  testserver::PublicAddrAnswerer frontUdp(front.port());
  const fs::path in = data.path() / "bob" / "in";
  auto offer = [&](const fs::path& path, bool emptyBeforeAccept) {
    alice->send("sendfile 100202 " + path.string());
    auto offered = alice->waitFor("p2p-offer guid=(\\S+)");
    EXPECT_TRUE(offered);
    const std::string guid = offered ? (*offered)[1] : std::string();
    EXPECT_TRUE(bob->waitFor("p2p-incoming guid=" + guid + " .*", 60)) << Joined(bob->lines());
    if (emptyBeforeAccept) std::ofstream(path, std::ios::trunc).close();
    bob->send("accept " + guid + " " + in.string());
    return guid;
  };
  const fs::path first = data.path() / "first.bin";
  const fs::path broken = data.path() / "broken.bin";
  const fs::path last = data.path() / "last.bin";
  WriteRandom(first, 200000, 81);
  WriteRandom(broken, 200000, 82);
  WriteRandom(last, 200000, 83);

  const std::string one = offer(first, false);
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("p2p-removed guid=" + one + " state=2", 60)) << Joined(host->lines());
  }
  const std::string two = offer(broken, true);
  ASSERT_TRUE(bob->waitFor("p2p-state guid=" + two + " state=3 name=FileSystemError.*", 60)) << Joined(bob->lines());
  const std::string three = offer(last, false);
  ASSERT_TRUE(bob->waitFor("p2p-removed guid=" + two + " state=3")) << Joined(bob->lines());
  ASSERT_TRUE(bob->waitFor("p2p-accepted guid=" + three + " dir=\\S+ resume=0")) << Joined(bob->lines());
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("p2p-removed guid=" + three + " state=2", 60)) << Joined(host->lines());
  }
  EXPECT_EQ(Contents(in / "first.bin"), Contents(first));
  EXPECT_EQ(Contents(in / "last.bin"), Contents(last));
  EXPECT_FALSE(fs::exists(in / "broken.bin"));
  // The sender keeps a failed transfer for a retransmission until it is removed.
  alice->send("remove " + two + " 3");
  EXPECT_TRUE(alice->waitFor("p2p-removed guid=" + two + " state=3"));
  frontUdp.stop();
}

// Two accounts of one machine, each its own process, receive a file of one
// name into one folder at once: each is told Finish for exactly its own
// sender's bytes, under a name of its own, and no temporary is left.
TEST_F(P2PHostChildrenTest, TwoReceiversSharingAFolderEachFinishWithTheirOwnFile) {
  testserver::PublicAddrAnswerer frontUdp(front.port());
  const fs::path shared = data.path() / "shared";
  fs::create_directories(shared);
  std::unique_ptr<HostChild> carol = Start(100203, "carol");
  ASSERT_TRUE(carol->waitFor("waited code=25", 60)) << Joined(carol->lines());
  const std::pair<HostChild*, std::string> receivers[] = {{bob.get(), "100202"}, {carol.get(), "100203"}};
  fs::path sent[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(AutoAccept(*receivers[i].first, shared));
    sent[i] = data.path() / ("from" + std::to_string(i)) / "f.bin";
    fs::create_directories(sent[i].parent_path());
    WriteRandom(sent[i], 8u << 20, 90 + i);
  }
  std::string guids[2];
  for (int i = 0; i < 2; ++i) {
    alice->send("sendfile " + receivers[i].second + " " + sent[i].string());
    auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
    ASSERT_TRUE(offer) << Joined(alice->lines());
    guids[i] = (*offer)[1];
  }
  const std::string names[] = {(shared / "f.bin").string(), (shared / "f (1).bin").string()};
  std::set<std::string> landed;
  for (int i = 0; i < 2; ++i) {
    HostChild& host = *receivers[i].first;
    auto finished = host.waitFor("p2p-finished guid=" + guids[i] + " pathcode=\\d+ path=(\\S+)", 120);
    ASSERT_TRUE(finished) << Joined(host.lines());
    ASSERT_TRUE(host.waitFor("p2p-state guid=" + guids[i] + " state=2 name=Finish", 60)) << Joined(host.lines());
    for (const std::string& name : names) {
      if ((*finished)[1] != chatcore_host::PercentEncode(name)) continue;
      EXPECT_EQ(Contents(name), Contents(sent[i])) << name;
      landed.insert(name);
    }
  }
  EXPECT_EQ(landed.size(), 2u);
  EXPECT_EQ(TempsIn(shared), 0u);
  carol.reset();
  frontUdp.stop();
}

// With the direct path silent the file goes through a relay imlbs names:
// the bridge over UDP (and UDT) or TCP only, the linkd with one sid for both
// sides or one each (a forwarding context joins them).
struct RelayCase {
  const char* name;
  testserver::P2PRelay::Kind kind;
  uint32_t transport;  // what imlbs's lists say: 0 UDP and TCP, 1 TCP only
  bool sameSid;
};

class P2PHostRelayTest : public P2PHostChildrenTest, public ::testing::WithParamInterface<RelayCase> {
 protected:
  void SetUp() override {
    P2PHostChildrenTest::SetUp();
    frontUdp.setSilent(true);
    relay.setListTransport(GetParam().transport);
    relay.setSameSid(GetParam().sameSid);
    if (GetParam().kind == testserver::P2PRelay::Kind::kBridge) {
      testserver::ServeBridgeLists(front.script(), relay);
    } else {
      testserver::ServeLinkdLists(front.script(), relay);
    }
    EXPECT_TRUE(AutoAccept(*bob, data.path() / "bob" / "in"));
  }
  // The hosts go before the relay their server's lists name.
  ~P2PHostRelayTest() override {
    alice.reset();
    bob.reset();
    frontUdp.stop();
  }

  // Offers `file`; both hosts see Ready, the finished line and Finish.
  std::string SendAndFinish(const fs::path& file, const std::function<void(const std::string&)>& meanwhile = {}) {
    alice->send("sendfile 100202 " + file.string());
    auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
    EXPECT_TRUE(offer);
    if (!offer) return {};
    const std::string guid = (*offer)[1];
    if (meanwhile) meanwhile(guid);
    for (HostChild* host : {alice.get(), bob.get()}) {
      EXPECT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=1 name=Ready", 60)) << Joined(host->lines());
      EXPECT_TRUE(host->waitFor("p2p-finished guid=" + guid + " pathcode=51 path=\\S+", 120))
          << Joined(host->lines());
      EXPECT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=2 name=Finish", 60)) << Joined(host->lines());
    }
    return guid;
  }

  testserver::PublicAddrAnswerer frontUdp{front.port()};
  testserver::P2PRelay relay{GetParam().kind};
};

TEST_P(P2PHostRelayTest, WithTheDirectPathSilentAFileArrivesIdenticalThroughTheRelay) {
  const fs::path file = data.path() / "relayed.bin";
  WriteRandom(file, (2u << 20) + 333, 51);
  SendAndFinish(file);
  EXPECT_EQ(Contents(data.path() / "bob" / "in" / "relayed.bin"), Contents(file));
  EXPECT_GT(relay.forwardedBytes(), 2u << 20);
  EXPECT_EQ(relay.udpLogins() == 0, GetParam().transport == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Relays, P2PHostRelayTest,
    ::testing::Values(RelayCase{"BridgeUdp", testserver::P2PRelay::Kind::kBridge, 0, false},
                      RelayCase{"BridgeTcp", testserver::P2PRelay::Kind::kBridge, 1, false},
                      RelayCase{"LinkdSameSid", testserver::P2PRelay::Kind::kLinkd, 0, true},
                      RelayCase{"LinkdTwoSids", testserver::P2PRelay::Kind::kLinkd, 0, false}),
    [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

// A bridge session cut at about half: the sender's host retransmits, and the
// transfer resumes rather than starting over.
class P2PHostResumeTest : public P2PHostRelayTest {};

TEST_P(P2PHostResumeTest, ADroppedRelaySessionResumesWithOnlyTheMissingBytes) {
  constexpr uint64_t kSize = 4u << 20;
  constexpr uint64_t kPieceSize = 1024;  // a WAN path's block size
  const fs::path file = data.path() / "resumed.bin";
  WriteRandom(file, kSize, 52);
  relay.dropSessionsAfter(kSize / 2);
  uint64_t atDrop = 0;
  SendAndFinish(file, [&](const std::string& guid) {
    ASSERT_TRUE(testwait::SpinUntil([&] { return relay.forwardedAtDrop() != 0; }));
    atDrop = relay.blockBytesAtDrop();
    alice->send("retransmit " + guid + " 0");
  });
  EXPECT_EQ(Contents(data.path() / "bob" / "in" / "resumed.bin"), Contents(file));
  const uint64_t after = relay.forwardedBlockBytes() - atDrop;
  const uint64_t missing = kSize - std::min<uint64_t>(atDrop, kSize);
  EXPECT_GT(missing, kSize / 4);
  EXPECT_GE(after, missing);
  // The relay counts what it forwarded, but blocks still unread in the
  // receiving host's socket at the cut are missing too, and no one outside
  // the child can see them: here only "not the whole file again" is exact.
  EXPECT_LT(after, kSize - kPieceSize) << "at drop " << atDrop;
}

// Bytes of the held pieces a receiver's resume store lists, over its entries.
uint64_t HeldInStore(const fs::path& dataDir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "p2p_resume.dat") continue;
    const std::string bytes = Contents(it->path());
    auto entries = strand::ParseResumeFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    uint64_t held = 0;
    for (const auto& [id, e] : entries ? *entries : std::map<std::string, strand::ResumeEntry>()) {
      for (uint8_t b : e.held) held += static_cast<uint64_t>(__builtin_popcount(b)) * e.pieceSize;
    }
    return held;
  }
  return 0;
}

// The receiving host is killed after the relay cut the transfer at about
// half, its temporary file and resume store kept; started again on the same
// data folder and offered the same file, it resumes with what it holds.
TEST_P(P2PHostResumeTest, AReceiverKilledMidTransferResumesAfterItsRestart) {
  constexpr uint64_t kSize = 4u << 20;
  constexpr uint64_t kPieceSize = 1024;
  const fs::path file = data.path() / "crashed.bin";
  const fs::path in = data.path() / "bob" / "in";
  WriteRandom(file, kSize, 53);
  relay.dropSessionsAfter(kSize / 2);
  alice->send("sendfile 100202 " + file.string());
  auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
  ASSERT_TRUE(offer);
  const std::string first = (*offer)[1];
  testwait::SpinUntil([&] { return relay.forwardedAtDrop() != 0 && HeldInStore(data.path() / "bob") != 0; });
  ASSERT_NE(relay.forwardedAtDrop(), 0u);
  ASSERT_GT(HeldInStore(data.path() / "bob"), 0u);
  bob->crash();
  alice->send("remove " + first + " 5");
  bob = Start(100202, "bob");
  ASSERT_TRUE(bob->waitFor("waited code=25", 60)) << Joined(bob->lines());
  bob->send("autoaccept " + in.string() + " resume");
  const uint64_t before = relay.forwardedBlockBytes();
  alice->send("sendfile 100202 " + file.string());
  offer = alice->waitFor("p2p-offer guid=(\\S+)");
  ASSERT_TRUE(offer);
  const std::string second = (*offer)[1];
  auto incoming = bob->waitFor("p2p-incoming guid=" + second + " .* resume=(\\d+) held=(\\d) .*", 60);
  ASSERT_TRUE(incoming) << Joined(bob->lines());
  EXPECT_GT(std::stoull((*incoming)[1]), 0u);
  EXPECT_EQ((*incoming)[2], "1");
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("p2p-state guid=" + second + " state=2 name=Finish", 120)) << Joined(host->lines());
  }
  EXPECT_EQ(Contents(in / "crashed.bin"), Contents(file));
  EXPECT_LT(relay.forwardedBlockBytes() - before, kSize - kPieceSize);
}

INSTANTIATE_TEST_SUITE_P(Relays, P2PHostResumeTest,
                         ::testing::Values(RelayCase{"BridgeTcp", testserver::P2PRelay::Kind::kBridge, 1, false}),
                         [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

}  // namespace
