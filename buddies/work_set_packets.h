#pragma once
// Packets of the add-buddy policy (service 29).

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

// 29981 = (117, 29).
struct PCS_SetCeLue : sox::Marshallable {
  static constexpr uint32_t kUri = 29981;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t celue = 0;
  uint32_t value = 0;
  std::string answer;
  std::string question;
  uint8_t flag = 0;
};

// The policy as the server keeps it: the body of the fetch answer 5661 =
// (22, 29), and of the set answers after their result code.
struct CeLueRecord {
  uint32_t celue = 0;
  uint32_t value = 0;
  std::string answer;
  std::string question;
  uint8_t flag = 0;
};

// 7197 = (28, 29): no question flag.
struct PCS_SetCeLueRes : sox::Marshallable {
  static constexpr uint32_t kUri = 7197;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
  CeLueRecord policy;
};

// 30237 = (118, 29).
struct PCS_SetCeLueRes2 : sox::Marshallable {
  static constexpr uint32_t kUri = 30237;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
  CeLueRecord policy;
};

// 5661 = (22, 29): no result code of its own.
struct PCS_GetCeLueRes : sox::Marshallable {
  static constexpr uint32_t kUri = 5661;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  CeLueRecord policy;
};

}  // namespace protocol::im
