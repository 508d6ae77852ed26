#pragma once
// Answers of the black-list and block-list messages (service 29).

#include <cstdint>
#include <vector>

#include "engine/packet.h"

namespace protocol::im {

// The whole list: {u32 result code, u32 count, count x u32 uid}.
struct PCS_UidListRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
  std::vector<uint32_t> uids;
};

// One user added or removed: {u32 result code, u32 bid}.
struct PCS_UidOpRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
  uint32_t bid = 0;
};

}  // namespace protocol::im
