#pragma once
// Reading the optional fields at the end of a P2P message: each is read only
// while bytes remain (at least 4 or 8 for the fields that ask so); once one is
// absent, it and every field after it take their defaults. A group of fields
// is one step: present as a whole or absent as a whole.

#include <cstddef>

#include "engine/packet.h"

namespace protocol::p2p {

class TrailingFields {
 public:
  explicit TrailingFields(const sox::Unpack& up) : up_(up) {}

  // True when the next optional field (or group) is there to be read.
  bool present(size_t need = 1) {
    if (open_ && up_.size() < need) open_ = false;
    return open_;
  }
  template <class T, class D>
  void read(T& field, const D& absent, size_t need = 1) {
    if (present(need)) {
      up_ >> field;
    } else {
      field = absent;
    }
  }

 private:
  const sox::Unpack& up_;
  bool open_ = true;
};

}  // namespace protocol::p2p
