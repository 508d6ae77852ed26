#pragma once
// The system messages servers push (service 26) and their acknowledgement.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

namespace sys_uri {
inline constexpr uint32_t kNotice = 282;       // (1, 26) SysMsgNotice
inline constexpr uint32_t kRecord = 794;       // (3, 26) SysMsgRecord
inline constexpr uint32_t kSnsInvite = 1306;   // (5, 26) UintStringPacket
inline constexpr uint32_t kV1 = 25626;         // (100, 26) UintPairStringPacket
inline constexpr uint32_t kV1Ack = 25882;      // (101, 26) Uint32PairRecord
inline constexpr uint32_t kVipLogin = 51226;   // (200, 26) UintStringPacket
}  // namespace sys_uri

struct SysMsgNotice : sox::Marshallable {
  // Types from here on are pop-up messages, which users may send.
  static constexpr uint32_t kFirstPopType = 100;
  static constexpr uint32_t kPopNotifyType = 101;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string title;
  std::string text;
  std::string third;
  uint32_t type = 0;  // a u8 on the wire
  std::string fourth;
};

struct SysMsgRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
  uint32_t seqId = 0;
  uint32_t sid = 0;
  std::string guid;
  std::string first;
  std::string second;
};

}  // namespace protocol::im
