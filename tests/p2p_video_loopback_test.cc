// Video calls between two users of one IM link server: the calls are
// negotiated through the server, the connection goes through the p2plinkd
// relay imlbs names (no punch component on this platform), and frames of
// every size arrive identical.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "p2p/video/video_frame.h"
#include "testserver/p2p_relay.h"
#include "tests/support/p2p_pair_rig.h"
#include "tests/support/strand_settle.h"
#include "tests/support/video_pair.h"

namespace {

using p2ptest::P2PPairRig;
using p2ptest::VideoSide;
using protocol::VideoParam;
using namespace protocol::p2p;
using strandtest::UntilWithClock;

constexpr uint32_t kA = 100301;
constexpr uint32_t kB = 100302;

std::string Frame(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class VideoCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock();
    rig = std::make_unique<P2PPairRig>(kA, kB);
    linkd = std::make_unique<testserver::P2PRelay>(testserver::P2PRelay::Kind::kLinkd);
    linkd->setSameSid(true);
    testserver::ServeLinkdLists(rig->front.script(), *linkd);
    va = std::make_unique<VideoSide>(*rig->a);
    vb = std::make_unique<VideoSide>(*rig->b);
    ASSERT_TRUE(rig->logInBoth());
    ASSERT_TRUE(UntilWithClock([&] { return va->video.OwnUid() == kA && vb->video.OwnUid() == kB; }));
  }
  void TearDown() override {
    va.reset();
    vb.reset();
    linkd->stop();
    rig.reset();
    linkd.reset();
    hostloop::UseRealClock();
  }

  // A calls B and waits until B hears of it.
  std::string Call() {
    VideoParam p;
    p.peerUid = kB;
    p.myCamera = true;
    p.myResolution[0] = 640;
    p.myResolution[1] = 480;
    const std::string guid = va->video.VideoRequest(p);
    EXPECT_TRUE(UntilWithClock([&] { return !vb->log.of("request").empty(); }));
    return guid;
  }
  // A calls, B accepts, both see the video connection ready.
  std::string Connected() {
    const std::string guid = Call();
    VideoParam accept = vb->log.of("request").back().param;
    EXPECT_EQ(accept.guid, guid);
    EXPECT_EQ(accept.peerUid, kA);
    EXPECT_TRUE(accept.peerCamera);
    EXPECT_EQ(accept.peerResolution[0], 640u);
    EXPECT_TRUE(vb->video.AcceptVideoTransmit(accept));
    EXPECT_TRUE(UntilWithClock([&] { return va->log.has("action", 3) && vb->log.has("action", 3); }));
    return guid;
  }

  std::unique_ptr<P2PPairRig> rig;
  std::unique_ptr<testserver::P2PRelay> linkd;
  std::unique_ptr<VideoSide> va;
  std::unique_ptr<VideoSide> vb;
};

TEST_F(VideoCallTest, AcceptedCallMovesFramesOfEverySizeThroughTheLinkd) {
  const std::string guid = Connected();
  EXPECT_TRUE(va->log.has("action", 0));  // B's answer
  EXPECT_TRUE(va->log.has("action", 2));
  EXPECT_TRUE(vb->log.has("action", 2));
  EXPECT_TRUE(va->log.has("state", 1));
  EXPECT_TRUE(vb->log.has("state", 1));
  EXPECT_EQ(va->video.FindTrans(guid)->TransmitMethod(), ImP2PVideoTrans::kLinkd);
  EXPECT_GE(linkd->udpLogins(), 2u);

  const size_t sizes[] = {1024, 1025, 2048, 100000};
  std::vector<std::string> sent;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    sent.push_back(Frame(sizes[i], static_cast<uint32_t>(i)));
    va->video.QueueVideoFrame(sent.back(), 1, 0);
  }
  ASSERT_TRUE(UntilWithClock([&] { return vb->log.frames.size() >= sent.size(); }));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(vb->log.frames[i].first, kA);
    EXPECT_EQ(vb->log.frames[i].second, sent[i]) << sizes[i];
  }
  // And the other way.
  const std::string back = Frame(5000, 99);
  vb->video.QueueVideoFrame(back, 1, 0);
  ASSERT_TRUE(UntilWithClock([&] { return !va->log.frames.empty(); }));
  EXPECT_EQ(va->log.frames[0].second, back);
}

// The relay connection's reliable layer measures the link while frames flow;
// its reports reach the host as state 11 with the bandwidth and round trip.
TEST_F(VideoCallTest, TheLinkReportsItsBandwidthToTheHost) {
  Connected();
  auto reported = [&] {
    for (const auto& e : va->log.of("state")) {
      if (e.value == 11 && e.detail == 2 && e.param.bandwidth > 0) return true;
    }
    return false;
  };
  const std::string frame = Frame(20000, 7);
  // The link is measured on the network thread's own clock: frames go on for
  // a few real seconds.
  for (int i = 0; i < 400 && !reported(); ++i) {
    va->video.QueueVideoFrame(frame, 1, 0);  // I frames go reliably
    hostloop::RunUntil(reported, 50);
    strandtest::AdvanceSettled(50);
  }
  EXPECT_TRUE(reported());
  // The values are handed over with that report only.
  EXPECT_EQ(va->video.FindTrans(va->log.of("state").back().param.guid)->Param().bandwidth, 0u);
}

TEST_F(VideoCallTest, RefusalCancelAndCameraChangesReachTheOtherSide) {
  const std::string refused = Call();
  vb->video.RefuseVideoTransmit(refused);
  ASSERT_TRUE(UntilWithClock([&] { return va->log.has("action", 1); }));
  EXPECT_EQ(va->video.FindTrans(refused), nullptr);
  EXPECT_FALSE(va->video.IsBusy());

  vb->log.events.clear();
  const std::string guid = Connected();
  VideoParam cam = va->video.FindTrans(guid)->Param();
  cam.myResolution[0] = 1280;
  cam.myResolution[1] = 720;
  EXPECT_TRUE(va->video.TransmitCameraStat(cam, protocol::kResolutionUpdate));
  EXPECT_FALSE(va->video.TransmitCameraStat(cam, 6));
  ASSERT_TRUE(UntilWithClock([&] { return vb->log.has("camera", protocol::kResolutionUpdate); }));
  EXPECT_EQ(vb->video.FindTrans(guid)->Param().peerResolution[0], 1280u);

  va->video.CancelVideoTransmit(guid, 1, 7);
  ASSERT_TRUE(UntilWithClock([&] { return vb->log.has("state", 6); }));
  EXPECT_EQ(vb->log.of("state").back().detail, 7u);
  EXPECT_EQ(va->video.FindTrans(guid), nullptr);
}

TEST_F(VideoCallTest, FramesQueuedFromAnotherThreadGoOneAMessage) {
  const std::string guid = Connected();
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) sent.push_back(Frame(300 + i * 97, 1000 + i));
  std::thread capture([&] {
    for (const std::string& f : sent) va->video.QueueVideoFrame(f, 1, 0);
  });
  capture.join();
  ASSERT_TRUE(UntilWithClock([&] { return vb->log.frames.size() >= sent.size(); }));
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(vb->log.frames[i].second, sent[i]);
  EXPECT_EQ(va->video.QueuedFrames(), 0u);
}

// A camera faster than the host thread: the queue keeps the newest frames
// and counts the oldest it drops; what is kept still goes, in order.
TEST_F(VideoCallTest, AFullFrameQueueDropsTheOldestWholeFrames) {
  Connected();
  const size_t extra = 50;
  std::vector<std::string> sent;
  for (size_t i = 0; i < ImP2PVideoImp::kMaxQueuedFrames + extra; ++i) sent.push_back(Frame(200 + i, 2000 + i));
  std::thread capture([&] {
    for (const std::string& f : sent) va->video.QueueVideoFrame(f, 1, 0);
  });
  capture.join();
  EXPECT_EQ(va->video.QueuedFrames(), ImP2PVideoImp::kMaxQueuedFrames);
  EXPECT_EQ(va->video.DroppedFrames(), extra);
  ASSERT_TRUE(UntilWithClock([&] { return vb->log.frames.size() >= ImP2PVideoImp::kMaxQueuedFrames; }));
  for (size_t i = 0; i < ImP2PVideoImp::kMaxQueuedFrames; ++i) EXPECT_EQ(vb->log.frames[i].second, sent[extra + i]);

  // The byte bound: large frames make room sooner (counted before the host
  // thread takes any).
  const size_t big = 3u << 20;
  const size_t fit = ImP2PVideoImp::kMaxQueuedFrameBytes / big;
  for (size_t i = 0; i < fit + 3; ++i) vb->video.QueueVideoFrame(std::string(big, 'x'), 0, 0);
  EXPECT_EQ(vb->video.QueuedFrames(), fit);
  EXPECT_EQ(vb->video.DroppedFrames(), 3u);
}

TEST_F(VideoCallTest, KeepAliveLossGivesWaitingAndCameraStop) {
  const std::string guid = Connected();
  linkd->stop();  // the relay goes away: nothing reaches either side
  ASSERT_TRUE(UntilWithClock([&] { return vb->log.has("action", 4) && va->log.has("action", 4); }));
  EXPECT_TRUE(vb->log.has("state", 0));
}

}  // namespace

namespace {

TEST_F(VideoCallTest, ARequestClaimingAnotherSenderIsDropped) {
  VideoTransmitRequest forged;
  forged.param.guid = "FORGED-0000";
  forged.param.myUid = 999;  // not the user the server names
  forged.param.peerUid = kA;
  vb->video.SendToPeer(kA, VideoTransmitRequest::kUri, forged);
  VideoParam p;
  p.peerUid = kA;
  const std::string guid = vb->video.VideoRequest(p);
  ASSERT_TRUE(UntilWithClock([&] { return !va->log.of("request").empty(); }));
  strandtest::Settle();
  const auto requests = va->log.of("request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].param.guid, guid);
  EXPECT_EQ(requests[0].param.peerUid, kB);
  EXPECT_EQ(va->video.FindTrans("FORGED-0000"), nullptr);
}

}  // namespace
