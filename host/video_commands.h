#pragma once
// The example host's video-call commands and the lines its observer prints.
//
//   video-request guid=G peer=U        a buddy calls
//   video-call guid=G                  `video` started a call
//   video-action guid=G code=C         0 accept, 1 refuse, 2 accepted, 3 camera start, 4 camera stop
//   video-state guid=G state=S detail=D
//   video-camera guid=G action=A       the peer's camera changed
//   video-frame peer=U bytes=N crc=X   a frame arrived (CRC-32 of its bytes, hexadecimal)
//   video-sent bytes=N crc=X           `vframe` queued a frame
//   video-refused guid=G               `vrefuse` refused a call
//   video-cancelled guid=G             `vcancel` ended a call from this side
//   video-removed guid=G state=S       `vremove` forgot a call
// A GUID no call of this host has, or `vframe` while no call is set up or
// running, gives an error line.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chatcore/p2p_video.h"

namespace chatcore_host {

uint32_t Crc32(const std::string& bytes);

class VideoCommands final : public protocol::VideoWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit VideoCommands(Output output) : out_(std::move(output)) {}
  VideoCommands(const VideoCommands&) = delete;
  VideoCommands& operator=(const VideoCommands&) = delete;

  void attach(protocol::IP2PVideoHost* video);
  void detach();
  void help() const;
  // False when the words are no video command.
  bool run(const std::vector<std::string>& words);

  void OnVideoAction(const protocol::VideoParam& param, const uint32_t& code) override;
  void OnVideoState(const protocol::VideoParam& param, const uint32_t& state, const uint32_t& detail) override;
  void OnCameraState(const protocol::VideoParam& param, const uint32_t& action) override;
  void OnVideoRequest(const protocol::VideoParam& param) override;
  void OnVideoFrame(uint32_t peerUid, const std::string& frame) override;

 private:
  Output out_;
  protocol::IP2PVideoHost* video_ = nullptr;
  std::vector<protocol::VideoParam> calls_;  // the last known param of each call
  uint32_t seed_ = 12345;
  protocol::VideoParam* find(const std::string& guid);
};

}  // namespace chatcore_host
