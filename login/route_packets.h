#pragma once
// The envelopes of the request routes: the service envelope (5457), peer
// messages (1316, batches 4639, receipts 4383), and the encrypted UDP
// channel's parameters (3095). Little-endian, fields in wire order.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol {

struct AppServiceRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 5457;  // (21, 81)

  std::vector<uint32_t> uids;
  std::vector<uint32_t> serviceIds;
  uint32_t uri = 0;
  std::string body;  // the carried request's marshalled body, varstr32

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct AppPeerPacket : sox::Marshallable {
  static constexpr uint32_t kUri = 1316;  // (5, 36)

  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t uri = 0;
  std::string body;
  bool save = false;
  uint32_t msgId = 0;
  uint32_t extra = 0;

  void marshal(sox::Pack& pk) const override;
  // `extra` is read only when bytes remain.
  void unmarshal(const sox::Unpack& up) override;
};

struct AppPeerBatch : sox::Marshallable {
  static constexpr uint32_t kUri = 4639;  // (18, 31)

  std::vector<AppPeerPacket> packets;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct UdpChannelParams : sox::Marshallable {
  static constexpr uint32_t kUri = 3095;  // (12, 23)

  std::string serverKey;
  uint32_t sessionTag = 0;
  std::vector<uint16_t> ports;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol
