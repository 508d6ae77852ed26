#pragma once
// The records of backend service 150 that the host hands back to the module in
// host message 1 (URIs 5014 and 5526), marshalled.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol {

struct Svc150StringPair : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t n1 = 0;
  uint32_t n2 = 0;
  uint32_t n3 = 0;
  uint32_t n4 = 0;
  std::string s1;
  std::string s2;
};

// The (19,150) answer, URI 5014.
struct Svc150HostRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 5014;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t flag = 0;
  uint32_t value = 0;
  uint64_t id = 0;
  Svc150StringPair pair;
};

// The (21,150) answer, URI 5526.
struct Service150Payload : sox::Marshallable {
  static constexpr uint32_t kUri = 5526;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t flag = 0;
  uint32_t value = 0;
  uint64_t id = 0;
  uint64_t id2 = 0;
  Svc150StringPair pair;
};

}  // namespace protocol
