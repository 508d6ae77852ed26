#pragma once
// The voice-call signalling messages that users forward to one another
// (service 36).

#include <cstdint>
#include <string>

#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::im {

namespace voice_uri {
inline constexpr uint32_t kStartReq = 5156;         // (20, 36) UintPairStringPacket
inline constexpr uint32_t kStartRes = 5412;         // (21, 36)
inline constexpr uint32_t kExit = 5668;             // (22, 36)
inline constexpr uint32_t kStatInfo = 5924;         // (23, 36)
inline constexpr uint32_t kStartReqWithKey = 6180;  // (24, 36)
}  // namespace voice_uri

// A call request with a key: call value, caller uid, data, key.
struct TextPairPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t second = 0;
  std::string text;
  std::string key;
};

struct ImVoiceStartRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string data;
  uint8_t answer = 0;
  uint32_t uid = 0;
};

struct ImVoiceExit : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  // An older peer sends no second value: it reads as 0, as do one to three
  // bytes left over.
  void unmarshal(const sox::Unpack& up) override;

  std::string data;
  uint32_t uid = 0;
  uint32_t first = 0;
  uint32_t second = 0;
};

struct ImVoiceStatInfo : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string data;
  uint8_t flag = 0;
  uint32_t first = 0;
  uint32_t second = 0;
};

}  // namespace protocol::im
