#pragma once
// The records of backend services 150 and 169: the host-facing records' wire
// forms, and the two answers that the host can hand back to the module in
// host message 1 (URIs 5014 and 5526), marshalled.

#include <cstdint>
#include <string>

#include "chatcore/backend_services.h"
#include "engine/packet.h"

namespace protocol {

// u32 n1..n4, then two varstr.
sox::Pack& operator<<(sox::Pack& pk, const Svc150StringPair& pair);
const sox::Unpack& operator>>(const sox::Unpack& up, Svc150StringPair& pair);
// u32, u64, pair.
sox::Pack& operator<<(sox::Pack& pk, const Svc150Item& item);
const sox::Unpack& operator>>(const sox::Unpack& up, Svc150Item& item);
// u32, u64, u64, pair.
sox::Pack& operator<<(sox::Pack& pk, const Svc150ItemEx& item);
const sox::Unpack& operator>>(const sox::Unpack& up, Svc150ItemEx& item);
// u32, u16, u32.
sox::Pack& operator<<(sox::Pack& pk, const Svc169Entry& entry);
const sox::Unpack& operator>>(const sox::Unpack& up, Svc169Entry& entry);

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
