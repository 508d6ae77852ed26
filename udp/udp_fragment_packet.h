#pragma once
// PCS_UdpFragment (URI 67863): one piece of a packet cut for UDP. The id's low
// half is the sender's message sequence number, its high half the sender's uid.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol {

struct PCS_UdpFragment : public sox::Marshallable {
  static constexpr uint32_t kUri = 67863;  // (265, 23)

  uint64_t id = 0;
  uint32_t total = 0;
  uint32_t index = 0;
  uint32_t uri = 0;  // of the whole packet
  std::string piece;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol
