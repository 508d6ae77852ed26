#pragma once
// The small notices between two users: typing (288 out, 281 in, a u32 uid in
// a Uint32Packet), friend marks (25632, forwarded) and peer notices (4384,
// a UintStringPacket {fromUid, UTF-8 text} inside the user-list carrier 548).

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

namespace notice_uri {
inline constexpr uint32_t kInputStatus = 288;       // (1, 32)
inline constexpr uint32_t kInputStatusArrive = 281;  // (1, 25)
inline constexpr uint32_t kPeerNotice = 4384;        // (17, 32)
inline constexpr uint32_t kFriendMark = 25632;       // (100, 32)
inline constexpr uint32_t kVerifyCodeReq = 1804;     // (7, 12)
}  // namespace notice_uri

struct FriendMarkPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t fromUid = 0;
  std::string text;  // u32 length on the wire
};

}  // namespace protocol::im
