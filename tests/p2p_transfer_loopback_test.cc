// The file-transfer service between users of one IM link server: two users in
// this process (each with its own login, forwarder and P2P service), and a
// third user as a plain client that speaks the service's messages itself.
// The server relays the messages and stamps their sender.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "login/forward_packets.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/common/transmit_names.h"
#include "p2p/multi_channel/mx_chan_man.h"
#include "p2p/net/tcp_connection.h"
#include "p2p/net/forged_records_test_support.h"
#include "p2p/service/service_messages.h"
#include "platform/strand/resume_stores.h"
#include "platform/utf.h"
#include "testserver/forward_relay.h"
#include "testserver/im_wire.h"
#include "tests/support/link_harness.h"
#include "tests/support/login_fixture.h"
#include "tests/support/p2p_pair_rig.h"
#include "tests/support/peer_client.h"
#include "tests/support/strand_settle.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using linktest::Until;
using p2ptest::P2PPairRig;
using p2ptest::P2PUser;
using protocol::PCS_ForwardToPeer;
using protocol::TransferDescription;
using namespace protocol::p2p;

constexpr uint32_t kA = 100101;
constexpr uint32_t kB = 100102;
constexpr uint32_t kC = 100103;  // the plain client

void Settle() { strandtest::Settle(); }

class P2PTransferTest : public ::testing::Test {
 protected:
  P2PTransferTest() { hostloop::UseManualClock(); }
  ~P2PTransferTest() override {
    peer.reset();
    rig.reset();
    hostloop::UseRealClock();
  }

  void SetUp() override {
    rig = std::make_unique<P2PPairRig>(kA, kB);
    ASSERT_TRUE(rig->logInBoth());
    file = data.path() / "a file.bin";
    std::ofstream(file) << std::string(5000, 'x');
  }

  P2PUser& a() { return *rig->a; }
  P2PUser& b() { return *rig->b; }

  // A offers the file to B; B's host hears of it.
  std::string Offer() {
    const size_t before = b().log.of("incoming").size();
    const std::string guid = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
    EXPECT_TRUE(Until([&] { return b().log.of("incoming").size() == before + 1; }));
    return guid;
  }

  // The plain client C, logged in.
  logintest::PeerClient& C() {
    if (!peer) {
      peer = std::make_unique<logintest::PeerClient>(rig->front.port());
      peer->login(kC);
      EXPECT_TRUE(Until([&] { return !peer->bodies(testserver::kUriWrap).empty(); }));
    }
    return *peer;
  }

  // C forwards a service message to `to`, claiming nothing about itself:
  // the server stamps it.
  void FromC(uint32_t to, uint32_t uri, const sox::Marshallable& inner) {
    PCS_ForwardToPeer p;
    p.bits = 0x51;
    p.from = kC;
    p.to = to;
    p.seqId = ++seq;
    p.svid = 36;
    p.uri = uri;
    p.body = sox::PacketToString(inner);
    C().send(testserver::kUriForward, sox::PacketToString(p));
  }

  // What reached C of one message kind, decoded.
  template <class M>
  std::vector<M> ToC() {
    std::vector<M> out;
    for (const std::string& body : C().bodies(testserver::kUriForward)) {
      PCS_ForwardToPeer p;
      if (!sox::StringToPacket(body, p) || p.uri != M::kUri) continue;
      M m;
      if (sox::StringToPacket(p.body, m)) out.push_back(m);
    }
    return out;
  }
  // The distinct GUIDs of what reached C of one kind, in order.
  template <class M>
  std::vector<std::string> GuidsToC() {
    std::vector<std::string> out;
    for (const M& m : ToC<M>()) {
      if (std::find(out.begin(), out.end(), m.guid) == out.end()) out.push_back(m.guid);
    }
    return out;
  }

  TransmitRequest RequestFromC(const std::string& guid, uint32_t func, uint32_t kind = kKindFile,
                               uint32_t claimed = kC) {
    TransmitRequest r;
    r.desc.desc.guid = guid;
    r.desc.desc.uid = claimed;
    r.desc.desc.sender = true;
    r.desc.desc.kind = kind;
    r.desc.desc.path = u"/remote/c.bin";
    r.desc.desc.size = 1234;
    r.func = func;
    return r;
  }

  TempDataDir data;
  fs::path file;
  std::unique_ptr<P2PPairRig> rig;
  std::unique_ptr<logintest::PeerClient> peer;
  uint32_t seq = 0;
};

TEST_F(P2PTransferTest, AnOfferReachesThePeerWithWhatItAlreadyHolds) {
  // B holds the first two pieces of this file from an earlier transfer, in
  // the temporary that transfer claimed.
  const fs::path temp = data.path() / "in" / "a file.bin.0123456789abcdef.cctmp";
  fs::create_directories(temp.parent_path());
  std::ofstream(temp, std::ios::binary) << std::string(2048, 'x');
  struct stat st {};
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  strand::ResumeEntry held;
  held.transferId = "EARLIER";
  held.peerUid = kA;
  held.sourcePath = file.string();
  held.fingerprint = FileFingerprint(fd);
  held.fileTime = GetFileWriteTime(fd);
  ::close(fd);
  held.storedDir = (data.path() / "in").string();
  held.rootName = "a file.bin";
  held.pieceSize = 1024;
  held.totalSize = 5000;
  held.files = {{"", 5000}};
  held.held = {0x03};
  held.temps = {{temp.filename().string(), st.st_dev, st.st_ino}};
  strand::ResumeStores::Instance().put(kB, held);

  const std::string guid = Offer();
  ASSERT_EQ(guid.size(), 35u);
  const auto incoming = b().log.of("incoming");
  const TransferDescription& d = incoming[0].desc;
  EXPECT_EQ(d.guid, guid);
  EXPECT_EQ(d.uid, kA);
  EXPECT_FALSE(d.sender);
  EXPECT_EQ(d.kind, kKindFile);
  EXPECT_EQ(d.size, 5000u);
  EXPECT_EQ(platform::Utf16ToUtf8(d.path), file.string());
  EXPECT_EQ(d.resumeSize, 2048u);
  EXPECT_EQ(incoming[0].value, 1u);
  // This build offers the multi-channel protocol: B made its task and
  // channel set, and A chose the route from B's prepare-connection request.
  EXPECT_EQ(b().p2p->RouteOf(guid), P2PUiImp::kRouteMulti);
  ASSERT_NE(b().p2p->taskMan().FindTask(guid, 0), nullptr);
  ASSERT_NE(b().p2p->chanMan().GetMxChan4Uid(kA, 0), nullptr);
  EXPECT_TRUE(b().p2p->chanMan().GetMxChan4Uid(kA, 0)->option());
  ASSERT_TRUE(Until([&] { return a().p2p->RouteOf(guid) == P2PUiImp::kRouteMulti; }));
  EXPECT_NE(a().p2p->chanMan().GetMxChan4Uid(kB, 1), nullptr);
  // The sender holds its file open read-only until the transfer ends.
  EXPECT_GE(a().p2p->LockHandleOf(guid), 0);
  EXPECT_EQ(a().p2p->filedReports().back().code, 29u);
  EXPECT_EQ(a().p2p->filedReports().back().text, "transmit file request");

  // Another file in the temporary's place is not what B holds.
  fs::rename(temp, temp.string() + ".moved");
  std::ofstream(temp, std::ios::binary) << std::string(2048, 'x');
  Offer();
  ASSERT_EQ(b().log.of("incoming").size(), 2u);
  EXPECT_EQ(b().log.of("incoming")[1].desc.resumeSize, 0u);
  EXPECT_EQ(b().log.of("incoming")[1].value, 0u);
}

TEST_F(P2PTransferTest, RefusalReachesTheSenderAndEndsTheTransferOnBothSides) {
  const std::string guid = Offer();
  b().p2p->RefuseTransmit(guid);
  ASSERT_TRUE(Until([&] { return !a().log.of("response").empty(); }));
  EXPECT_EQ(a().log.valuesOf("response"), std::vector<uint32_t>{kResponseRefuse});
  EXPECT_EQ(a().p2p->taskMan().FindTask(guid, 1), nullptr);
  EXPECT_EQ(a().p2p->FindTransmission(guid), nullptr);
  EXPECT_EQ(a().p2p->LockHandleOf(guid), -1);
  EXPECT_EQ(b().p2p->taskMan().FindTask(guid, 0), nullptr);
  EXPECT_EQ(b().p2p->filedReports().back().code, 18u);
}

TEST_F(P2PTransferTest, AcceptanceCommitsBothTasks) {
  const std::string guid = Offer();
  ASSERT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16(data.path().string())));
  ASSERT_TRUE(Until([&] { return !a().log.of("response").empty(); }));
  EXPECT_EQ(a().log.valuesOf("response"), std::vector<uint32_t>{kResponseAccept});
  EXPECT_TRUE(a().p2p->taskMan().FindTask(guid, 1)->commitReady());
  CP2PTransmitTask* received = b().p2p->taskMan().FindTask(guid, 0);
  EXPECT_TRUE(received->commitReady());
  EXPECT_EQ(received->description().resumeSize, 0u);
  EXPECT_EQ(b().p2p->taskMan().doing, 1);
  // An acceptance of what is no offer fails.
  EXPECT_FALSE(b().p2p->AcceptTransmit("NO-SUCH-GUID", false, u"/tmp"));
  EXPECT_FALSE(a().p2p->AcceptTransmit(guid, false, u"/tmp"));
}

TEST_F(P2PTransferTest, CancelTellsThePeerWithTheReason) {
  struct Case {
    uint8_t flag;
    const char* reason;
  };
  for (const Case& c : {Case{1, "User cancel"}, Case{0, "Auto cancel"}, Case{7, "Auto cancel"}}) {
    SCOPED_TRACE(c.reason);
    const std::string guid = Offer();
    a().p2p->CancelTransmit(guid, c.flag);
    EXPECT_EQ(a().p2p->filedReports().back().code, 17u);
    EXPECT_EQ(a().p2p->filedReports().back().text, c.reason);
    EXPECT_EQ(a().p2p->taskMan().FindTask(guid, 1), nullptr);
    // (A notice may come twice, over UDP and TCP.)
    ASSERT_TRUE(Until([&] {
      for (const auto& e : b().log.of("state")) {
        if (e.guid == guid) return true;
      }
      return false;
    }));
    for (const auto& e : b().log.of("state")) EXPECT_EQ(e.value, kStateCancel);
  }
}

TEST_F(P2PTransferTest, AHostMayRemoveTheTransferFromInsideOnTransferState) {
  b().log.onState = [&](const TransferDescription& d, uint32_t) { b().p2p->RemoveTransmit(d.guid, 6, true); };
  const std::string guid = Offer();
  a().p2p->CancelTransmit(guid, 1);
  ASSERT_TRUE(Until([&] { return !b().log.of("state").empty(); }));
  EXPECT_EQ(b().p2p->taskMan().FindTask(guid, 0), nullptr);
  EXPECT_EQ(b().p2p->RouteOf(guid), P2PUiImp::kRouteUnknown);
  Settle();
  EXPECT_EQ(b().p2p->deferredCount(), 0u);

  // The same on the single-channel route.
  FromC(kB, TransmitRequest::kUri, RequestFromC("SX-1", 2));
  ASSERT_TRUE(Until([&] { return b().p2p->FindTransmission("SX-1") != nullptr; }));
  PeerStateNotice notice;
  notice.guid = "SX-1";
  notice.state = kStateCancel;
  FromC(kB, PeerStateNotice::kUri, notice);
  ASSERT_TRUE(Until([&] { return b().p2p->FindTransmission("SX-1") == nullptr; }));
  EXPECT_EQ(b().log.of("state").back().guid, "SX-1");
}

TEST_F(P2PTransferTest, ABlockedSenderIsDroppedWithoutAnAnswer) {
  b().blocked.insert(kA);
  const std::string guid = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  ASSERT_TRUE(Until([&] { return !b().p2p->filedReports().empty() && b().p2p->filedReports().back().code == 28; }));
  EXPECT_EQ(b().p2p->filedReports().back().text, "drop_request");
  Settle();
  EXPECT_TRUE(b().log.of("incoming").empty());
  EXPECT_EQ(b().p2p->RouteOf(guid), P2PUiImp::kRouteUnknown);
  EXPECT_TRUE(a().log.events.empty());
  EXPECT_EQ(a().p2p->RouteOf(guid), P2PUiImp::kRouteUnknown);  // no prepare-connection request came
}

TEST_F(P2PTransferTest, TheAcceptParameterRefusesAllOrHoldsThePrepareRequest) {
  b().p2p->CustomAcceptParam(P2PUiImp::kRefuseAll);
  std::string guid = a().p2p->SendFile(kB, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  ASSERT_TRUE(Until([&] { return !a().log.of("response").empty(); }));
  EXPECT_EQ(a().log.valuesOf("response"), std::vector<uint32_t>{kResponseRefuse});
  EXPECT_EQ(b().p2p->filedReports().back().code, 31u);
  EXPECT_TRUE(b().log.of("incoming").empty());
  EXPECT_EQ(a().p2p->taskMan().FindTask(guid, 1), nullptr);

  b().p2p->CustomAcceptParam(P2PUiImp::kNoPreconnect);
  guid = Offer();
  EXPECT_EQ(b().p2p->filedReports().back().code, 32u);
  Settle();
  EXPECT_EQ(a().p2p->RouteOf(guid), P2PUiImp::kRouteUnknown);
}

TEST_F(P2PTransferTest, TheOffersProtocolLevelChoosesTheRoute) {
  struct Case {
    uint32_t func;
    uint8_t route;
    bool option;
  };
  for (const Case& c : {Case{2, P2PUiImp::kRouteSingle, false}, Case{3, P2PUiImp::kRouteMulti, false},
                        Case{4, P2PUiImp::kRouteMulti, true}}) {
    SCOPED_TRACE(c.func);
    const std::string guid = "ROUTE-" + std::to_string(c.func);
    FromC(kB, TransmitRequest::kUri, RequestFromC(guid, c.func));
    ASSERT_TRUE(Until([&] { return !b().log.of("incoming").empty() && b().log.of("incoming").back().guid == guid; }));
    EXPECT_EQ(b().p2p->RouteOf(guid), c.route);
    EXPECT_EQ(b().p2p->FindTransmission(guid) != nullptr, c.route == P2PUiImp::kRouteSingle);
    EXPECT_EQ(b().p2p->taskMan().FindTask(guid, 0) != nullptr, c.route == P2PUiImp::kRouteMulti);
    if (c.route == P2PUiImp::kRouteMulti) {
      EXPECT_EQ(b().p2p->chanMan().GetMxChan4Uid(kC, 0)->option(), c.option);
    }
    b().p2p->RemoveTransmit(guid, kStateCancel, true);
  }
  // B asked C to prepare a connection for each, at its own level.
  ASSERT_TRUE(Until([&] { return ToC<PreconnectRequest>().size() >= 3; }));
  EXPECT_EQ(ToC<PreconnectRequest>().front().func, 4u);
  EXPECT_EQ(ToC<PreconnectRequest>().front().uid, kB);
}

TEST_F(P2PTransferTest, AnAnswerWithoutItsOptionalFieldsTakesTheSingleChannel) {
  C();
  const std::string guid = a().p2p->SendFile(kC, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  ASSERT_TRUE(Until([&] { return !ToC<TransmitRequest>().empty(); }));
  EXPECT_EQ(ToC<TransmitRequest>()[0].func, 4u);
  // The GUID and the answer byte, nothing more.
  struct ShortAnswer : sox::Marshallable {
    void marshal(sox::Pack& pk) const override { pk << guid << uint8_t{0}; }
    void unmarshal(const sox::Unpack&) override {}
    std::string guid;
  } answer;
  answer.guid = guid;
  FromC(kA, TransmitResponse::kUri, answer);
  ASSERT_TRUE(Until([&] { return !a().log.of("response").empty(); }));
  EXPECT_EQ(a().p2p->RouteOf(guid), P2PUiImp::kRouteSingle);
  const std::vector<std::string> steps = a().p2p->FindTransmission(guid)->steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "StartConnect(1)"), steps.end());
}

TEST_F(P2PTransferTest, OffersOfChatAndClaimsOfAnotherUidAreDropped) {
  FromC(kB, TransmitRequest::kUri, RequestFromC("CHAT-1", 2, kKindChat));
  FromC(kB, TransmitRequest::kUri, RequestFromC("SPOOF-1", 2, kKindFile, kA));
  FromC(kB, TransmitRequest::kUri, RequestFromC("REAL-1", 2));
  ASSERT_TRUE(Until([&] { return !b().log.of("incoming").empty(); }));
  Settle();
  ASSERT_EQ(b().log.of("incoming").size(), 1u);
  EXPECT_EQ(b().log.of("incoming")[0].guid, "REAL-1");
  EXPECT_EQ(b().p2p->FindTransmission("CHAT-1"), nullptr);
  EXPECT_EQ(b().p2p->FindTransmission("SPOOF-1"), nullptr);
  // A repeated offer changes nothing.
  FromC(kB, TransmitRequest::kUri, RequestFromC("REAL-1", 4));
  Settle();
  EXPECT_EQ(b().log.of("incoming").size(), 1u);
  EXPECT_EQ(b().p2p->RouteOf("REAL-1"), P2PUiImp::kRouteSingle);
}

TEST_F(P2PTransferTest, MessagesAboutAnotherPeersTransferAreDropped) {
  const std::string guid = Offer();
  // C tries to refuse, cancel and answer in A's name.
  TransmitResponse refuse;
  refuse.guid = guid;
  refuse.answer = kResponseRefuse;
  refuse.func = 3;
  refuse.uid = kB;
  FromC(kA, TransmitResponse::kUri, refuse);
  refuse.uid = 0;
  FromC(kA, TransmitResponse::kUri, refuse);
  PeerStateNotice cancel;
  cancel.guid = guid;
  cancel.state = kStateCancel;
  FromC(kB, PeerStateNotice::kUri, cancel);
  Settle();
  Settle();
  EXPECT_TRUE(a().log.of("response").empty());
  EXPECT_NE(a().p2p->taskMan().FindTask(guid, 1), nullptr);
  EXPECT_TRUE(b().log.of("state").empty());
  EXPECT_NE(b().p2p->taskMan().FindTask(guid, 0), nullptr);
}

TEST_F(P2PTransferTest, FeedbackAndProgressForgedInEnvelopesChangeNothing) {
  const fs::path into = data.path() / "in";
  fs::create_directories(into);
  // C's offers on both routes, accepted by B.
  const std::vector<std::pair<std::string, uint32_t>> offers = {{"FORGE-SX", 2}, {"FORGE-MX", 3}};
  for (const auto& [guid, func] : offers) FromC(kB, TransmitRequest::kUri, RequestFromC(guid, func));
  ASSERT_TRUE(Until([&] { return b().log.of("incoming").size() == offers.size(); }));
  for (const auto& offer : offers) {
    ASSERT_TRUE(b().p2p->AcceptTransmit(offer.first, false, platform::Utf8ToUtf16(into.string())));
  }
  ASSERT_TRUE(Until([&] { return GuidsToC<TransmitResponse>().size() == offers.size(); }));
  // Then the envelopes a finished transfer would bring, were they Strand's.
  for (const auto& [guid, func] : offers) {
    StrandConnFeedback finished;
    finished.code = 0;
    finished.chan = 0;
    finished.transferId = guid;
    for (const auto& [uri, body] : {std::pair{kStrandConnFeedbackUri, p2ptest::ForgedFeedbackBody(finished)},
                                    std::pair{kTransmitProgressUri, p2ptest::ForgedProgressBody(guid, 1234)}}) {
      TransmitMessage envelope;
      envelope.transferId = func < 3 ? guid : std::string(kMxChan);
      envelope.innerUri = uri;
      envelope.innerBody = body;
      envelope.fromUid = func < 3 ? 0 : kC;
      envelope.sender = func >= 3;
      FromC(kB, TransmitMessage::kUri, envelope);
    }
  }
  // B answers each forward once it has handled it.
  ASSERT_TRUE(Until([&] { return C().bodies(testserver::kUriForwardRes).size() >= seq; }));
  EXPECT_TRUE(b().log.of("finished").empty());
  EXPECT_TRUE(b().log.of("progress").empty());
  for (const auto& e : b().log.of("state")) EXPECT_NE(e.value, kStateFinish) << e.guid;
  EXPECT_NE(b().p2p->FindTransmission("FORGE-SX"), nullptr);
  EXPECT_NE(b().p2p->taskMan().FindTask("FORGE-MX", 0), nullptr);
}

TEST_F(P2PTransferTest, UnknownGuidsAreAnsweredWithCancel) {
  TransmitResponse answer;
  answer.guid = "NOT-A-TRANSFER";
  answer.func = 1;
  FromC(kA, TransmitResponse::kUri, answer);
  MxRequestRetransmit again;
  again.uid = kC;
  again.guid = "NOT-EITHER";
  FromC(kA, MxRequestRetransmit::kUri, again);
  ASSERT_TRUE(Until([&] { return GuidsToC<PeerStateNotice>().size() == 2; }));
  EXPECT_EQ(GuidsToC<PeerStateNotice>(), (std::vector<std::string>{"NOT-A-TRANSFER", "NOT-EITHER"}));
  for (const PeerStateNotice& n : ToC<PeerStateNotice>()) EXPECT_EQ(n.state, kStateCancel);
}

TEST_F(P2PTransferTest, SingleChannelReceptionsRunOneAtATime) {
  for (const char* g : {"Q1", "Q2", "Q3"}) FromC(kB, TransmitRequest::kUri, RequestFromC(g, 2));
  ASSERT_TRUE(Until([&] { return b().log.of("incoming").size() == 3; }));
  ASSERT_TRUE(b().p2p->AcceptTransmit("Q1", false, u"/tmp"));
  ASSERT_TRUE(b().p2p->AcceptTransmit("Q2", false, u"/tmp"));
  EXPECT_EQ(b().p2p->SxRunningCount(), 1u);
  EXPECT_EQ(b().p2p->SxAcceptQueue().size(), 1u);
  ASSERT_TRUE(Until([&] { return GuidsToC<TransmitResponse>().size() == 1; }));
  // Q3 never ran: removing it frees no place.
  b().p2p->RemoveTransmit("Q3", kStateCancel, true);
  EXPECT_EQ(b().p2p->SxRunningCount(), 1u);
  Settle();
  EXPECT_EQ(GuidsToC<TransmitResponse>(), std::vector<std::string>{"Q1"});
  // Q1 ends: Q2's answer goes and it starts.
  b().p2p->RemoveTransmit("Q1", kStateFinish, true);
  EXPECT_EQ(b().p2p->SxRunningCount(), 1u);
  ASSERT_TRUE(Until([&] { return GuidsToC<TransmitResponse>().size() == 2; }));
  EXPECT_EQ(GuidsToC<TransmitResponse>(), (std::vector<std::string>{"Q1", "Q2"}));
  const std::vector<std::string> steps = b().p2p->FindTransmission("Q2")->steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "StartConnect(0)"), steps.end());
}

TEST_F(P2PTransferTest, MultiChannelReceptionsRunOneAtATime) {
  for (const char* g : {"M1", "M2", "M3"}) FromC(kB, TransmitRequest::kUri, RequestFromC(g, 3));
  ASSERT_TRUE(Until([&] { return b().log.of("incoming").size() == 3; }));
  for (const char* g : {"M1", "M2", "M3"}) ASSERT_TRUE(b().p2p->AcceptTransmit(g, false, u"/tmp"));
  EXPECT_EQ(b().p2p->taskMan().doing, 1);
  EXPECT_EQ(b().p2p->taskMan().acceptQueue.size(), 2u);
  b().p2p->RemoveTransmit("M1", kStateFinish, true);
  EXPECT_EQ(b().p2p->taskMan().doing, 1);
  ASSERT_TRUE(Until([&] { return GuidsToC<TransmitResponse>().size() == 2; }));
  EXPECT_EQ(GuidsToC<TransmitResponse>(), (std::vector<std::string>{"M1", "M2"}));
  b().p2p->RemoveTransmit("M3", kStateCancel, true);
  b().p2p->RemoveTransmit("M2", kStateFinish, true);
  EXPECT_EQ(b().p2p->taskMan().doing, 0);
  EXPECT_TRUE(b().p2p->taskMan().acceptQueue.empty());
}

// C fails on a file of a multi-channel transfer B receives: C's Strand sends
// its error frame (with the reason) to B's Strand, and C's host the File
// System Error notice through the server. The two take different roads, so
// either may reach B first. The test plays C's notice through the server and
// B's Strand report of C's frames on B's channel set. B's host hears the
// failure once, when the first of them comes, with the reason known by then;
// a reason that comes later is only logged. B answers C's frame with its own
// notice only when the frame came first.
TEST_F(P2PTransferTest, APeersFileErrorReachesTheHostAtOnceAndOnlyOnce) {
  const std::string peerCause = PeerFailureCause(kStateFileSystemError);
  enum Step { kNotice, kEndingFrame, kNoteFrame };
  const struct {
    const char* order;
    std::vector<Step> steps;
    bool reasonHeard;  // the host hears the frame's reason, not the peer's generic one
  } cases[] = {
      {"notice, no frame", {kNotice}, false},
      {"notice, then frame", {kNotice, kEndingFrame}, false},
      {"frame, then notice", {kEndingFrame, kNotice}, true},
      // An I/O error frame of the peer's says why without ending the run.
      {"reason noted, then notice, then frame", {kNoteFrame, kNotice, kEndingFrame}, true},
  };
  const fs::path into = data.path() / "in";
  fs::create_directories(into);
  // The connection Strand's report comes on; it closes itself.
  auto* carrier = new protocol::p2p::TCPConnection(0);
  P2PLog::Open(u"peer-file-error");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const std::string guid = "PEER-FILE-ERROR-" + std::to_string(++n);
    const std::string reason = "No space left on device #" + std::to_string(n);
    FromC(kB, TransmitRequest::kUri, RequestFromC(guid, 3));
    ASSERT_TRUE(Until([&] { return b().p2p->taskMan().FindTask(guid, 0) != nullptr; }));
    ASSERT_TRUE(b().p2p->AcceptTransmit(guid, false, platform::Utf8ToUtf16(into.string())));
    // A channel carries the task: Strand may still bring C's frame.
    b().p2p->taskMan().MxChanCommitTransmitTask(guid, 0, 0);
    ASSERT_TRUE(b().p2p->taskMan().FindTask(guid, 0)->committed());
    CMxChanMan* set = b().p2p->chanMan().GetMxChan4Uid(kC, 0);
    ASSERT_NE(set, nullptr);
    auto failures = [&] {
      std::vector<p2ptest::TransferLog::Event> out;
      for (const auto& e : b().log.of("state")) {
        if (e.guid == guid && (e.value == kStateFileSystemError || e.value == kStateNetworkError ||
                               e.value == kStateFailed)) {
          out.push_back(e);
        }
      }
      return out;
    };
    auto ioReports = [&] {
      size_t filed = 0;
      for (const auto& r : b().p2p->filedReports()) filed += r.key == guid && r.text == "mx_io_failure" ? 1 : 0;
      return filed;
    };
    auto frame = [&](uint32_t code) {
      StrandConnFeedback f;
      f.code = code;
      f.value = 1;  // the peer's failure
      f.chan = 0;
      f.transferId = guid;
      f.path = u"c.bin";
      f.text = reason;
      set->OnStrandConnFeedback(f, *carrier);
    };
    bool ended = false;
    for (Step step : c.steps) {
      if (step == kNotice) {
        PeerStateNotice fail;
        fail.guid = guid;
        fail.state = kStateFileSystemError;
        FromC(kB, PeerStateNotice::kUri, fail);
        // The notice ends the run, or finds it ended and is reported.
        CP2PTransmitTask* task = b().p2p->taskMan().FindTask(guid, 0);
        ASSERT_TRUE(Until([&] { return ended ? ioReports() == 1 : task->runEnded(); }));
        EXPECT_EQ(ioReports(), 1u);
      } else {
        frame(step == kEndingFrame ? 3 : 10);
      }
      ended = ended || step != kNoteFrame;
      // The host hears the end as soon as it comes, without the clock moving.
      ASSERT_EQ(failures().size(), ended ? 1u : 0u);
    }
    Settle();
    const auto heard = failures();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].value, kStateFileSystemError);
    EXPECT_EQ(heard[0].desc.failureCause, c.reasonHeard ? reason : peerCause);
    // However long it then waits, nothing more comes.
    strandtest::AdvanceSettled(10000);
    EXPECT_EQ(failures().size(), 1u);
    // A frame's reason is in the log, whenever it came.
    if (c.steps.size() > 1) {
      std::ifstream logFile(P2PLog::GetFilePaths().first);
      const std::string logText((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
      EXPECT_NE(logText.find("File errno(" + reason + ")"), std::string::npos);
    }
    auto toldC = [&] {
      size_t told = 0;
      for (const PeerStateNotice& m : ToC<PeerStateNotice>()) told += m.guid == guid ? 1 : 0;
      return told;
    };
    const bool frameFirst = c.steps[0] == kEndingFrame;
    if (frameFirst) {
      EXPECT_TRUE(Until([&] { return toldC() != 0; }));
    }
    Settle();
    EXPECT_EQ(toldC(), frameFirst ? 1u : 0u);
    b().p2p->RemoveTransmit(guid, kStateFileSystemError, true);
  }
  P2PLog::Close();
  carrier->Close();
  Settle();
}

// A sender whose own failure ended the run still takes the peer's Network
// Error that follows: it is reported, and it blocks the retransmission the
// peer then asks for, so the transfer the host was told had failed does not
// start again.
TEST_F(P2PTransferTest, APeersNetworkErrorAfterOurOwnFailureStillBlocksARetransmission) {
  const std::string guid = a().p2p->SendFile(kC, platform::Utf8ToUtf16(file.string()), fs::file_size(file));
  TransmitResponse accept;
  accept.guid = guid;
  accept.answer = kResponseAccept;
  accept.func = P2PUiImp::kFuncMulti;
  accept.uid = kC;
  FromC(kA, TransmitResponse::kUri, accept);
  ASSERT_TRUE(Until([&] { return a().p2p->taskMan().FindTask(guid, 1)->commitReady(); }));
  a().p2p->taskMan().MxChanCommitTransmitTask(guid, 0, 1);
  CMxChanMan* set = a().p2p->chanMan().GetMxChan4Uid(kC, 1);
  ASSERT_NE(set, nullptr);
  auto failures = [&] {
    size_t heard = 0;
    for (const auto& e : a().log.of("state")) {
      heard += e.guid == guid && (e.value == kStateFileSystemError || e.value == kStateNetworkError ||
                                  e.value == kStateFailed);
    }
    return heard;
  };
  auto filed = [&](const std::string& text) {
    for (const auto& r : a().p2p->filedReports()) {
      if (r.key == guid && r.text == text) return true;
    }
    return false;
  };
  // Our own file fails.
  auto* carrier = new protocol::p2p::TCPConnection(0);
  StrandConnFeedback own;
  own.code = 3;
  own.chan = 0;
  own.transferId = guid;
  own.path = platform::Utf8ToUtf16(file.string());
  own.text = "Input/output error";
  set->OnStrandConnFeedback(own, *carrier);
  ASSERT_EQ(failures(), 1u);
  CP2PTransmitTask* task = a().p2p->taskMan().FindTask(guid, 1);
  ASSERT_TRUE(task->runEnded());
  // The peer's Network Error comes after.
  PeerStateNotice network;
  network.guid = guid;
  network.state = kStateNetworkError;
  FromC(kA, PeerStateNotice::kUri, network);
  ASSERT_TRUE(Until([&] { return filed("mx_network_error"); }));
  EXPECT_EQ(task->state(), kStateNetworkError);
  EXPECT_EQ(task->retransmitCount(), 2u);
  // The peer asks for the transfer again.
  MxRequestRetransmit again;
  again.uid = kC;
  again.guid = guid;
  FromC(kA, MxRequestRetransmit::kUri, again);
  ASSERT_TRUE(Until([&] { return filed("mx_sender_failure"); }));
  Settle();
  for (const MxRetransmitRequest& m : ToC<MxRetransmitRequest>()) EXPECT_NE(m.desc.desc.guid, guid);
  EXPECT_FALSE(filed("mx_send_mxrr"));
  EXPECT_TRUE(task->runEnded());
  EXPECT_FALSE(task->Committable());
  EXPECT_EQ(failures(), 1u);
  a().p2p->RemoveTransmit(guid, kStateFailed, true);
  carrier->Close();
  Settle();
}

}  // namespace

namespace {

TEST_F(P2PTransferTest, MultiChannelRetransmissionsAreCountedOnTheSender) {
  const std::string guid = Offer();
  ASSERT_TRUE(b().p2p->AcceptTransmit(guid, false, u"/tmp"));
  ASSERT_TRUE(Until([&] { return !a().log.of("response").empty(); }));
  ASSERT_TRUE(Until([&] { return a().p2p->RouteOf(guid) == P2PUiImp::kRouteMulti; }));
  // The first is allowed: B answers and both tasks are committed again.
  ASSERT_TRUE(a().p2p->RetransmitTransmit(guid, kMethodXan));
  EXPECT_EQ(a().p2p->filedReports().back().code, 36u);
  EXPECT_FALSE(a().p2p->taskMan().FindTask(guid, 1)->commitReady());
  ASSERT_TRUE(Until([&] { return a().p2p->taskMan().FindTask(guid, 1)->commitReady(); }));
  EXPECT_TRUE(b().p2p->taskMan().FindTask(guid, 0)->commitReady());
  // The second fails the transfer here, and the peer is told at once.
  ASSERT_TRUE(a().p2p->RetransmitTransmit(guid, kMethodXan));
  EXPECT_EQ(a().log.valuesOf("state"), std::vector<uint32_t>{kStateFailed});
  EXPECT_EQ(a().p2p->filedReports().back().text, "mx_sender_failure");
  ASSERT_TRUE(Until([&] { return !b().log.of("state").empty(); }));
  EXPECT_EQ(b().log.valuesOf("state"), std::vector<uint32_t>{kStateFailed});
}

TEST_F(P2PTransferTest, RelayRequestsGoToTheServer) {
  a().p2p->GetBridgeByLbs(kMxChan, 9, true, kB, 3, true);
  ASSERT_TRUE(Until([&] { return !logintest::ArrivalsOf(rig->front.script(), GetBridge::kUri).empty(); }));
  GetBridge got;
  ASSERT_TRUE(sox::StringToPacket(logintest::Body(logintest::ArrivalsOf(rig->front.script(), GetBridge::kUri)[0]), got));
  EXPECT_EQ(got.transferId, "mxchan");
  EXPECT_EQ(got.except, 9u);
  EXPECT_TRUE(got.route.pconn);
  EXPECT_EQ(got.route.peerUid, kB);
  EXPECT_EQ(got.route.chan, 3u);
  EXPECT_TRUE(got.route.sender);
}

}  // namespace
