// Packets forwarded between two users of the link server: the module logged in
// as one user through the login controller, the other user a plain TCP client
// speaking the wire protocol. The server stamps the sender and relays the
// packets and their answers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/packet_header.h"
#include "login/forward_packets.h"
#include "login/forward_to_peer.h"
#include "login/login_test_fakes.h"
#include "testserver/forward_relay.h"
#include "testserver/im_wire.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/peer_client.h"
#include "tests/support/login_rig.h"
#include "tests/support/strand_settle.h"

namespace {

using linktest::Until;
using logintest::PeerClient;
using logintest::LoginRig;
using protocol::CImForwardToPeer;
using protocol::PCS_ForwardToPeer;
using protocol::PCS_ForwardToPeerRes;
using protocol::testing::Decode;
using protocol::testing::UintPacket;

constexpr uint32_t kUserA = 100001;  // the module
constexpr uint32_t kUserB = 100002;  // the plain client
// The only URI the fixture lets the forwarder accept from peers (AllowPeerUri); Probe's table
// routes it to OnChat.
constexpr uint32_t kChatUri = 2614;
constexpr uint32_t kSvid = 36;

// A service of the module that takes packets from peers, and the kick.
class Probe {
 public:
  explicit Probe(const CImForwardToPeer& forwarder) : forwarder_(forwarder) {}
  // The sender is read from the forwarder while the packet is being dispatched, so it records the
  // uid the forwarder reports, not the packet's own from field.
  void OnChat(UintPacket& p) { chats.push_back({p.value, forwarder_.CurrentPeerUid()}); }
  static const protocol::FormTable<Probe>& GetFormTable() {
    using T = protocol::FormTable<Probe>;
    static const T table{T::row<protocol::fpt_fun_vc, &Probe::OnChat>(kChatUri)};
    return table;
  }
  std::vector<std::pair<uint32_t, uint32_t>> chats;  // (value, sender)

 private:
  const CImForwardToPeer& forwarder_;
};

// Collects every (seqId, uid) the forwarder acknowledges; the first test expects exactly one
// entry.
class AckListener : public protocol::IForwardAckListener {
 public:
  void OnForwardAck(uint32_t seqId, uint32_t uid) override { acks.emplace_back(seqId, uid); }
  std::vector<std::pair<uint32_t, uint32_t>> acks;
};

// Builds a serialized forward packet for the plain client to send; from is taken as given, so a
// test can claim a sender the server will not confirm.
std::string ForwardBody(uint32_t bits, uint32_t from, uint32_t to, uint32_t seqId, uint32_t uri,
                        const std::string& inner) {
  PCS_ForwardToPeer p;
  p.bits = bits;
  p.from = from;
  p.to = to;
  p.seqId = seqId;
  p.svid = kSvid;
  p.uri = uri;
  p.body = inner;
  return sox::PacketToString(p);
}

class PeerForwardTest : public ::testing::Test {
 protected:
  // The manual clock is set before anything is built and restored last in the destructor; both
  // form tables go into the rig's one dispatcher, so forwarded chat packets reach Probe.
  PeerForwardTest() {
    hostloop::UseManualClock();
    rig = std::make_unique<LoginRig>();
    forwarder = std::make_unique<CImForwardToPeer>(&rig->dispatcher);
    forwarder->SetLogin(rig->login.get());
    forwarder->AllowPeerUri(kChatUri);
    forwarder->AddAckListener(&listener);
    probe = std::make_unique<Probe>(*forwarder);
    rig->dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    rig->dispatcher.addForms(Probe::GetFormTable(), probe.get());
  }
  // The listener is detached while the forwarder still exists, and the forwarder is released
  // before the rig whose dispatcher it was built on.
  ~PeerForwardTest() override {
    forwarder->RemoveAckListener(&listener);
    forwarder.reset();
    rig.reset();
    hostloop::UseRealClock();
  }

  void SetUp() override {
    rig->start(kUserA);
    ASSERT_TRUE(Until([&] { return rig->login->isLoggedIn(); }));
    peer = std::make_unique<PeerClient>(rig->front.port());
    peer->login(kUserB);
    // Tests start only after the plain client has received a kUriWrap body.
    ASSERT_TRUE(Until([&] { return !peer->bodies(testserver::kUriWrap).empty(); }));
  }

  // Lets a while of protocol time pass, a second at a time.
  void Pass(int seconds) {
    // Each second advances the clock by 1000 ms, then settles again so work scheduled by that
    // advance runs before the next step.
    for (int i = 0; i < seconds; ++i) {
      strandtest::AdvanceSettled(1000);
      strandtest::Settle();
    }
  }

  LogCapture cap;
  std::unique_ptr<LoginRig> rig;
  std::unique_ptr<CImForwardToPeer> forwarder;
  std::unique_ptr<Probe> probe;
  AckListener listener;
  std::unique_ptr<PeerClient> peer;
};

TEST_F(PeerForwardTest, PacketToAnotherUserIsRelayedAndItsAnswerStopsTheResends) {
  const uint32_t seqId = *forwarder->DispatchPacket(kChatUri, UintPacket(5), kSvid, kUserB, 5);
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriForward).size() == 1; }));
  const PCS_ForwardToPeer got = Decode<PCS_ForwardToPeer>(peer->bodies(testserver::kUriForward)[0]);
  EXPECT_EQ(got.bits, 0x51u);  // only TCP is up
  EXPECT_EQ(got.from, kUserA);
  EXPECT_EQ(got.to, kUserB);
  EXPECT_EQ(got.seqId, seqId);
  EXPECT_EQ(got.uri, kChatUri);
  EXPECT_EQ(Decode<UintPacket>(got.body).value, 5u);

  PCS_ForwardToPeerRes answer;
  // The answer's bits come from the request's bits; the third test shows a request with 0x51
  // answered with 0x15.
  answer.bits = protocol::ForwardBits::OfAnswer(got.bits);
  answer.from = got.from;
  answer.to = got.to;
  answer.seqId = got.seqId;
  answer.svid = got.svid;
  peer->send(testserver::kUriForwardRes, sox::PacketToString(answer));
  ASSERT_TRUE(Until([&] { return !listener.acks.empty(); }));
  EXPECT_EQ(listener.acks, (std::vector<std::pair<uint32_t, uint32_t>>{{seqId, kUserB}}));
  // The ack clears the pending resend, so five more seconds bring no second copy.
  EXPECT_EQ(forwarder->pendingResends(), 0u);
  Pass(5);
  EXPECT_EQ(peer->bodies(testserver::kUriForward).size(), 1u);
}

// Six seconds without an answer give four copies: the original and three resends. Three more
// seconds add none, so resending stops after the third.
TEST_F(PeerForwardTest, UnansweredPacketIsResentThreeTimes) {
  forwarder->DispatchPacket(kChatUri, UintPacket(5), kSvid, kUserB, 5);
  Pass(6);
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriForward).size() == 4; }));
  Pass(3);
  EXPECT_EQ(peer->bodies(testserver::kUriForward).size(), 4u);
}

// The same packet (seqId 77) arrives twice. Each copy is answered with from set to kUserB, but
// Probe records only one chat, and its sender is kUserB, not the claimed 999.
TEST_F(PeerForwardTest, PacketFromAnotherUserIsAnsweredTwiceAndDispatchedOnceWithItsStampedSender) {
  // The client claims to be someone else; the server stamps its own uid.
  const std::string packet = ForwardBody(0x51, 999, kUserA, 77, kChatUri, sox::PacketToString(UintPacket(8)));
  peer->send(testserver::kUriForward, packet);
  peer->send(testserver::kUriForward, packet);
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriForwardRes).size() == 2; }));
  for (const std::string& body : peer->bodies(testserver::kUriForwardRes)) {
    const PCS_ForwardToPeerRes res = Decode<PCS_ForwardToPeerRes>(body);
    EXPECT_EQ(res.bits, 0x15u);
    EXPECT_EQ(res.from, kUserB);
    EXPECT_EQ(res.to, kUserA);
    EXPECT_EQ(res.seqId, 77u);
  }
  EXPECT_EQ(probe->chats, (std::vector<std::pair<uint32_t, uint32_t>>{{8, kUserB}}));
}

// A kick and a wrapped refused prepare-list (result 401) arrive from a peer. Both are answered,
// and each logs the drop message once. The module gets no kicked message and stays logged in, and
// the watcher sees no event 28.
TEST_F(PeerForwardTest, KickOrWrappedAnswerFromAPeerIsAnsweredButNeverDispatched) {
  testserver::WrapView wrap;
  wrap.uri = testserver::kUriPrepareList;
  testserver::PrepareListView refused;
  refused.result = 401;
  wrap.payload = testserver::MakePrepareList(refused);
  wrap.task = rig->retry.GetNextTask();
  peer->send(testserver::kUriForward, ForwardBody(0x51, kUserB, kUserA, 1, testserver::kUriKick, ""));
  peer->send(testserver::kUriForward,
             ForwardBody(0x51, kUserB, kUserA, 2, testserver::kUriWrap, testserver::MakeWrap(wrap)));
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriForwardRes).size() == 2; }));
  EXPECT_EQ(cap.countContaining("not taken from peers, dropped."), 2u);
  EXPECT_EQ(rig->host.count(protocol::KickedMsg::kType), 0u);
  EXPECT_TRUE(rig->login->isLoggedIn());
  EXPECT_EQ(rig->watcher.count(28), 0u);
}

}  // namespace
