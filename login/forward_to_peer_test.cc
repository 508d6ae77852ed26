/*
 * Exercises CImForwardToPeer against a FakePeerRoutes that records every packet sent, with its
 * route kind, URI, body and send time. A manual clock drives the resend timers: nothing fires
 * until hostloop::Advance moves time forward. Outgoing tests call DispatchPacket or
 * MultiDispatchPacket and then read the recorded copies through Copies(). Incoming tests marshal
 * packets and push their raw bytes through the shared ModuleWinDataHandler, so the forwarder's own
 * form table handles them. Accepted inner packets reach Probe, whose records show what was
 * dispatched and which sender was current at the time.
 */
#include "login/forward_to_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/module_win_data_handler.h"
#include "engine/request_packet.h"
#include "engine/win_timer_registry.h"
#include "login/forward_test_fakes.h"
#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "login/wrap_request.h"
#include "login/wrap_request_packet.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

using testing::Decode;
using testing::FakePeerRoutes;
using testing::RoutedPacket;
using testing::UintPacket;

// Our own uid, which is also given to the fake routes. FromPeer addresses its packets to it.
constexpr uint32_t kOwnUid = 100;
constexpr uint32_t kPeer = 200;
constexpr uint32_t kChatUri = 2614;  // an inner URI a peer-accepting service allows
constexpr uint32_t kKickUri = 1047;
constexpr uint32_t kSvid = 36;

// A service that takes peer packets (kChatUri) and one that must not be reached
// by peers (the kick).
class Probe {
 public:
  // Keeps the forwarder so each handler can read CurrentPeerUid() while it is being dispatched.
  explicit Probe(const CImForwardToPeer& forwarder) : forwarder_(forwarder) {}
  // Records the sender seen during dispatch. SenderIsKnownOnlyDuringItsOwnDispatch compares it
  // with the packet's `from`.
  void OnChat(UintPacket& p) { chats.push_back({p.value, forwarder_.CurrentPeerUid()}); }
  // Only the kick delivered straight to the dispatcher should ever land here. Every forwarded
  // attempt must be dropped first.
  void OnKick(UintPacket& p) { kicks.push_back(p.value); }

  static const FormTable<Probe>& GetFormTable() {
    using T = FormTable<Probe>;
    static const T table{
        T::row<fpt_fun_vc, &Probe::OnChat>(kChatUri),
        T::row<fpt_fun_vc, &Probe::OnKick>(kKickUri),
    };
    return table;
  }

  std::vector<std::pair<uint32_t, uint32_t>> chats;  // (value, sender during dispatch)
  std::vector<uint32_t> kicks;

 private:
  const CImForwardToPeer& forwarder_;
};

class AckListener : public IForwardAckListener {
 public:
  void OnForwardAck(uint32_t seqId, uint32_t uid) override { acks.emplace_back(seqId, uid); }
  std::vector<std::pair<uint32_t, uint32_t>> acks;
};

// Builds a packet as if kPeer sent it to us. The inner packet is marshalled into `body`, and the
// caller chooses the bits, seqId and inner URI.
PCS_ForwardToPeer FromPeer(uint32_t bits, uint32_t seqId, uint32_t uri, const sox::Marshallable& inner) {
  PCS_ForwardToPeer p;
  p.bits = bits;
  p.from = kPeer;
  p.to = kOwnUid;
  p.seqId = seqId;
  p.svid = kSvid;
  p.uri = uri;
  p.body = sox::PacketToString(inner);
  return p;
}

class ForwardToPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tick starts at 1000 ms, so the first send is recorded at 1000 and each resend on a later
    // whole second.
    hostloop::UseManualClock(1000, 1700000000000);
    WinTimerRegistry::Create();
    routes.uid = kOwnUid;
    forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
    forwarder->SetRoutes(&routes);
    // Only the chat URI is allowed from peers. This is why every forwarded kick, wrap request or
    // nested forward in PeersReachOnlyTheUrisThatWereAllowed is dropped.
    forwarder->AllowPeerUri(kChatUri);
    probe = std::make_unique<Probe>(*forwarder);
    // The forwarder and Probe share one dispatcher. An accepted inner packet therefore reaches
    // Probe's handlers through the same tables.
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    dispatcher.addForms(Probe::GetFormTable(), probe.get());
  }
  void TearDown() override {
    // The forwarder is released before the timer registry is destroyed, the reverse of the order
    // SetUp creates them in.
    forwarder.reset();
    WinTimerRegistry::Destroy();
  }

  void Deliver(uint32_t uri, const sox::Marshallable& body) {
    // The header is written so the bytes look like a packet off the wire before they go to
    // onRawData. No connection is passed.
    RequestPacket packet(uri, body);
    packet.writeHeader();
    dispatcher.onRawData(packet.data(), packet.size(), nullptr);
  }

  // (kind, bits) of every 2340 sent so far.
  std::vector<std::pair<uint32_t, uint32_t>> Copies() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const RoutedPacket& s : routes.sent) {
      if (s.uri == PCS_ForwardToPeer::kUri) out.emplace_back(s.kind, Decode<PCS_ForwardToPeer>(s.body).bits);
    }
    return out;
  }
  // Keeps only the answers (PCS_ForwardToPeerRes) from the recorded sends, leaving out the
  // forwarded copies.
  std::vector<RoutedPacket> Answers() const {
    std::vector<RoutedPacket> out;
    for (const RoutedPacket& s : routes.sent) {
      if (s.uri == PCS_ForwardToPeerRes::kUri) out.push_back(s);
    }
    return out;
  }

  FakePeerRoutes routes;
  ModuleWinDataHandler dispatcher;
  std::unique_ptr<CImForwardToPeer> forwarder;
  std::unique_ptr<Probe> probe;
};

using Copy = std::pair<uint32_t, uint32_t>;
// Route kinds as recorded in RoutedPacket::kind.
constexpr uint32_t kTcp = IPeerRoutes::kTcp;
constexpr uint32_t kUdpLinks = IPeerRoutes::kUdpLinks;
constexpr uint32_t kUdpChannel = IPeerRoutes::kUdpChannel;

TEST_F(ForwardToPeerTest, TcpOnlyPacketIsResentEverySecondThreeTimesThenGivenUp) {
  LogCapture cap;
  // With neither UDP route up, the packet goes by TCP alone.
  const std::optional<uint32_t> seqId = forwarder->DispatchPacket(kChatUri, UintPacket(5), kSvid, kPeer, 5);
  ASSERT_TRUE(seqId);
  ASSERT_EQ(routes.sent.size(), 1u);
  const PCS_ForwardToPeer first = Decode<PCS_ForwardToPeer>(routes.sent[0].body);
  EXPECT_EQ(routes.sent[0].kind, kTcp);
  EXPECT_EQ(first.bits, 0x51u);
  EXPECT_EQ(first.from, kOwnUid);
  EXPECT_EQ(first.to, kPeer);
  EXPECT_EQ(first.seqId, *seqId);
  EXPECT_EQ(first.svid, kSvid);
  EXPECT_EQ(first.uri, kChatUri);
  EXPECT_EQ(Decode<UintPacket>(first.body).value, 5u);
  EXPECT_TRUE(cap.has(1, "[CImForwardToPeer::DispatchPacket] send to user 200 uri 2614 by TCP only. seqId " +
                             std::to_string(*seqId)));

  // The trace is 1000 (first send), then 2000, 3000 and 4000 (three resends). After the third
  // resend the packet is dropped, so the later ticks up to 11000 send nothing.
  hostloop::Advance(10000);
  std::vector<uint64_t> times;
  for (const RoutedPacket& s : routes.sent) times.push_back(s.atMs);
  EXPECT_EQ(times, (std::vector<uint64_t>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(Copies(), std::vector<Copy>(4, {kTcp, 0x51}));
  EXPECT_EQ(forwarder->pendingResends(), 0u);
  EXPECT_EQ(cap.count(1, "[CImForwardToPeer::ResendPacket] resend to user 200 uri 2614 by TCP only. seqId " +
                             std::to_string(*seqId)),
            3u);
}

TEST_F(ForwardToPeerTest, AnswerStopsTheResendsAndTellsTheListeners) {
  // `removed` is taken off before anything is sent, so only `first` and `second` should hear the
  // ack.
  AckListener first, second, removed;
  forwarder->AddAckListener(&first);
  forwarder->AddAckListener(&second);
  forwarder->AddAckListener(&removed);
  forwarder->RemoveAckListener(&removed);
  const uint32_t seqId = *forwarder->DispatchPacket(kChatUri, UintPacket(5), kSvid, kPeer, 5);
  hostloop::Advance(1000);
  // The first send at 1000 plus one resend at 2000.
  ASSERT_EQ(routes.sent.size(), 2u);

  PCS_ForwardToPeerRes answer;
  answer.bits = 0x15;
  answer.from = kOwnUid;
  answer.to = kPeer;
  answer.seqId = seqId;
  answer.svid = kSvid;
  LogCapture cap;
  // The answer matches on seqId. Once it is delivered, the count stays at 2 for the remaining ten
  // seconds, and the broadcast timer logs both the erase and the clearing of its timer.
  Deliver(PCS_ForwardToPeerRes::kUri, answer);
  hostloop::Advance(10000);
  EXPECT_EQ(routes.sent.size(), 2u);
  EXPECT_EQ(forwarder->pendingResends(), 0u);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{seqId, kPeer}};
  EXPECT_EQ(first.acks, expected);
  EXPECT_EQ(second.acks, expected);
  EXPECT_TRUE(removed.acks.empty());
  EXPECT_TRUE(cap.has(1, "[CImBroadcastTimer::DelFromManager]: Erase msg from CImBroadcastTimer, seqId(" +
                             std::to_string(seqId) + ")"));
  EXPECT_TRUE(cap.has(1, "[CImBroadcastTimer::DelFromManager]: CImBroadcastTimer clear timer."));

  // An answer to a packet no longer kept still reaches the listeners.
  answer.seqId = 12345;
  Deliver(PCS_ForwardToPeerRes::kUri, answer);
  EXPECT_EQ(first.acks.size(), 2u);
  // The listeners live on this stack frame, while the forwarder lives until TearDown. They are
  // removed before they go out of scope.
  forwarder->RemoveAckListener(&first);
  forwarder->RemoveAckListener(&second);
}

TEST_F(ForwardToPeerTest, CopiesFollowTheChannelsThatAreUp) {
  struct Case {
    const char* name;
    bool links;
    bool channel;
    std::vector<Copy> first;
    std::vector<Copy> firstResend;
    std::vector<Copy> laterResend;
  };
  // The copies sent when UDP links are up: five UDP-link copies with distinct bits, plus one TCP
  // copy.
  const std::vector<Copy> fiveUdp = {{kUdpLinks, 0x33},  {kUdpLinks, 0x133}, {kUdpLinks, 0x233},
                                     {kUdpLinks, 0x333}, {kUdpLinks, 0x433}, {kTcp, 0x11}};
  const Case cases[] = {
      {"UDP links", true, true, fiveUdp, fiveUdp, {{kTcp, 0x11}}},
      {"encrypted UDP channel", false, true, {{kUdpChannel, 0x32}, {kTcp, 0x11}},
       {{kUdpChannel, 0x32}, {kTcp, 0x11}}, {{kUdpChannel, 0x32}, {kTcp, 0x11}}},
      {"TCP alone", false, false, {{kTcp, 0x51}}, {{kTcp, 0x51}}, {{kTcp, 0x51}}},
  };
  // Each case changes which fake routes are up before it dispatches. That state decides the copies
  // of the first send and of each resend.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing between phases lets each expectation see only the sends of that phase.
    routes.sent.clear();
    routes.udpLinksUp = c.links;
    routes.udpChannelUp = c.channel;
    forwarder->DispatchPacket(kChatUri, UintPacket(1), kSvid, kPeer, 5);
    EXPECT_EQ(Copies(), c.first);
    routes.sent.clear();
    hostloop::Advance(1000);
    EXPECT_EQ(Copies(), c.firstResend);
    routes.sent.clear();
    hostloop::Advance(1000);
    EXPECT_EQ(Copies(), c.laterResend);
    // Runs out the rest of this packet's resends, so none of them land in the next case's records.
    hostloop::Advance(5000);
  }
}

TEST_F(ForwardToPeerTest, SeqIdsCarryTheCounterAboveTheTick) {
  // The tick becomes 1000 + 0x400005 = 4195309, which exceeds 22 bits. Masking with 0x3FFFFF gives
  // 1005, so the expected seqIds show the low 22 bits of the tick.
  hostloop::Advance(0x400000 + 5);
  const uint32_t a = *forwarder->DispatchPacket(kChatUri, UintPacket(1), kSvid, kPeer, 1);
  // The counter in the top bits is shared between DispatchPacket and MultiDispatchPacket: a gets
  // 0, b gets 1.
  const uint32_t b = *forwarder->MultiDispatchPacket(kChatUri, UintPacket(1), kSvid, kPeer, 1);
  const uint32_t tick = hostloop::GetTickCount() & 0x3FFFFF;
  EXPECT_EQ(a, 0u << 22 | tick);
  EXPECT_EQ(b, 1u << 22 | tick);
}

TEST_F(ForwardToPeerTest, MultiDispatchResendsTheUdpCopiesForAboutFourSeconds) {
  routes.udpLinksUp = true;
  routes.udpChannelUp = true;
  LogCapture cap;
  // With both UDP routes up and a last argument of 2, there are two copies on each UDP kind plus a
  // single TCP copy.
  forwarder->MultiDispatchPacket(kChatUri, UintPacket(1), kSvid, kPeer, 2);
  EXPECT_EQ(Copies(), (std::vector<Copy>{{kUdpLinks, 0x33}, {kUdpLinks, 0x133}, {kUdpChannel, 0x32},
                                         {kUdpChannel, 0x132}, {kTcp, 0x11}}));
  EXPECT_TRUE(cap.has(1, "[CImForwardToPeer::MultiDispatchPacket]Start multi dispatch timer(1s)."));
  routes.sent.clear();
  hostloop::Advance(10000);
  // Ticks at 1, 2 and 3 s resend the four UDP copies; the tick at 4 s drops it.
  EXPECT_EQ(Copies().size(), 12u);
  // The multi-dispatch ticks resend only the UDP copies. The TCP copy leaves once.
  for (const Copy& c : Copies()) EXPECT_NE(c.first, kTcp);
  EXPECT_EQ(forwarder->pendingMultiDispatch(), 0u);
  EXPECT_TRUE(cap.has(1, "[CImForwardToPeer::MultiDispatchPacket]Stop multi dispatch timer(1s)."));

  // With no copies only the TCP copy leaves, and nothing on the ticks.
  routes.sent.clear();
  forwarder->MultiDispatchPacket(kChatUri, UintPacket(1), kSvid, kPeer, 0);
  hostloop::Advance(10000);
  EXPECT_EQ(Copies(), (std::vector<Copy>{{kTcp, 0x11}}));
}

TEST_F(ForwardToPeerTest, PacketFromAUserIsAnsweredEveryTimeAndDispatchedOnce) {
  LogCapture cap;
  const PCS_ForwardToPeer packet = FromPeer(0x51, 777, kChatUri, UintPacket(9));
  // The same packet twice: each delivery is answered, but the duplicate seqId is not dispatched
  // again.
  Deliver(PCS_ForwardToPeer::kUri, packet);
  Deliver(PCS_ForwardToPeer::kUri, packet);
  EXPECT_EQ(probe->chats, (std::vector<std::pair<uint32_t, uint32_t>>{{9, kPeer}}));
  // The sender is cleared once dispatch returns.
  EXPECT_EQ(forwarder->CurrentPeerUid(), CImForwardToPeer::kNoPeer);
  EXPECT_TRUE(cap.has(1, "[CImForwardToPeer::OnForwardToPeer] user:200 seqId:777 uri:2614 has come."));

  const std::vector<RoutedPacket> answers = Answers();
  ASSERT_EQ(answers.size(), 2u);
  for (const RoutedPacket& a : answers) {
    EXPECT_EQ(a.kind, kTcp);
    const PCS_ForwardToPeerRes res = Decode<PCS_ForwardToPeerRes>(a.body);
    EXPECT_EQ(res.bits, 0x15u);
    // The answer keeps the packet's from and to unchanged. It is sent over TCP with the same seqId
    // and svid.
    EXPECT_EQ(res.from, kPeer);
    EXPECT_EQ(res.to, kOwnUid);
    EXPECT_EQ(res.seqId, 777u);
    EXPECT_EQ(res.svid, kSvid);
  }
}

TEST_F(ForwardToPeerTest, AnswersTakeTheChannelTheSenderAsked) {
  struct Case {
    uint32_t bits;
    uint32_t kind;
    uint32_t answerBits;
  };
  const Case cases[] = {
      {0x233, kUdpLinks, 0x233}, {0x32, kUdpLinks, 0x23}, {0x11, kTcp, 0x11}, {0x22, kUdpChannel, 0x22},
  };
  uint32_t seqId = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    routes.sent.clear();
    // Each case uses a fresh seqId, so the duplicate filter never hides a case's answer.
    Deliver(PCS_ForwardToPeer::kUri, FromPeer(c.bits, seqId++, kChatUri, UintPacket(1)));
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].kind, c.kind);
    EXPECT_EQ(Decode<PCS_ForwardToPeerRes>(Answers()[0].body).bits, c.answerBits);
  }
}

TEST_F(ForwardToPeerTest, PacketsFromTheServerAreNotAnsweredButFiltered) {
  // With these bits the sender is logged as a server. Server packets get no answer, but their
  // duplicates are still filtered.
  const PCS_ForwardToPeer packet = FromPeer(0x10011, 5, kChatUri, UintPacket(3));
  LogCapture cap;
  Deliver(PCS_ForwardToPeer::kUri, packet);
  Deliver(PCS_ForwardToPeer::kUri, packet);
  EXPECT_TRUE(Answers().empty());
  EXPECT_EQ(probe->chats.size(), 1u);
  EXPECT_TRUE(cap.has(1, "[CImForwardToPeer::OnForwardToPeer] server:200 seqId:5 uri:2614 has come."));
  // The filters are apart: the same seqId from a user is new.
  Deliver(PCS_ForwardToPeer::kUri, FromPeer(0x11, 5, kChatUri, UintPacket(3)));
  EXPECT_EQ(probe->chats.size(), 2u);
  // Reset forgets both.
  forwarder->Reset();
  Deliver(PCS_ForwardToPeer::kUri, packet);
  EXPECT_EQ(probe->chats.size(), 3u);
}

TEST_F(ForwardToPeerTest, PeersReachOnlyTheUrisThatWereAllowed) {
  CImRetryManager manager;
  CImWrapRequest wrap;
  wrap.SetDataHandler(&dispatcher);
  wrap.SetRetryManager(&manager);
  dispatcher.addForms(CImWrapRequest::GetFormTable(), &wrap);
  PCS_WrapRequest wrapped;
  wrapped.uri = kKickUri;
  wrapped.payload = sox::PacketToString(UintPacket(1));
  wrapped.task = manager.GetConnectionFirstTask();

  struct Case {
    uint32_t bits;
    uint32_t uri;
    std::string body;
  };
  const Case cases[] = {
      {0x51, kKickUri, sox::PacketToString(UintPacket(1))},
      {0x51, PCS_WrapRequest::kUri, sox::PacketToString(wrapped)},
      {0x10011, kKickUri, sox::PacketToString(UintPacket(1))},  // a sender posing as the server
      {0x51, PCS_ForwardToPeer::kUri, sox::PacketToString(FromPeer(0x51, 1, kChatUri, UintPacket(1)))},
  };
  uint32_t seqId = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    routes.sent.clear();
    LogCapture cap;
    PCS_ForwardToPeer packet = FromPeer(c.bits, seqId++, c.uri, UintPacket(0));
    packet.body = c.body;
    Deliver(PCS_ForwardToPeer::kUri, packet);
    // An answer goes out only when ForwardBits::Source of the bits is 0. The case posing as the
    // server gets none, yet is still dropped.
    EXPECT_EQ(Answers().size(), ForwardBits::Source(c.bits) == 0 ? 1u : 0u);
    // Each rejected case writes exactly one drop line, so the drop happens once per packet.
    EXPECT_EQ(cap.countContaining("not taken from peers, dropped."), 1u);
  }
  EXPECT_TRUE(probe->kicks.empty());
  EXPECT_TRUE(probe->chats.empty());
  // The kick itself is handled when the server sends it.
  Deliver(kKickUri, UintPacket(1));
  EXPECT_EQ(probe->kicks.size(), 1u);
}

TEST_F(ForwardToPeerTest, SenderIsKnownOnlyDuringItsOwnDispatch) {
  EXPECT_EQ(forwarder->CurrentPeerUid(), CImForwardToPeer::kNoPeer);
  PCS_ForwardToPeer packet = FromPeer(0x51, 1, kChatUri, UintPacket(4));
  // A sender other than kPeer shows that CurrentPeerUid reports the packet's own `from`.
  packet.from = 321;
  Deliver(PCS_ForwardToPeer::kUri, packet);
  ASSERT_EQ(probe->chats.size(), 1u);
  EXPECT_EQ(probe->chats[0].second, 321u);
  EXPECT_EQ(forwarder->CurrentPeerUid(), CImForwardToPeer::kNoPeer);
}

}  // namespace
}  // namespace protocol
