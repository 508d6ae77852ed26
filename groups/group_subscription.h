#pragma once
// GroupSubscription, URI 2583 = (10, 23): which group and folder ids the user
// receives broadcasts of on one channel.

#include <cstdint>
#include <set>

#include "engine/packet.h"

namespace protocol::ginfo {

struct GroupSubscription : sox::Marshallable {
  static constexpr uint32_t uri = 2583;
  static constexpr uint32_t kAdd = 0;
  static constexpr uint32_t kRemove = 1;
  static constexpr uint8_t kTcpChannel = 1;
  static constexpr uint8_t kUdpChannel = 3;

  void marshal(sox::Pack& pk) const override;
  // A body without the channel byte is for the TCP channel.
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t op = kAdd;
  std::set<uint32_t> ids;
  uint8_t channelKind = kTcpChannel;
};

}  // namespace protocol::ginfo
