#include "p2p/video/video_trans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/pack_buffer.h"
#include "p2p/video/video_messages.h"
#include "platform/host_loop.h"

namespace protocol::p2p {
namespace {

// Records what a transport asks of its service.
class FakeOwner final : public VideoTransOwner {
 public:
  void SendToPeer(uint32_t, uint32_t uri, const sox::Marshallable&) override { peer.push_back(uri); }
  void MultiSendToPeer(uint32_t, uint32_t uri, const sox::Marshallable&) override { peer.push_back(uri); }
  void RequestFromImlbs(uint32_t uri, const sox::Marshallable&) override { imlbs.push_back(uri); }
  bool SendToServer(uint32_t, const sox::Marshallable& m) override {
    shots.push_back(static_cast<const VideoActionShot&>(m).name);
    return true;
  }
  void GetLoginInfo(uint32_t& uid, std::string&, std::string&, std::string&) override { uid = 1; }
  uint32_t GetISP() override { return 1; }
  void NotifyUIAction(const std::string&, uint32_t code) override { actions.push_back(code); }
  void DeliverFrame(const std::string& frame, uint8_t, uint32_t) override { frames.push_back(frame); }
  void OnTransmitStatus(const VideoParam&, uint32_t state, uint32_t) override { states.push_back(state); }

  std::vector<uint32_t> peer, imlbs, actions, states;
  std::vector<std::string> shots, frames;
};

// A punch component that never answers.
class SilentPunch final : public punchkit::IPunchComponent {
 public:
  void Release() override {}
  void Start() override {}
  void StartPunch(uint32_t, uint32_t, const std::string&) override { ++starts; }
  void StopPunch(uint32_t) override {}
  void RegisterSession(const std::string&, punchkit::IPunchSink*) override {}
  void SetPunchHost(punchkit::IPunchHost*) override {}
  void DeliverPunchMessage(const std::string&, const punchkit::PunchMessage&) override {}
  void DetachConnection(uint32_t, punchkit::IPunchConnection*& out) override { out = nullptr; }
  void DetachConnectionByInfo(const std::string&, punchkit::IPunchConnection*& out) override { out = nullptr; }
  int starts = 0;
};

class VideoTransTest : public ::testing::Test {
 protected:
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
  static void Run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 500) {
      hostloop::Advance(500);
      while (hostloop::Dispatch() > 0) {
      }
    }
  }
  static size_t Count(const std::vector<uint32_t>& v, uint32_t x) { return std::count(v.begin(), v.end(), x); }

  FakeOwner owner;
};

TEST_F(VideoTransTest, WithoutAPunchComponentTheRequesterAsksImlbsAtOnce) {
  ImP2PVideoTrans t(&owner, Param(true));
  t.StartConnect();
  ASSERT_EQ(owner.imlbs.size(), 1u);
  EXPECT_EQ(owner.imlbs[0], GetP2PLinkd::kUri);
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerImlbs));
  EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
  Run(2000);
  EXPECT_EQ(owner.imlbs.size(), 2u);  // timer 9 repeats the request
}

TEST_F(VideoTransTest, FiveFailedLinkdAttemptsEndInNetworkError) {
  ImP2PVideoTrans t(&owner, Param(true));
  t.StartConnect();
  Run(30000 * 7);
  EXPECT_EQ(Count(owner.states, 4), 1u);
  EXPECT_EQ(t.State(), 4u);
  EXPECT_EQ(t.LinkdAttempts(), 5u);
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
  ImP2PVideoTrans t(&owner, Param(false));
  t.StartConnect();
  Run(30000);
  EXPECT_EQ(t.TimeoutCount(), 1u);
  EXPECT_EQ(Count(owner.states, 4), 0u);
  // Later time-outs come from the keep-alive check (20 s without a keep-alive).
  Run(3 * 22000);
  EXPECT_EQ(t.TimeoutCount(), 4u);
  EXPECT_EQ(Count(owner.states, 4), 1u);
  EXPECT_EQ(t.State(), 4u);
}

TEST_F(VideoTransTest, WholeFramesAreCheckedAndTheFirstErrorsReported) {
  ImP2PVideoTrans t(&owner, Param(false));
  TransmitVideoFrameData m;
  m.data = "frame";
  m.checksum = FrameChecksum(m.data) ^ 1;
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
  for (int i = 0; i < 4; ++i) t.onRawData(bytes.data(), bytes.size(), nullptr);
  EXPECT_TRUE(owner.frames.empty());
  EXPECT_EQ(std::count(owner.shots.begin(), owner.shots.end(), "vframefnverrorM"), 3);
  EXPECT_EQ(t.Frames().ChecksumErrors(), 4u);
}

}  // namespace
}  // namespace protocol::p2p

#ifdef PUNCHKIT_DIR
#include <dlfcn.h>

#include "p2p/common/punch_lib_loader.h"

namespace protocol::p2p {
namespace {

TEST_F(VideoTransTest, TheShippedLibraryReportingAFailedPunchSendsTheCallToTheLinkd) {
  PunchLibLoader loader{std::filesystem::path(PUNCHKIT_DIR)};
  punchkit::IPunchComponent* punch = nullptr;
  ASSERT_EQ(loader.CreateInstance(punchkit::kComponentId, &punch), punchkit::kOk);
  void* lib = dlopen((std::filesystem::path(PUNCHKIT_DIR) / "libpunchkit.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto setMode = reinterpret_cast<void (*)(int)>(dlsym(lib, "punchkit_test_mode"));
  ASSERT_NE(setMode, nullptr);
  setMode(1);
  {
    ImP2PVideoTrans t(&owner, Param(true));
    t.SetPunch(punch);
    t.StartConnect();
    EXPECT_EQ(owner.shots.back(), "vpunchfailure");
    ASSERT_EQ(owner.imlbs.size(), 1u);
    EXPECT_TRUE(t.HasTimer(ImP2PVideoTrans::kTimerSetup));
  }
  setMode(0);
  dlclose(lib);
  punch->Release();
}

}  // namespace
}  // namespace protocol::p2p
#endif
