#pragma once
// The troubleshooting report on the wire (URI 2811): the fields of
// StatShotReport in order. A record from an older writer that ends after the
// peers' address lists reads with the defaults of its missing fields.

#include "chatcore/p2p_ui.h"
#include "engine/packet.h"

namespace protocol::p2p {

struct StatShotPacket : sox::Marshallable {
  static constexpr uint32_t kUri = 2811;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  StatShotReport report;
};

}  // namespace protocol::p2p
