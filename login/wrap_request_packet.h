#pragma once
// PCS_WrapRequest (URI 68119): a request wrapped with its task number so that
// copies sent over TCP and UDP fragments can be matched with one answer.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/containers.h"
#include "engine/packet.h"

namespace protocol {

struct PCS_WrapRequest : public sox::Marshallable {
  static constexpr uint32_t kUri = 68119;  // (266, 23)
  static constexpr uint8_t kRouteTcp = 0;
  static constexpr uint8_t kRouteUdp = 2;
  static constexpr uint32_t kFlagReconnecting = 1;
  static constexpr uint32_t kFlagPluginData = 4;

  uint32_t uri = 0;  // of the inner packet
  std::string payload;
  std::vector<uint32_t> ids;
  uint32_t svid = 0;
  uint8_t count = 0;
  uint8_t route = kRouteTcp;
  uint32_t task = 0;
  uint32_t flags = 0;

  void marshal(sox::Pack& p) const override;
  // The flags were added last: an older sender's packet ends after the task.
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol
