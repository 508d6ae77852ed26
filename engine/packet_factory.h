#pragma once
// Makes the packet structure of one handler-table row from a body.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "engine/packet.h"

namespace protocol {

// Room inside a received packet for the structure made from its body, so
// that most packets need no allocation; larger structures go to the heap.
struct BodyRoom {
  alignas(std::max_align_t) std::byte bytes[256];
};

// Destroys a body in its room or deletes it from the heap.
class BodyDeleter {
 public:
  BodyDeleter() = default;
  explicit BodyDeleter(bool in_room) : in_room_(in_room) {}
  void operator()(sox::Marshallable* body) const {
    if (in_room_) {
      body->~Marshallable();
    } else {
      delete body;
    }
  }

 private:
  bool in_room_ = false;
};

using BodyPtr = std::unique_ptr<sox::Marshallable, BodyDeleter>;

class PacketFactory {
 public:
  virtual ~PacketFactory() = default;
  // A new structure unmarshalled from `up`, made in `room` when it fits there
  // (the room must then outlive it). sox::UnpackError passes on; the
  // half-made structure is destroyed.
  virtual BodyPtr create(const sox::Unpack& up, BodyRoom& room) const = 0;
};

template <class T>
class PacketFactoryOf final : public PacketFactory {
 public:
  BodyPtr create(const sox::Unpack& up, BodyRoom& room) const override {
    T* packet;
    BodyPtr body;
    if constexpr (sizeof(T) <= sizeof(BodyRoom) && alignof(T) <= alignof(BodyRoom)) {
      packet = new (room.bytes) T();
      body = BodyPtr(packet, BodyDeleter(true));
    } else {
      packet = new T();
      body = BodyPtr(packet, BodyDeleter(false));
    }
    packet->unmarshal(up);
    return body;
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
