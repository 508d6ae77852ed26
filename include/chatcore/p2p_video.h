#pragma once
// Host interface of the one-to-one video-call service (the module object's
// getP2PVideo) and the observer the host implements for it.
//
// A call is named by its GUID (35 upper-case hexadecimal characters). The
// requester calls VideoRequest; the callee hears OnVideoRequest and answers
// with AcceptVideoTransmit or RefuseVideoTransmit. Both sides then follow
// OnVideoAction (0 accept, 1 refuse, 2 accepted, 3 camera start = the video
// connection is ready, 4 camera stop = it was lost) and OnVideoState until
// the host ends the call with RemoveTransmit. Frames go out with
// QueueVideoFrame, which any thread may call, and come in through
// OnVideoFrame. Everything else: host thread only.

#include <cstdint>
#include <string>

namespace protocol {

// One call, from this side's point of view.
struct VideoParam {
  std::string guid;
  uint32_t myUid = 0;
  uint32_t peerUid = 0;
  bool myCamera = false;
  bool peerCamera = false;
  bool requester = false;
  uint32_t myResolution[2] = {0, 0};
  uint32_t peerResolution[2] = {0, 0};
  uint32_t ttl = 0xFFFFFFFF;
  // Set only while a bandwidth report (state 11) is delivered.
  uint32_t bandwidth = 0;  // KB/s
  uint32_t rtt = 0;        // ms
};

// Camera actions of TransmitCameraStat and OnCameraState.
enum VideoCameraAction : uint32_t {
  kCameraIn = 0,
  kCameraOut = 1,
  kResolutionUpdate = 2,
  kResolutionPeerUp = 3,
  kResolutionPeerDown = 4,
  kTtlUpdate = 5,
};

class VideoWatcher {
 public:
  virtual ~VideoWatcher() = default;
  virtual void OnVideoAction(const VideoParam& param, const uint32_t& code) = 0;
  // States: 0 Waiting, 1 Ready, 2 Finish, 4 Network Error, 6 Cancel,
  // 10 ttl warn, 11 bandwidth, 12 punch ready, 13 server ready.
  virtual void OnVideoState(const VideoParam& param, const uint32_t& state, const uint32_t& detail) = 0;
  virtual void OnCameraState(const VideoParam& param, const uint32_t& action) = 0;
  virtual void OnVideoRequest(const VideoParam& param) = 0;
  virtual void OnVideoFrame(uint32_t peerUid, const std::string& frame) = 0;
};

class IP2PVideoHost {
 public:
  virtual ~IP2PVideoHost() = default;
  virtual void addWatcher(VideoWatcher* watcher) = 0;
  virtual void removeWatcher(VideoWatcher* watcher) = 0;
  virtual std::string Reserved3(uint32_t value) = 0;  // returns ""
  // Starts a call to param.peerUid; returns its GUID.
  virtual std::string VideoRequest(const VideoParam& param) = 0;
  virtual void CancelVideoTransmit(const std::string& guid, uint8_t byUser, const uint32_t& reason) = 0;
  virtual void RefuseVideoTransmit(const std::string& guid) = 0;
  virtual bool Reserved7(uint32_t value) = 0;  // returns false
  virtual bool AcceptVideoTransmit(const VideoParam& param) = 0;
  virtual bool TransmitCameraStat(const VideoParam& param, const uint32_t& action) = 0;
  virtual void CustomAcceptParam(uint32_t param) = 0;
  virtual uintptr_t GetWindow() = 0;
  virtual void SetHostValue(uint32_t value) = 0;
  // New outgoing calls no longer try hole punching.
  virtual void DisallowPunch() = 0;
  virtual bool IsBusy() = 0;
  // Any thread. The frame is copied and sent later on the host thread.
  virtual void QueueVideoFrame(const std::string& frame, uint32_t type, uint32_t sendValue) = 0;
  virtual void RemoveTransmit(const std::string& guid, uint32_t state, uint32_t unused) = 0;
  virtual void FlushTransmitSendQueue() = 0;
};

}  // namespace protocol
