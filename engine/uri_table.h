#pragma once
// A map from URI to a value, for a lookup on every received packet: open
// addressing over a power-of-two table with a multiplicative hash, so a
// lookup is a multiply, a shift and usually one compare (a node-based hash
// map divides by a prime first). Entries are set and replaced, never removed.
// A pointer from find stays valid only until the next set.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace protocol {

template <class V>
class UriTable {
 public:
  // Sets the value for `uri`; true when the URI was new.
  bool set(uint32_t uri, const V& value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = probe(uri);
    slot.value = value;
    if (slot.used) return false;
    slot.used = true;
    slot.uri = uri;
    ++count_;
    return true;
  }

  const V* find(uint32_t uri) const {
    if (count_ == 0) return nullptr;
    for (size_t i = index(uri);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.uri == uri) return &slot.value;
    }
  }

  size_t size() const { return count_; }

 private:
  struct Slot {
    uint32_t uri = 0;
    bool used = false;
    V value{};
  };

  size_t index(uint32_t uri) const { return (uri * 0x9E3779B1u) >> shift_; }

  // The slot holding `uri`, or the free one where it goes; the table is never full.
  Slot& probe(uint32_t uri) {
    for (size_t i = index(uri);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used || slot.uri == uri) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const size_t size = old.empty() ? 16 : old.size() * 2;
    slots_.resize(size);
    mask_ = size - 1;
    shift_ = 32;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    for (const Slot& slot : old) {
      if (slot.used) probe(slot.uri) = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t mask_ = 0;
  uint32_t shift_ = 32;
};

}  // namespace protocol
