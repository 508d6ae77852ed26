/*
 * Attaches a video-call service to an existing P2PUser: the service gets that user's login,
 * forwarder and blocked set, both the login and the P2P service are pointed at it, and its forms
 * join the user's dispatcher. VideoLog keeps every callback in the order heard. The side refers to
 * its user, so the P2PUser must outlive it.
 */
#pragma once
// A video-call service for each user of a P2PPairRig, wired as the module
// wires it, and what each host hears of its calls.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chatcore/p2p_video.h"
#include "p2p/video/p2p_video_imp.h"
#include "tests/support/p2p_pair_rig.h"

namespace p2ptest {

class VideoLog final : public protocol::VideoWatcher {
 public:
  struct Event {
    // Frames are not events; OnVideoFrame keeps them apart, by peer.
    std::string what;  // "action", "state", "camera", "request"
    protocol::VideoParam param;
    // Action code, state or camera action; zero for a request.
    uint32_t value = 0;
    // Set only by OnVideoState.
    uint32_t detail = 0;
  };
  void OnVideoAction(const protocol::VideoParam& p, const uint32_t& code) override {
    events.push_back({"action", p, code, 0});
  }
  void OnVideoState(const protocol::VideoParam& p, const uint32_t& state, const uint32_t& detail) override {
    events.push_back({"state", p, state, detail});
  }
  void OnCameraState(const protocol::VideoParam& p, const uint32_t& action) override {
    events.push_back({"camera", p, action, 0});
  }
  void OnVideoRequest(const protocol::VideoParam& p) override { events.push_back({"request", p, 0, 0}); }
  void OnVideoFrame(uint32_t peer, const std::string& frame) override { frames.emplace_back(peer, frame); }

  // Ignores detail: has("state", s) holds if any state event carried s.
  bool has(const std::string& what, uint32_t value) const {
    for (const Event& e : events) {
      if (e.what == what && e.value == value) return true;
    }
    return false;
  }
  std::vector<Event> of(const std::string& what) const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.what == what) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> events;
  std::vector<std::pair<uint32_t, std::string>> frames;
};

class VideoSide {
 public:
  explicit VideoSide(P2PUser& user) : user_(user) {
    video.SetLogin(user.login.get());
    video.SetForwarder(user.forwarder.get());
    // Reads the user's set at each call, so a test may block a peer after construction.
    video.SetBlockedCheck([&user](uint32_t who) { return user.blocked.count(who) != 0; });
    video.addWatcher(&log);
    user.login->SetP2PVideo(&video);
    user.p2p->SetP2PVideo(&video);
    user.dispatcher.addForms(protocol::p2p::ImP2PVideoImp::GetFormTable(), &video);
  }
  // Clears the pointers that the login and the P2P service hold to this side's video member, so
  // they stop reaching it once the side is destroyed.
  ~VideoSide() {
    user_.login->SetP2PVideo(nullptr);
    user_.p2p->SetP2PVideo(nullptr);
  }
  VideoSide(const VideoSide&) = delete;
  VideoSide& operator=(const VideoSide&) = delete;

  protocol::p2p::ImP2PVideoImp video;
  VideoLog log;

 private:
  P2PUser& user_;
};

}  // namespace p2ptest
