#pragma once
// UserListRequest (URI 548): one inner packet for a list of users.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol {

struct UserListRequest : public sox::Marshallable {
  static constexpr uint32_t kUri = 548;  // (2, 36)

  uint32_t uri = 0;  // of the inner packet
  uint32_t from = 0;
  std::vector<uint32_t> receivers;
  std::string body;  // u16 length on the wire: marshalling a longer one raises sox::PackError

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol
