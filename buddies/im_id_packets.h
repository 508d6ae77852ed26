#pragma once
// Answers of the IM-id services: uid -> IM id pairs. Requests are
// UidListPackets carried in a PCS_CompressPacket (inner URI 807 = (3, 39) for
// users the host asks about, 51741 = (202, 29) for buddies).

#include <cstdint>
#include <map>

#include "engine/packet.h"

namespace protocol::im {

using ImIdMap = std::map<uint32_t, uint32_t>;

// URI 1063 = (4, 39): result code, then u32 count pairs {uid, IM id}; a
// repeated uid keeps its first pair.
struct PCS_GetImIdRes : public sox::Marshallable {
  static constexpr uint32_t uri = 1063;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  ImIdMap imIds;
};

// URI 26141 = (102, 29): u32 count pairs {uid, IM id}, no result code.
struct PCS_GetBuddyImIdRes : public sox::Marshallable {
  static constexpr uint32_t uri = 26141;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  ImIdMap imIds;
};

// URI 539 = (2, 27): result code, uid, IM id.
struct PCS_RequestImidRes : public sox::Marshallable {
  static constexpr uint32_t uri = 539;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  uint32_t uid = 0;
  uint32_t imid = 0;
};

}  // namespace protocol::im
