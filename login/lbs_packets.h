#pragma once
// The load-balancing protocol: the request for link servers (28446), the
// list that answers it (28702) and the instruction that moves the login to
// other link servers (67607). Little-endian, fields in wire order.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol {

struct LinkdEntry : sox::Marshallable {
  std::string ip;  // dotted text
  uint32_t groupId = 0;
  std::vector<uint16_t> ports;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct LbsLinkdRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 28446;  // (111, 30)
  static constexpr uint16_t kChannelCtl = 1;
  static constexpr uint16_t kChannelCnc = 2;
  static constexpr uint16_t kChannelUdp = 3;

  uint32_t uid = 0;
  uint16_t channel = 0;
  uint32_t seq = 0;

  void marshal(sox::Pack& pk) const override;
  // `channel` and `seq` are read while bytes remain; a short one reads as 0.
  void unmarshal(const sox::Unpack& up) override;
};

struct LbsLinkdList : sox::Marshallable {
  static constexpr uint32_t kUri = 28702;  // (112, 30)

  uint32_t area = 0;
  std::vector<LinkdEntry> entries;
  uint16_t channel = 0;

  void marshal(sox::Pack& pk) const override;
  // `channel` is 0 when absent or short.
  void unmarshal(const sox::Unpack& up) override;
};

struct LbsEnterpriseEntry : sox::Marshallable {
  uint32_t unused = 0;
  uint32_t groupId = 0;
  std::string ip;
  std::vector<uint16_t> ports;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct LbsEnterpriseList : sox::Marshallable {
  static constexpr uint32_t kUri = 67607;  // (264, 23)

  uint32_t unused = 0;
  std::vector<LbsEnterpriseEntry> entries;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol
