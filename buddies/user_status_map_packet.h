#pragma once
// Online states of many users at once: the answer to the presence request
// (URI 2084 = (8, 36)), also the packet of the group members' statistics.

#include <cstdint>
#include <map>

#include "engine/packet.h"

namespace protocol::im {

struct UserStatusRecord : public sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t status = 0;
  uint8_t clientType = 0;
};

// u32 count, then per entry u32 uid and the status record; a repeated uid
// keeps its first entry. No result code.
struct UserStatusMapPacket : public sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, UserStatusRecord> statuses;
};

}  // namespace protocol::im
