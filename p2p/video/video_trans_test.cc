/*
 * Unit tests for ImP2PVideoTrans, driven by a manual host-loop clock and fakes that record what
 * the transport asks of its service, its punch component and the buddy list. They cover how the
 * requester and the callee fall back to the linkd and when they give up, how frames are checked
 * and reassembled, where link reports are accepted, and that punch callbacks from other threads
 * run on the host thread. When PUNCHKIT_DIR is defined, two more tests load the punch library
 * itself and pass its messages between two components.
 */
#include "p2p/video/video_trans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "engine/pack_buffer.h"
#include "engine/packet.h"
#include "p2p/common/peer_presence.h"
#include "p2p/net/forged_records_test_support.h"
#include "p2p/net/udt_connection.h"
#include "p2p/video/video_messages.h"
#include "platform/host_loop.h"

namespace protocol::p2p {
namespace {

// Records what a transport asks of its service.
class FakeOwner final : public VideoTransOwner {
 public:
  // Direct and multi-sends go into the same list, so tests can only count URIs, not tell the two
  // kinds apart.
  void SendToPeer(uint32_t, uint32_t uri, const sox::Marshallable&) override { peer.push_back(uri); }
  void MultiSendToPeer(uint32_t, uint32_t uri, const sox::Marshallable&) override { peer.push_back(uri); }
  // Keeps the marshalled body as well as the URI so a test can compare the request byte for byte.
  void RequestFromImlbs(uint32_t uri, const sox::Marshallable& m) override {
    imlbs.push_back(uri);
    imlbsBodies.push_back(sox::PacketToString(m));
  }
  // Every server message in these tests is taken to be a VideoActionShot, so only its name and
  // flags are kept.
  bool SendToServer(uint32_t, const sox::Marshallable& m) override {
    shots.push_back(static_cast<const VideoActionShot&>(m).name);
    shotFlags.push_back(static_cast<const VideoActionShot&>(m).flags);
    return true;
  }
  // Only the uid is filled; the three strings stay as the caller passed them.
  void GetLoginInfo(uint32_t& uid, std::string&, std::string&, std::string&) override { uid = 1; }
  uint32_t GetISP() override { return 1; }
  void NotifyUIAction(const std::string&, uint32_t code) override { actions.push_back(code); }
  void DeliverFrame(const std::string& frame, uint8_t, uint32_t) override { frames.push_back(frame); }
  void OnTransmitStatus(const VideoParam&, uint32_t state, uint32_t) override { states.push_back(state); }

  std::vector<uint32_t> peer, imlbs, actions, states, shotFlags;
  std::vector<std::string> shots, frames, imlbsBodies;
};

// A punch component that never answers.
class SilentPunch final : public punchkit::IPunchComponent {
 public:
  // No method calls back into the transport, so punches started through it never end unless a test
  // calls On_PunchResult itself.
  void Release() override {}
  void Start() override {}
  void StartPunch(uint32_t, uint32_t, const std::string&) override { ++starts; }
  void StopPunch(uint32_t) override {}
  void RegisterSession(const std::string&, punchkit::IPunchSink*) override {}
  void SetPunchHost(punchkit::IPunchHost*) override {}
  void DeliverPunchMessage(const std::string&, const punchkit::PunchMessage&) override {}
  // Always hands back null, as if the component had no connection for the peer.
  void DetachConnection(uint32_t, punchkit::IPunchConnection*& out) override { out = nullptr; }
  void DetachConnectionByInfo(const std::string&, punchkit::IPunchConnection*& out) override { out = nullptr; }
  int starts = 0;
};

class VideoTransTest : public ::testing::Test {
 protected:
  // Timers fire only when a test advances the clock; the destructor returns to the real clock so
  // later fixtures are unaffected.
  VideoTransTest() { hostloop::UseManualClock(); }
  ~VideoTransTest() override { hostloop::UseRealClock(); }

  static VideoParam Param(bool requester) {
    VideoParam p;
    p.guid = "00000000-0000-0000-0000000000000001";
    p.myUid = 1;
    p.peerUid = 2;
    p.requester = requester;
    return p;
  }
  // Steps in 500 ms, draining every ready message after each step, so a length that is not a
  // multiple of 500 rounds up: Run(2000) is four steps, Run(1) is one.
  static void Run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 500) {
      hostloop::Advance(500);
      while (hostloop::Dispatch() > 0) {
      }
    }
  }
  static size_t Count(const std::vector<uint32_t>& v, uint32_t x) { return std::count(v.begin(), v.end(), x); }
  // A frame message as it comes off the call's connection.
  static std::string Raw(const TransmitVideoFrameData& m) {
    sox::PackBuffer buf;
    sox::Pack pk(buf, 10);
    m.marshal(pk);
    std::string bytes(10, '\0');
    const uint32_t len = static_cast<uint32_t>(10 + pk.size());
    const uint32_t uri = TransmitVideoFrameData::kUri;
    memcpy(&bytes[0], &len, 4);
    memcpy(&bytes[4], &uri, 4);
    bytes[8] = static_cast<char>(200);
    bytes.append(pk.data(), pk.size());
    return bytes;
  }

  FakeOwner owner;
};

TEST_F(VideoTransTest, WithoutAPunchComponentTheRequesterAsksImlbsAtOnce) {
  ImP2PVideoTrans t(&owner, Param(true));
  t.StartConnect();
  ASSERT_EQ(owner.imlbs.size(), 1u);
  EXPECT_EQ(owner.imlbs[0], GetP2PLinkd::kUri);
  // The call's GUID as transfer id, then 0, the linkd to avoid (none yet),
  // pconn 0, peer uid 0, chan 0xFFFF and sender 0.
  const std::string guid = Param(true).guid;
  const std::string expected = std::string{static_cast<char>(guid.size()), 0} + guid + std::string(8, '\0') +
                               std::string(5, '\0') + "\xFF\xFF" + std::string(1, '\0');
  EXPECT_EQ(owner.imlbsBodies[0], expected);
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerImlbs));
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
  // Two seconds on the manual clock are enough for the imlbs timer to send the request a second
  // time.
  Run(2000);
  EXPECT_EQ(owner.imlbs.size(), 2u);  // timer 9 repeats the request
}

TEST_F(VideoTransTest, FiveFailedLinkdAttemptsEndInNetworkError) {
  ImP2PVideoTrans t(&owner, Param(true));
  t.StartConnect();
  // 210 seconds of manual clock, long enough for every linkd switch to time out.
  Run(30000 * 7);
  EXPECT_EQ(Count(owner.states, 4), 1u);
  EXPECT_EQ(t.State(), 4u);
  EXPECT_EQ(t.LinkdAttempts(), 5u);
  // The count of switches is one more than kMaxLinkdAttempts; the transport reports state 4 once
  // and removes its setup timer.
  EXPECT_EQ(std::count(owner.shots.begin(), owner.shots.end(), "vswitchlinkd"), 5);
  EXPECT_FALSE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
}

TEST_F(VideoTransTest, APunchThatNeverAnswersFallsToTheLinkd) {
  SilentPunch punch;
  ImP2PVideoTrans t(&owner, Param(true));
  t.SetPunch(&punch);
  t.StartConnect();
  EXPECT_EQ(punch.starts, 1);
  EXPECT_TRUE(owner.imlbs.empty());
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
  // The first setup time-out falls within 30 s, then the transport asks imlbs and re-arms the
  // setup timer for the linkd attempt.
  Run(30000);
  EXPECT_EQ(owner.imlbs.size(), 1u);
  EXPECT_EQ(t.LinkdAttempts(), 1u);
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
}

TEST_F(VideoTransTest, AFailedPunchGoesToTheLinkd) {
  SilentPunch punch;
  ImP2PVideoTrans t(&owner, Param(true));
  t.SetPunch(&punch);
  t.StartConnect();
  // A result for another peer is ignored and must not start the fallback.
  punchkit::PunchResult wrongPeer{0, 9, ""};
  EXPECT_FALSE(t.On_PunchResult(wrongPeer));
  EXPECT_TRUE(owner.imlbs.empty());
  punchkit::PunchResult failed{0, 2, ""};
  EXPECT_FALSE(t.On_PunchResult(failed));
  EXPECT_EQ(owner.imlbs.size(), 1u);
  EXPECT_EQ(owner.shots.back(), "vpunchfailure");
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
}

TEST_F(VideoTransTest, TheCalleeGivesUpAtTheFourthTimeOut) {
  // A callee does not ask imlbs on its own, so nothing answers and each time-out only adds to the
  // count.
  ImP2PVideoTrans t(&owner, Param(false));
  t.StartConnect();
  Run(30000);
  EXPECT_EQ(t.TimeoutCount(), 1u);
  EXPECT_EQ(Count(owner.states, 4), 0u);
  // Later time-outs come from the keep-alive check (20 s without a keep-alive).
  Run(3 * 22000);
  // Four time-outs exceed kCalleeTimeoutMax of 3, and only then is state 4 reported.
  EXPECT_EQ(t.TimeoutCount(), 4u);
  EXPECT_EQ(Count(owner.states, 4), 1u);
  EXPECT_EQ(t.State(), 4u);
}

TEST_F(VideoTransTest, WholeFramesAreCheckedAndTheFirstErrorsReported) {
  ImP2PVideoTrans t(&owner, Param(false));
  TransmitVideoFrameData m;
  m.data = "frame";
  // Flipping the low bit makes the checksum wrong while keeping the frame whole.
  m.checksum = FrameChecksum(m.data) ^ 1;
  const std::string bytes = Raw(m);
  for (int i = 0; i < 4; ++i) t.onRawData(bytes.data(), bytes.size(), nullptr);
  EXPECT_TRUE(owner.frames.empty());
  // All four frames count as checksum errors, but only the first three are reported to the server.
  EXPECT_EQ(std::count(owner.shots.begin(), owner.shots.end(), "vframefnverrorM"), 3);
  EXPECT_EQ(t.Frames().ChecksumErrors(), 4u);
}

TEST_F(VideoTransTest, APartialFrameWaitsFifteenThousandSecondsForItsLastPiece) {
  struct Case {
    const char* name;
    uint64_t waitMs;  // between the first piece and the last, with a sweep at the end
    bool delivered;
  };
  const Case cases[] = {
      {"6 s", 6000, true},
      {"an hour", 3600 * 1000, true},
      {"just under 15000 s", 14999 * 1000, true},
      {"15000 s", 15000 * 1000, false},
  };
  // A new key and a new byte pattern per case keep the cases' frames apart.
  uint32_t key = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh transport per case, while the shared owner's frame list is cleared by hand.
    ImP2PVideoTrans t(&owner, Param(false));
    owner.frames.clear();
    std::string frame(1500, '\0');
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 3 + key);
    const auto pieces = SplitVideoFrame(frame, 1, FrameChecksum(frame), key++);
    // 1500 bytes make exactly two pieces, so the frame waits for one more piece.
    ASSERT_EQ(pieces.size(), 2u);
    std::string first = Raw(pieces[0]);
    t.onRawData(first.data(), first.size(), nullptr);
    // The clock moves without dispatching, so no sweep timer fires; the sweep is called once,
    // directly, at the chosen moment.
    hostloop::Advance(c.waitMs);
    t.OnTimer(ImP2PVideoTrans::kTimerSweep);
    // Below 15000 s the partial frame survives the sweep; at exactly 15000 s it is dropped, and
    // the late last piece then delivers nothing.
    EXPECT_EQ(t.Frames().PartialFrames(), c.delivered ? 1u : 0u);
    std::string last = Raw(pieces[1]);
    t.onRawData(last.data(), last.size(), nullptr);
    ASSERT_EQ(owner.frames.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_TRUE(owner.frames[0] == frame);
    }
  }
}

TEST_F(VideoTransTest, LinkReportsComeOnlyFromTheCallsOwnConnection) {
  ImP2PVideoTrans t(&owner, Param(false));
  StrandConnFeedback ttlWarn;
  ttlWarn.code = 42;
  StrandConnFeedback bandwidth;
  bandwidth.code = 43;
  // The upper 32 bits hold 20 and the lower 32 bits hold 300.
  bandwidth.value = (uint64_t{20} << 32) | 300;
  // Sent by the peer, on the path its data takes to the call: no effect.
  for (const StrandConnFeedback* f : {&ttlWarn, &bandwidth}) {
    const std::string body = p2ptest::ForgedFeedbackBody(*f);
    std::string bytes(10, '\0');
    const uint32_t len = static_cast<uint32_t>(10 + body.size());
    const uint32_t uri = kStrandConnFeedbackUri;
    memcpy(&bytes[0], &len, 4);
    memcpy(&bytes[4], &uri, 4);
    bytes[8] = static_cast<char>(200);
    // Feedback that comes in as raw data on the call's path is ignored, so no status reaches the
    // owner.
    t.onRawData((bytes + body).data(), bytes.size() + body.size(), nullptr);
  }
  EXPECT_TRUE(owner.states.empty());
  // Handed over by a connection of the call: reported.
  auto* conn = new UDTConnection(P2PConnection::kNoChannel);
  StrandEventSink& sink = t;
  // Through the sink each report reaches the owner in the order given: the bandwidth report gives
  // 11, then the TTL warning gives 10.
  sink.OnFeedbackRecord(bandwidth, *conn);
  sink.OnFeedbackRecord(ttlWarn, *conn);
  EXPECT_EQ(owner.states, (std::vector<uint32_t>{11, 10}));
  // The connection is heap-allocated and ended with Close, and the following dispatch runs what is
  // then pending on the host loop.
  conn->Close();
  hostloop::Dispatch();
}

// The buddy list as the transport sees it.
class FakePresence final : public PeerPresence {
 public:
  // A uid with no entry is added as 0 by the map's operator[].
  uint32_t GetBuddyStatus(uint32_t uid) override { return status[uid]; }
  void addWatcher(TreeDataWatcher* w) override { watchers.push_back(w); }
  void removeWatcher(TreeDataWatcher* w) override { watchers.erase(std::remove(watchers.begin(), watchers.end(), w), watchers.end()); }
  std::map<uint32_t, uint32_t> status;
  std::vector<TreeDataWatcher*> watchers;
};

TEST_F(VideoTransTest, ThePeerGoingOfflineIsFlaggedInLaterShots) {
  FakePresence presence;
  {
    ImP2PVideoTrans t(&owner, Param(true));
    // Registering adds the transport as a watcher at once; leaving the scope must remove it.
    t.SetPresence(&presence);
    ASSERT_EQ(presence.watchers.size(), 1u);
    presence.status[2] = PeerPresence::kOnline;
    presence.status[3] = PeerPresence::kOffline;
    struct Case {
      const char16_t* key;
      int kind;
    };
    // Still online, another user, another change kind, a key naming no user.
    for (const Case& c : {Case{u"2", 3}, Case{u"3", 3}, Case{u"2", 1}, Case{u"x2", 3}, Case{u"0", 3}}) {
      presence.watchers[0]->onNodeChanged(c.key, u"", c.kind);
      EXPECT_FALSE(t.PeerOffline()) << static_cast<char>(c.key[0]) << " " << c.kind;
    }
    t.HandleVideoActionShot(7, "vconntimeout");
    presence.status[2] = PeerPresence::kOffline;
    // With the peer now offline, a kind-1 change still has no effect; only kind 3 makes the
    // transport look at the peer's status.
    presence.watchers[0]->onNodeChanged(u"2", u"", 1);
    EXPECT_FALSE(t.PeerOffline());
    presence.watchers[0]->onNodeChanged(u"2", u"", 3);
    EXPECT_TRUE(t.PeerOffline());
    t.HandleVideoActionShot(7, "vconntimeout");
    ASSERT_EQ(owner.shotFlags.size(), 2u);
    EXPECT_EQ(owner.shotFlags[0], 1u);      // requester only
    EXPECT_EQ(owner.shotFlags[1], 1u | 8u);  // and the peer offline
  }
  // The transport's destructor has removed itself from the watcher list.
  EXPECT_TRUE(presence.watchers.empty());
}

// A connection that only records what it is asked.
class RecordingConn final : public punchkit::IPunchConnection {
 public:
  // Destroy goes through Release, so either path sets released.
  void Destroy() override { Release(); }
  void Release() override { released = true; }
  bool IsLan() override { return false; }
  void StartClient() override { ++clientStarts; }
  void Reserved4() override {}
  void SendNow(const std::string&) override { ++sent; }
  void Reserved6() override {}
  void Send(const std::string&, uint32_t, uint32_t) override { ++sent; }
  void Commit(const std::string&) override {}
  void SetHandler(punchkit::IPunchDataHandler*) override {}
  void FlushSendQueue() override {}
  int ConnId() override { return 7; }
  bool released = false;
  int clientStarts = 0;
  int sent = 0;
};

TEST_F(VideoTransTest, PunchCallbacksFromAnotherThreadRunOnTheHostThread) {
  SilentPunch punch;
  RecordingConn conn;
  ImP2PVideoTrans callee(&owner, Param(false));
  callee.SetPunch(&punch);
  bool taken = false;
  // The handover is accepted on the spot but queued, and nothing touches the connection on that
  // thread.
  std::thread([&] { taken = callee.On_DetachConnection(1, 2, &conn); }).join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(conn.clientStarts, 0);  // nothing ran on the other thread
  // Draining the host loop adopts the connection: the client starts, data is sent, and the method
  // is kWan because IsLan is false.
  while (hostloop::Dispatch() > 0) {
  }
  EXPECT_EQ(conn.clientStarts, 1);  // adopted here: the UDT client started
  EXPECT_GT(conn.sent, 0);
  EXPECT_EQ(callee.TransmitMethod(), static_cast<uint32_t>(ImP2PVideoTrans::kWan));

  ImP2PVideoTrans requester(&owner, Param(true));
  requester.SetPunch(&punch);
  requester.StartConnect();
  // The failure is queued in the same way, so imlbs is asked only once the host loop runs.
  std::thread([&] { requester.On_PunchResult(punchkit::PunchResult{0, 2, "x"}); }).join();
  EXPECT_TRUE(owner.imlbs.empty());
  while (hostloop::Dispatch() > 0) {
  }
  EXPECT_EQ(owner.imlbs.size(), 1u);
  EXPECT_EQ(owner.shots.back(), "vpunchfailure");
}

TEST_F(VideoTransTest, AConnectionHandedOverToACallThatEndsFirstIsReleased) {
  RecordingConn conn;
  {
    ImP2PVideoTrans callee(&owner, Param(false));
    // The handover is queued, but the transport is destroyed before any dispatch.
    std::thread([&] { callee.On_DetachConnection(1, 2, &conn); }).join();
  }
  // The destructor releases a connection still waiting in the queue, and never starts it.
  EXPECT_TRUE(conn.released);
  EXPECT_EQ(conn.clientStarts, 0);
  // Draining afterwards must not reach the destroyed transport.
  while (hostloop::Dispatch() > 0) {
  }
}

}  // namespace
}  // namespace protocol::p2p

#ifdef PUNCHKIT_DIR
#include <chrono>
#include <functional>
#include <mutex>

#include "engine/packet.h"
#include "p2p/common/punch_lib_loader.h"

namespace protocol::p2p {
namespace {

// Relays what one component sends to the other, as the server would. The
// components send from their own thread; the test pumps on the host thread.
class RelayHost final : public punchkit::IPunchHost {
 public:
  using Wire = std::vector<std::pair<punchkit::IPunchComponent**, std::string>>;
  // The peer is held as a pointer to a pointer because the components are created in the fixture's
  // constructor body, after the hosts.
  RelayHost(uint32_t uid, Wire& wire, std::mutex& mutex, punchkit::IPunchComponent** peer)
      : uid_(uid), wire_(wire), mutex_(mutex), peer_(peer) {}
  void SendToPeer(uint32_t, uint32_t uri, const std::string& body) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only video envelopes are relayed; every other URI is dropped.
    if (uri == VideoTransmitMessage::kUri) wire_.emplace_back(peer_, body);
  }
  void GetServerAddresses(std::vector<std::string>&, std::vector<uint16_t>&) override {}
  uint32_t GetMyUid() override { return uid_; }
  void SendToServer(uint32_t, const std::string&) override {}

 private:
  uint32_t uid_;
  Wire& wire_;
  std::mutex& mutex_;
  punchkit::IPunchComponent** peer_;
};

class ShippedLibraryTest : public VideoTransTest {
 protected:
  // The base constructor turned on the manual clock, so it is switched back here.
  ShippedLibraryTest() {
    // Real time: the library's punch runs on the network, not on the host loop's clock.
    hostloop::UseRealClock();
    EXPECT_EQ(loader.CreateInstance(punchkit::kComponentId, &alice), punchkit::kOk);
    EXPECT_EQ(loader.CreateInstance(punchkit::kComponentId, &bob), punchkit::kOk);
    alice->SetPunchHost(&aliceHost);
    bob->SetPunchHost(&bobHost);
  }
  ~ShippedLibraryTest() override {
    alice->Release();
    bob->Release();
  }
  // Carries the envelopes and runs the host loop until `done`.
  bool Pump(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until) {
      RelayHost::Wire due;
      {
        std::lock_guard<std::mutex> hold(wireMutex);
        // The queue is swapped out under the lock and delivered without it, so a component that
        // sends while handling a delivery does not wait on the held mutex.
        due.swap(wire);
      }
      for (auto& [to, bytes] : due) {
        VideoTransmitMessage envelope;
        sox::StringToPacket(bytes, envelope);
        (*to)->DeliverPunchMessage(envelope.guid, punchkit::PunchMessage{nullptr, envelope.uri, envelope.body});
      }
      // Runs the host loop briefly so queued callbacks and timers run between rounds of delivery.
      hostloop::RunUntil([] { return false; }, 2);
    }
    return done();
  }

  PunchLibLoader loader{std::filesystem::path(PUNCHKIT_DIR)};
  punchkit::IPunchComponent* alice = nullptr;
  punchkit::IPunchComponent* bob = nullptr;
  RelayHost::Wire wire;
  std::mutex wireMutex;
  RelayHost aliceHost{1, wire, wireMutex, &bob};
  RelayHost bobHost{2, wire, wireMutex, &alice};
  FakeOwner bobOwner;
};

// Only the caller's transport exists, so Bob's component has no session for the call.
TEST_F(ShippedLibraryTest, APeerWithoutTheCallSendsTheCallerToTheLinkdAtOnce) {
  ImP2PVideoTrans t(&owner, Param(true));
  t.SetPunch(alice);
  t.StartConnect();
  EXPECT_TRUE(owner.imlbs.empty());
  // Bob's component has no such call: it refuses, and the caller falls over.
  ASSERT_TRUE(Pump([&] { return !owner.imlbs.empty(); }));
  EXPECT_EQ(owner.shots.back(), "vpunchfailure");
  EXPECT_EQ(owner.imlbs[0], GetP2PLinkd::kUri);
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
}

TEST_F(ShippedLibraryTest, APunchedConnectionCarriesTheCall) {
  ImP2PVideoTrans caller(&owner, Param(true));
  VideoParam calleeParam = Param(false);
  calleeParam.myUid = 2;
  calleeParam.peerUid = 1;
  ImP2PVideoTrans callee(&bobOwner, calleeParam);
  caller.SetPunch(alice);
  callee.SetPunch(bob);
  // The callee starts first so its component knows the call when the caller's punch arrives.
  callee.StartConnect();
  caller.StartConnect();
  ASSERT_TRUE(Pump([&] { return Count(owner.actions, 3) == 1 && Count(bobOwner.actions, 3) == 1; }));
  EXPECT_EQ(caller.State(), 1u);
  EXPECT_EQ(callee.State(), 1u);
  // Two addresses of this machine: a LAN pair.
  EXPECT_EQ(caller.TransmitMethod(), static_cast<uint32_t>(ImP2PVideoTrans::kLan));
  EXPECT_EQ(callee.TransmitMethod(), static_cast<uint32_t>(ImP2PVideoTrans::kLan));
  EXPECT_EQ(Count(owner.states, 12), 1u);  // punch ready
  EXPECT_EQ(Count(bobOwner.states, 12), 1u);
  EXPECT_TRUE(owner.imlbs.empty());
  EXPECT_TRUE(bobOwner.imlbs.empty());

  std::vector<std::string> frames;
  // The sizes range from less than one piece up to many pieces; the partial-frame test shows 1500
  // bytes already make two.
  for (size_t size : {700u, 1024u, 1025u, 2048u, 100000u}) {
    std::string frame(size, '\0');
    // Mixing the size into each byte keeps each frame's contents distinct.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7 + size);
    frames.push_back(frame);
    caller.SendVideoFrame(frame, 1, 0);
  }
  ASSERT_TRUE(Pump([&] { return bobOwner.frames.size() == frames.size(); }));
  // The frames arrive whole, in the order they were sent, and each passes its checksum.
  EXPECT_EQ(bobOwner.frames, frames);
  EXPECT_EQ(callee.Frames().ChecksumErrors(), 0u);
}

}  // namespace
}  // namespace protocol::p2p
#endif
