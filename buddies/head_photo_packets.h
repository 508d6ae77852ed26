#pragma once
// The head-photo service's answers and change notification. Requests are
// UidListPackets: URI 8995 = (35, 35) for users, 9763 = (38, 35) for groups.

#include <cstdint>
#include <vector>

#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::im {

// URI 9251 = (36, 35): result code, then {uid, photo index, custom path}
// records in arrival order.
struct PCS_GetImHeadPhotoRes : public sox::Marshallable {
  static constexpr uint32_t uri = 9251;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  std::vector<UintPairStringPacket> photos;
};

// URI 10019 = (39, 35): result code, then {group id, photo index} records.
struct PCS_GetGrpHeadPhotoRes : public sox::Marshallable {
  static constexpr uint32_t uri = 10019;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  std::vector<Uint32PairRecord> photos;
};

// URI 9507 = (37, 35): {uid, photo index, text}.
struct PCS_ImHeadPhotoChange : public UintPairStringPacket {
  static constexpr uint32_t uri = 9507;
};

}  // namespace protocol::im
