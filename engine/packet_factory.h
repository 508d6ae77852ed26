#pragma once
// Makes the packet structure of one handler-table row from a body.

#include <memory>
#include <type_traits>

#include "engine/packet.h"

namespace protocol {

class PacketFactory {
 public:
  virtual ~PacketFactory() = default;
  // A new structure unmarshalled from `up`; sox::UnpackError passes on (the
  // half-made structure is freed).
  virtual std::unique_ptr<sox::Marshallable> create(const sox::Unpack& up) const = 0;
};

template <class T>
class PacketFactoryOf final : public PacketFactory {
 public:
  std::unique_ptr<sox::Marshallable> create(const sox::Unpack& up) const override {
    auto packet = std::make_unique<T>();
    packet->unmarshal(up);
    return packet;
  }
};

// The one factory of T, stateless and alive for the whole program; null for
// rows without a packet type.
template <class T>
const PacketFactory* FactoryOf() {
  if constexpr (std::is_void_v<T>) {
    return nullptr;
  } else {
    static_assert(std::is_base_of_v<sox::Marshallable, T>, "a row's packet type must be a sox::Marshallable");
    static const PacketFactoryOf<T> factory;
    return &factory;
  }
}

}  // namespace protocol
