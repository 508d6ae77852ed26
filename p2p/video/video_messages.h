/*
 * Declares the wire structs for video-call signalling and the helpers that pack and unpack
 * VideoParam. Each struct pairs a fixed kUri with marshal and unmarshal overrides defined in
 * video_messages.cc. Four of them lead with a full VideoParam; the others begin with their own
 * fields.
 */
#pragma once
// The video-call control messages (service 91, through the server's
// forward-to-peer service) and the call statistics record.

#include <cstdint>
#include <string>

#include "chatcore/p2p_video.h"
#include "engine/packet.h"

namespace protocol::p2p {

// This is the default func that this build writes into requests and responses. A received packet
// that lacks the field decodes as 3 instead.
inline constexpr uint32_t kVideoFuncThisBuild = 4;

void MarshalVideoParam(sox::Pack& pk, const VideoParam& p);
void UnmarshalVideoParam(const sox::Unpack& up, VideoParam& p);
// The sender's record seen from the receiving side.
VideoParam SwapPerspective(const VideoParam& sent, uint32_t ownUid);

struct VideoTransmitRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 51547;  // (201,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  VideoParam param;
  uint32_t func = kVideoFuncThisBuild;  // 3 when absent
};

struct VideoTransmitResponse : sox::Marshallable {
  static constexpr uint32_t kUri = 51803;  // (202,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  VideoParam param;
  uint8_t action = 0;  // 0 accept, 1 refuse
  uint32_t func = kVideoFuncThisBuild;
};

struct VideoTransmitStatusChange : sox::Marshallable {
  static constexpr uint32_t kUri = 52059;  // (203,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  VideoParam param;
  uint8_t state = 0;
  uint8_t status = 2;  // 2 when absent
};

struct VideoCameraStatusChange : sox::Marshallable {
  static constexpr uint32_t kUri = 52315;  // (204,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  VideoParam param;
  uint8_t action = 0;
};

struct TransmitPreconnect : sox::Marshallable {
  static constexpr uint32_t kUri = 52571;  // (205,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  std::string guid;
  uint32_t func = 0;
};

// This is the envelope for a signalling message sent through the server. uri names the inner
// message and body holds its serialized bytes, as SendViaEnvelope fills them.
struct VideoTransmitMessage : sox::Marshallable {
  static constexpr uint32_t kUri = 52827;  // (206,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  std::string guid;
  uint32_t uri = 0;
  std::string body;
};

// This is the call statistics record. HandleVideoActionShot fills it with an action code, the
// guid, the peer's uid in the peer's role, and a bit set of flags.
struct VideoActionShot : sox::Marshallable {
  static constexpr uint32_t kUri = 4091;  // (15,251)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  uint32_t action = 0;
  std::string guid;
  uint32_t requesterUid = 0;
  uint32_t calleeUid = 0;
  uint32_t flags = 0;
  // HandleVideoActionShot never sets elapsed, so the shots it sends carry this 0xFFFFFFFF default.
  uint32_t elapsed = 0xFFFFFFFF;
  std::string name;
};

}  // namespace protocol::p2p
