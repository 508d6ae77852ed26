/*
 * Declares the reply to the score request (626) and the pushed score change (882): each carries a
 * uint16 score with desc and prom strings, and the reply puts a uint16 resCode first.
 */
#pragma once
// Packets of the account-safety service (service 114).

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

// 626 = (2, 114).
struct PCS_AcctSafeRes : sox::Marshallable {
  static constexpr uint32_t kUri = 626;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // 200 is the only value with which AcctSafe passes a reply on to watchers.
  uint16_t resCode = 0;
  uint16_t score = 0;
  std::string desc;
  std::string prom;
};

// 882 = (3, 114), also as a peer message.
struct PCS_AcctSafeChange : sox::Marshallable {
  static constexpr uint32_t kUri = 882;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint16_t score = 0;
  std::string desc;
  std::string prom;
};

}  // namespace protocol::im
